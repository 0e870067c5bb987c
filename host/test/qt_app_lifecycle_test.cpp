/*
 * Checks that Qt's application states become the host's lifecycle states and reach the registered
 * observers. The tests emit Qt's signal by hand or call report, and observers run within that
 * call, so no event loop is needed.
 */
#include "host/qt_app_lifecycle.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

using ui::AppLifecycleState;

TEST(QtAppLifecycleTest, MapsQtStatesAndTellsObserversOfChangesOnly) {
  EXPECT_EQ(lifecycleFromQt(Qt::ApplicationActive), AppLifecycleState::resumed);
  EXPECT_EQ(lifecycleFromQt(Qt::ApplicationInactive), AppLifecycleState::inactive);
  EXPECT_EQ(lifecycleFromQt(Qt::ApplicationHidden), AppLifecycleState::hidden);
  EXPECT_EQ(lifecycleFromQt(Qt::ApplicationSuspended), AppLifecycleState::paused);

  QtAppLifecycle lifecycle;
  // A state is known before any signal has come.
  ASSERT_TRUE(lifecycle.current().has_value());
  std::vector<AppLifecycleState> first;
  std::vector<AppLifecycleState> second;
  lifecycle.addObserver([&](AppLifecycleState s) { first.push_back(s); });
  const auto id = lifecycle.addObserver([&](AppLifecycleState s) { second.push_back(s); });

  // The application's own signal is what the host hears.
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
  // A repeated state is not passed on, so each list holds `hidden` once.
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
  EXPECT_EQ(lifecycle.current(), AppLifecycleState::hidden);
  lifecycle.removeObserver(id);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationSuspended);
  lifecycle.report(AppLifecycleState::detached);
  EXPECT_EQ(first, (std::vector{AppLifecycleState::hidden, AppLifecycleState::paused, AppLifecycleState::detached}));
  // Removed after the first change, this observer misses `paused` and `detached`.
  EXPECT_EQ(second, std::vector{AppLifecycleState::hidden});
}

// An observer that removes another while the change is told: the removed
// one hears nothing more, even of this change.
TEST(QtAppLifecycleTest, AnObserverRemovedDuringANotificationIsNotCalled) {
  QtAppLifecycle lifecycle;
  int laterCalls = 0;
  ui::AppLifecycle::ObserverId later = 0;
  // The ID is read through a reference when the observer runs, by which time it has been assigned.
  // The remover is registered first so that the other is still to be called when it is removed.
  lifecycle.addObserver([&](AppLifecycleState) { lifecycle.removeObserver(later); });
  later = lifecycle.addObserver([&](AppLifecycleState) { ++laterCalls; });
  lifecycle.report(AppLifecycleState::paused);
  EXPECT_EQ(laterCalls, 0);
}

}  // namespace
}  // namespace host
