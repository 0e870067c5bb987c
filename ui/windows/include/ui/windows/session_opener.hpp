#pragma once
// The window's session operations (`SessionOpener`), over the multi-window manager:
// in the main window its "new session" operations; in the others the
// inter-window calls to the main window.

#include <memory>

#include "app/multi_window.hpp"
#include "ui/windows/connect_action.hpp"

namespace ui {

class WindowContext;
struct SessionOptions;

// The window argument's optional members of a request ("isRDP" only for port
// forwards).
SessionOptions sessionOptionsOf(app::WindowType type, const SessionRequest& request);
// The window argument text a request creates, as the manager writes it.
std::string sessionArgument(app::WindowType type, const SessionRequest& request);

std::shared_ptr<SessionOpener> makeManagerOpener(WindowContext& ctx);

}  // namespace ui
