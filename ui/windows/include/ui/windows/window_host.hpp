#pragma once
// What a window's code reaches of its host: the own frame's manager, the
// multi-window facility, the screens and the inter-window hub, plus the
// window's kind. Start-up gives them once per window (`setWindowHost`); the
// host owns the services and keeps them alive as long as the window.

#include <optional>

#include "app/multi_window.hpp"
#include "app/screens.hpp"
#include "app/window_hub.hpp"
#include "app/window_manager.hpp"

namespace ui {

class WindowContext;

struct WindowHost {
  app::WindowManager* windowManager = nullptr;
  app::MultiWindow* multiWindow = nullptr;
  app::Screens* screens = nullptr;
  app::WindowHub* hub = nullptr;
};

// Replaces the window's host services; every member must be set.
void setWindowHost(WindowContext& ctx, const WindowHost& host);
// The window's host services. Using them before `setWindowHost` is a
// programming error (ZYK_CHECK).
const WindowHost& windowHost(WindowContext& ctx);
app::WindowManager& windowManager(WindowContext& ctx);
app::MultiWindow& multiWindow(WindowContext& ctx);
app::Screens& screens(WindowContext& ctx);
app::WindowHub& windowHub(WindowContext& ctx);

// The kind of a session window, set by start-up; none in the main,
// connection-manager and installer windows.
std::optional<app::WindowType> windowType(WindowContext& ctx);
void setWindowType(WindowContext& ctx, std::optional<app::WindowType> type);

// This window's multi-window ID: 0 for the main window and every window
// without a session-window ID.
int ownWindowId(WindowContext& ctx);

}  // namespace ui
