#pragma once
// The application's lifecycle from Qt: the application state (active,
// inactive, hidden, suspended) and the quit. On X11 Qt reports only active
// and inactive.

#include <QObject>

#include <optional>

#include "ui/platform/app_lifecycle.hpp"

namespace host {

// Qt::ApplicationActive → resumed, Inactive → inactive, Hidden → hidden,
// Suspended → paused.
ui::AppLifecycleState lifecycleFromQt(Qt::ApplicationState state);

// Lives on the GUI thread, as the windows do; made after the application.
class QtAppLifecycle final : public ui::AppLifecycle {
 public:
  QtAppLifecycle();
  ~QtAppLifecycle() override;
  QtAppLifecycle(const QtAppLifecycle&) = delete;
  QtAppLifecycle& operator=(const QtAppLifecycle&) = delete;

  std::optional<ui::AppLifecycleState> current() const override { return current_; }
  ObserverId addObserver(Observer observer) override { return observers_.add(std::move(observer)); }
  void removeObserver(ObserverId id) override { observers_.remove(id); }

  // What the application's signals deliver; the quit reports detached.
  void report(ui::AppLifecycleState state);

 private:
  std::optional<ui::AppLifecycleState> current_;
  ui::AppLifecycleObservers observers_;
  QObject connections_;  // the signal connections end with it
};

}  // namespace host
