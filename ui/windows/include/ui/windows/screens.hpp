#pragma once
// Moving between a peer's displays and the local screens: another display in
// the same tab, a display in a tab or window of its own (possibly filling a
// local screen), the local screens as rectangles, and fresh video of the
// shown displays.

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

#include "app/screens.hpp"
#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/windows/screen_rect.hpp"

namespace ui {

class WindowContext;

// Shows `display` (-1: all of them) in the current tab.
bridge::Future<void> openMonitorInTheSameTab(WindowContext& ctx, int display,
                                             const bridge::SessionId& sessionId, const QString& peerId,
                                             const PeerDisplays& peer, SessionDisplayHooks& hooks,
                                             SameTabOptions options = {});
// Asks the main window, without waiting, to open `display` as a session of
// its own ("open_monitor_session").
void openMonitorInNewTabOrWindow(WindowContext& ctx, int display, const QString& peerId,
                                 const PeerDisplays& peer,
                                 std::optional<ScreenRect> screenRect = std::nullopt);
// The local screens: the core's display list, or on a Wayland session the
// platform's screens (main and connection-manager windows) or the main
// window's "get_screen_list".
bridge::Future<std::vector<ScreenRect>> getScreenRectList(WindowContext& ctx);
// Asks the peer for a fresh frame of each shown display, one after another.
bridge::Future<void> sessionRefreshVideo(WindowContext& ctx, const bridge::SessionId& sessionId,
                                         const PeerDisplays& peer);

// The main window's answer to "get_screen_list": the JSON text of
// [{"frame": {...}, "visibleFrame": {...}, "scaleFactor": n}, ...].
std::string screenListText(const std::vector<app::ScreenInfo>& screens);

}  // namespace ui
