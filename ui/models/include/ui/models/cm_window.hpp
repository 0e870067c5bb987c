#pragma once
// What the incoming-connection models do to their window, as hooks the
// connection-manager start-up registers in the window's registry (empty
// tag). The models sit below the window layer: they reach the window only
// through these. An unset hook does nothing (and answers at once).

#include <QPointF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

#include "bridge/future.hpp"

namespace ui {

class WindowContext;
class ChatModel;

struct CmWindowHooks {
  // Shows and hides the connection-manager window.
  std::function<bridge::Future<void>()> showCmWindow;
  std::function<bridge::Future<void>()> hideCmWindow;
  // Brings a window to the front: none is this window, an ID a session
  // window of this process.
  std::function<bridge::Future<void>(std::optional<int>)> windowOnTop;
  // The window manager's close of this window.
  std::function<void()> closeWindow;
  // The window manager's show, restore, opacity 1 and focus, not awaited.
  std::function<void()> showRestoreFocus;
  // Shows the window and resizes it to `size` at the top-right corner of
  // the screen.
  std::function<bridge::Future<void>(QSizeF size)> showAtTopRight;
  // Whether this window is minimised, and its multi-window ID.
  std::function<bool()> isMinimized;
  std::function<int()> ownWindowId;

  // The window has closed and the process ends once its connections have:
  // nothing shows or raises it any more.
  void windowClosed() {
    showCmWindow = nullptr;
    windowOnTop = nullptr;
    showRestoreFocus = nullptr;
    showAtTopRight = nullptr;
  }
};

// The window's hooks; none before start-up registers them.
CmWindowHooks* cmWindowHooks(WindowContext& ctx);
void setCmWindowHooks(WindowContext& ctx, std::shared_ptr<CmWindowHooks> hooks);

// Calls that tolerate unset hooks.
bridge::Future<void> cmShowWindow(WindowContext& ctx);
bridge::Future<void> cmHideWindow(WindowContext& ctx);
bridge::Future<void> cmWindowOnTop(WindowContext& ctx, std::optional<int> windowId);

// The floating chat window of a session page: the page's overlay inserts a
// draggable chat window of `size` at `position` showing `model`, and
// removes it again. Registered (empty tag) by the view layer.
class ChatOverlayHost {
 public:
  virtual ~ChatOverlayHost() = default;
  // False when the overlay has nothing to insert into.
  virtual bool insert(ChatModel& model, QPointF position, QSizeF size) = 0;
  virtual void remove(ChatModel& model) = 0;
};

}  // namespace ui
