#pragma once
// Window frames: every window kind remembers where it was and how large it
// was (and remote-desktop and camera-view windows per peer as well), in the
// UI-side local options. Maximised and full-screen states are flags; while
// set, the last normal frame is kept. Writes are debounced to one per second
// per window; a flush writes at once.

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/multi_window.hpp"
#include "bridge/future.hpp"
#include "ui/windows/screen_rect.hpp"

namespace ui {

class WindowContext;

// One saved frame. Stored as the JSON object with the six keys in this
// order, reals written with a fraction ("800.0"), absent values as null.
struct LastWindowPosition {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> offsetWidth;
  std::optional<double> offsetHeight;
  std::optional<bool> isMaximized;
  std::optional<bool> isFullscreen;

  // None for an empty text; none and the line "Failed to load
  // LastWindowPosition "<text>" <error>" for a text that is not such an
  // object (a member of another kind, such as an integer width, included).
  static std::optional<LastWindowPosition> loadFromString(std::string_view text);
  nlohmann::ordered_json toJson() const;
  std::string toString() const;

  friend bool operator==(const LastWindowPosition&, const LastWindowPosition&) = default;
};

inline constexpr double kDefaultWindowWidth = 1280;
inline constexpr double kDefaultWindowHeight = 720;
inline constexpr double kMaxWindowSide = 6480;
inline constexpr int64_t kWindowSaveDelayMs = 1000;
inline constexpr int64_t kFullscreenDelayMs = 300;

// "wm_", then "incoming_" in an incoming-only build or "outgoing_" in an
// outgoing-only one.
QString windowFramePrefix(WindowContext& ctx);
// The prefix and the kind's name: "wm_RemoteDesktop".
QString windowFrameKey(WindowContext& ctx, app::WindowType type);

// Records this window's frame (`windowId` is required for session-window
// kinds); `flush` writes at once.
bridge::Future<void> saveWindowPosition(WindowContext& ctx, app::WindowType type,
                                        std::optional<int> windowId = std::nullopt, bool flush = false);
// Places a window at its saved frame, when one is saved and still on a
// screen.
bridge::Future<void> restoreWindowPosition(WindowContext& ctx, app::WindowType type,
                                           std::optional<int> windowId = std::nullopt,
                                           std::optional<QString> peerId = std::nullopt,
                                           std::optional<int> display = std::nullopt);
// A session tab was added to a remote-desktop or camera-view window: onto
// the given screen in full screen, else the saved frame when the window had
// no tab before.
bridge::Future<void> setNewConnectWindowFrame(WindowContext& ctx, int windowId, const QString& peerId,
                                              int preSessionCount, app::WindowType type,
                                              std::optional<int> display,
                                              std::optional<ScreenRect> screenRect);
// Moves this window onto the screen `rect` (600 x 400 at 30, 30 from its
// corner) and turns full screen on 300 ms later, unless it is already in
// full screen there.
bridge::Future<void> tryMoveToScreenAndSetFullscreen(WindowContext& ctx, const ScreenRect& rect);

// Whether a write is waiting for the save delay (tests and the close path).
bool windowFrameSavePending(WindowContext& ctx);

}  // namespace ui
