#pragma once
// What the tab frame of every window does on its window's events (maximise,
// minimise, focus, move, resize, close), above all the close procedure:
// main-kind windows (main, connection manager, installer) are hidden, never
// destroyed; session windows are emptied, hidden and reported to the main
// window. Owned by the window's root; goes before the window's WindowContext
// and the host services it listens to.

#include <functional>
#include <memory>
#include <optional>

#include "app/multi_window.hpp"
#include "app/window_manager.hpp"
#include "bridge/future.hpp"
#include "ui/core/clock.hpp"
#include "ui/models/tab_host.hpp"

namespace ui {

class WindowContext;
template <class T>
class Task;

enum class TabWindowKind {
  main,     // the main window and the installer window
  cm,       // the connection-manager window
  session,  // a window of the multi-window facility
};

inline constexpr int64_t kStartupCheckDelayMs = 500;
inline constexpr int64_t kFullscreenPollMs = 30;
inline constexpr int kFullscreenPollLimit = 30;
inline constexpr int64_t kCloseAfterFullscreenMs = 700;

class DesktopTabWindowEvents final : public app::WindowEventListener {
 public:
  struct Options {
    TabWindowKind kind = TabWindowKind::main;
    // A session window's kind and ID (both required for `session`).
    std::optional<app::WindowType> windowType;
    std::optional<int> windowId;
    // Asked before a session or connection-manager window closes: false
    // keeps it open.
    std::function<bridge::Future<std::optional<bool>>()> onWindowCloseButton;
    // Run after a main-kind window was hidden on its close.
    std::function<void()> onMainWindowClosed;
  };

  // Registers for the window's events (the window manager for main-kind
  // windows, the facility for a session window) and schedules the start-up
  // check.
  DesktopTabWindowEvents(WindowContext& ctx, TabHost& tabs, Options options);
  ~DesktopTabWindowEvents() override;
  DesktopTabWindowEvents(const DesktopTabWindowEvents&) = delete;
  DesktopTabWindowEvents& operator=(const DesktopTabWindowEvents&) = delete;

  void onWindowEvent(app::WindowEvent event) override;

  bool isMainKind() const { return options_.kind != TabWindowKind::session; }
  bool closePollRunning() const;

 private:
  Task<void> saveFrame(bool flush);
  Task<void> closeProcedure();
  void fullscreenWait(std::function<bool()> stillFullscreen, std::function<void()> finalStep);
  void mainWindowClose();
  void notMainWindowClose();
  void startupCheck();
  void setMaximized(bool on);

  WindowContext& ctx_;
  TabHost& tabs_;
  Options options_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  TimerId startupTimer_ = 0;
  TimerId pollTimer_ = 0;
  TimerId finalTimer_ = 0;
  int ticks_ = 0;
};

}  // namespace ui
