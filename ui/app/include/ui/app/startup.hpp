#pragma once
// Start-up of one window instance by its role: the bridge and the
// window-global session object, the root view, and the native window
// brought up with the role's size and behaviour. The main window also
// starts the core's services and runs a launch link or command line.

#include <QStringList>

#include <functional>
#include <memory>

#include "app/app_window.hpp"
#include "app/host_window.hpp"
#include "bridge/future.hpp"
#include "ui/app/commands.hpp"
#include "ui/app/launch.hpp"

class QWidget;

namespace ui {

class DesktopTabWindowEvents;
class FFI;
class WindowContext;

// What the instance builds its views with; the placeholders of later pages
// until their issues land.
struct RootViews {
  // The page of the window's role, a child of `parent` (the window's root
  // wrapper, which builds it again on a rebuild).
  std::function<QWidget*(WindowContext& ctx, const LaunchPlan& plan, QWidget& parent, SessionOpener* opener)>
      build;
};

struct StartOptions {
  // Makes the window's context; tests give one over a fake bridge.
  std::function<std::unique_ptr<WindowContext>(const LaunchPlan& plan)> makeContext;
  // The manager's session operations (main window) and the call to the main
  // window (others), made once the context exists. Unset: commands are
  // taken but open nothing.
  std::function<std::shared_ptr<SessionOpener>(WindowContext& ctx)> makeOpener;
  RootViews views;
  // Runs once the role's window is up (after the main window's "when
  // ready" step).
  std::function<void()> whenReady;
};

class AppInstance final : public app::AppWindow {
 public:
  AppInstance(app::HostWindow& host, LaunchPlan plan, StartOptions options);
  ~AppInstance() override;

  WindowContext& context() { return *ctx_; }
  FFI& globalFFI() { return *ffi_; }
  SessionOpener* opener() { return opener_.get(); }
  const LaunchPlan& plan() const { return plan_; }
  // Settles when the role's start-up steps are done (the "when ready" step
  // of the main window included).
  bridge::Future<void> started() { return started_; }

  // The connection manager's show and hide; act only after its start.
  bridge::Future<void> showCmWindow(bool isStartup = false);
  bridge::Future<void> hideCmWindow(bool isStartup = false);
  bool cmStartDone() const { return cmStartDone_; }

 private:
  struct Steps;
  class Tabs;
  app::HostWindow& host_;
  LaunchPlan plan_;
  StartOptions options_;
  std::unique_ptr<WindowContext> ctx_;
  std::shared_ptr<SessionOpener> opener_;
  std::shared_ptr<FFI> ffi_;
  QWidget* root_ = nullptr;
  std::shared_ptr<Steps> steps_;  // lives as long as the instance: its tasks use it
  std::unique_ptr<Tabs> tabs_;
  std::unique_ptr<DesktopTabWindowEvents> windowEvents_;
  bool cmStartDone_ = false;
  bridge::Future<void> started_;
};

// Reads the arguments (logging them, secrets masked) and starts the
// instance; none when the arguments start nothing.
std::unique_ptr<AppInstance> startInstance(app::HostWindow& host, const QStringList& args,
                                           StartOptions options);

}  // namespace ui
