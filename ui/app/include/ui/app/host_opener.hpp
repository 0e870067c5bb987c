#pragma once
// The session operations the commands use, over the host's multi-window
// facility and hub: the main window makes one session window per request
// (1280 + 20 x ID by 720 + 20 x ID, centred, titled "<label> - <kind> -
// <app name>"); other windows send "connect" to the main window. The
// multi-window manager's routing into tabs and reuse of hidden windows
// replaces the main window's side.

#include <memory>

#include "app/host_window.hpp"
#include "ui/app/commands.hpp"

namespace ui {

class WindowContext;

// The window argument of a new session, members in their fixed order.
Json sessionArgument(app::WindowType type, const SessionRequest& request);

// The peer's tab label: the alias, else the ID, with "@" and the stored host
// name unless the label already holds it.
QString getDesktopTabLabel(WindowContext& ctx, const QString& peerId, const QString& alias);
// "File Transfer - ", "View Camera - ", "Port Forward - ", "Remote Desktop - "
// before the application name; the bare name for the others.
QString getWindowName(WindowContext& ctx, app::WindowType type);

std::shared_ptr<SessionOpener> makeHostOpener(WindowContext& ctx, app::HostWindow& host, int ownWindowId);

}  // namespace ui
