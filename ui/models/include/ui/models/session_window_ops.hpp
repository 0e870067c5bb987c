#pragma once
// What a session model asks of its window: moving between the peer's
// displays and the local screens, fresh video, and calls to other windows.
// The window layer implements `SessionWindowOps` and start-up registers it
// in the window's registry (empty tag); a session looks it up when it needs
// it and goes without when none is registered (model tests, windows
// without sessions).

#include <QRectF>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/json.hpp"

namespace ui {

// What the display helpers read of the peer's description.
struct PeerDisplays {
  int displayCount = 0;
  int currentDisplay = 0;  // -1: all displays shown
};

// The session model's side of switching displays, filled in by the session
// model.
class SessionDisplayHooks {
 public:
  virtual ~SessionDisplayHooks() = default;
  // Records the display as the user's choice.
  virtual void recordDisplaySelection(int display) = 0;
  // Drops a pending restore of an earlier choice.
  virtual void cancelPendingMonitorRestore() = 0;
  // Drops the session's current frame image.
  virtual void dropCurrentImage() = 0;
  virtual void switchToNewDisplay(int display, const bridge::SessionId& sessionId, const QString& peerId,
                                  bool updateCursorPos) = 0;
};

struct SameTabOptions {
  bool updateCursorPos = true;
  bool recordSelection = true;
};

class SessionWindowOps {
 public:
  virtual ~SessionWindowOps() = default;
  // Shows `display` (-1: all of them) in the session's tab. `hooks` outlives
  // the returned future.
  virtual bridge::Future<void> openMonitorInTheSameTab(int display, const bridge::SessionId& sessionId,
                                                       const QString& peerId, const PeerDisplays& peer,
                                                       SessionDisplayHooks& hooks,
                                                       SameTabOptions options) = 0;
  // Asks for `display` in a tab or window of its own, filling `screen` when
  // given.
  virtual void openMonitorInNewTabOrWindow(int display, const QString& peerId, const PeerDisplays& peer,
                                           std::optional<QRectF> screen) = 0;
  // The local screens (left, top, width, height in logical units).
  virtual bridge::Future<std::vector<QRectF>> screenRects() = 0;
  virtual bridge::Future<void> tryMoveToScreenAndSetFullscreen(const QRectF& screen) = 0;
  // A fresh frame of each shown display.
  virtual bridge::Future<void> sessionRefreshVideo(const bridge::SessionId& sessionId,
                                                   const PeerDisplays& peer) = 0;
  // An inter-window method of window `windowId`; its reply (null: none).
  virtual bridge::Future<Json> invokeWindowMethod(int windowId, const std::string& method,
                                                  const Json& arg) = 0;
};

}  // namespace ui
