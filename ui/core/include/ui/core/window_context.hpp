#pragma once
// One window of App as its interface code sees it: the landed bridge window
// (role, bridge runtime, PlatformFFI) plus the window's registry, time,
// tasks, host services and cached answers of the core. Owned as this type
// (the base has no virtual destructor). Nothing here is shared between
// windows.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "bridge/bridge_api.hpp"
#include "bridge/window_context.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/registry.hpp"
#include "ui/core/task.hpp"
#include "ui/platform/host_services.hpp"

namespace ui {

class AppLifecycle;
class CursorRegistry;
class TextureRegistry;
class LockKeyState;

class WindowContext : public bridge::WindowContext {
 public:
  // Null members get the production defaults: Qt time, and host services
  // that do nothing but write a debug line.
  struct Services {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Timers> timers;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<WakeLock> wakeLock;
    std::shared_ptr<SystemAppearance> appearance;
    std::shared_ptr<ToastSink> toasts;
    // The host's renderers (ui/platform/render_services.hpp).
    std::shared_ptr<TextureRegistry> textures = nullptr;
    std::shared_ptr<CursorRegistry> cursors = nullptr;
    // The keyboard's lock keys (ui/platform/input_services.hpp); unset: all off.
    std::shared_ptr<LockKeyState> lockKeys = nullptr;
    // The application's lifecycle (ui/platform/app_lifecycle.hpp); unset:
    // always resumed.
    std::shared_ptr<AppLifecycle> appLifecycle = nullptr;
  };

  WindowContext(bridge::WindowContext::Options options, Services services);
  // Pending tasks go first, unresumed: none outlives the bridge.
  ~WindowContext();

  // The window's bridge: the injected one, else the one `init` made over the
  // core. Using it before either exists is a programming error.
  bridge::Bridge& bridge();
  Registry& registry() { return registry_; }
  Clock& clock() { return *clock_; }
  Timers& timers() { return *timers_; }
  TaskScope& tasks() { return *tasks_; }
  Clipboard& clipboard() { return *clipboard_; }
  WakeLock& wakeLock() { return *wakeLock_; }
  SystemAppearance& appearance() { return *appearance_; }
  ToastSink& toasts() { return *toasts_; }
  TextureRegistry& textures() { return *textures_; }
  CursorRegistry& cursors() { return *cursors_; }
  LockKeyState& lockKeys() { return *lockKeys_; }
  AppLifecycle& appLifecycle() { return *appLifecycle_; }

  // `is_custom_client`, asked once per window.
  bool isCustomClient();
  // `main_get_app_name_sync`, cached after the first non-empty answer.
  QString appName();

  // Hooks that start-up wires: the facility's full-screen request and
  // showing the main window again. Unset: nothing happens.
  std::function<void(bool)> procFullscreenNative;
  std::function<bridge::Future<void>()> showMainWindow;

 private:
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Timers> timers_;
  std::shared_ptr<Clipboard> clipboard_;
  std::shared_ptr<WakeLock> wakeLock_;
  std::shared_ptr<SystemAppearance> appearance_;
  std::shared_ptr<ToastSink> toasts_;
  std::shared_ptr<TextureRegistry> textures_;
  std::shared_ptr<CursorRegistry> cursors_;
  std::shared_ptr<LockKeyState> lockKeys_;
  std::shared_ptr<AppLifecycle> appLifecycle_;
  Registry registry_;
  std::optional<bool> isCustomClient_;
  QString appName_;
  std::unique_ptr<TaskScope> tasks_;  // last: destroyed first
};

// Starts `task` detached in the window's scope.
template <class T>
void spawn(WindowContext& ctx, std::string name, Task<T> task) {
  spawn(ctx.tasks(), std::move(name), std::move(task));
}
inline SleepFor sleepFor(WindowContext& ctx, int64_t ms) { return sleepFor(ctx.tasks(), ms); }
template <class T>
bridge::Future<T> toFuture(WindowContext& ctx, Task<T> task) {
  return toFuture(ctx.tasks(), std::move(task));
}

}  // namespace ui
