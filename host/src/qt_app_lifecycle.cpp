/*
 * Translates Qt's application state into the app's lifecycle states and tells the observers of
 * changes. The starting state is only stored; later ones pass through report(), which drops
 * repeats. Quitting reports detached, which no Qt state maps to.
 */
#include "host/qt_app_lifecycle.hpp"

#include <QGuiApplication>

namespace host {

ui::AppLifecycleState lifecycleFromQt(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return ui::AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return ui::AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return ui::AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return ui::AppLifecycleState::paused;
  }
  // Reached only by a value outside the four named states.
  return ui::AppLifecycleState::inactive;
}

QtAppLifecycle::QtAppLifecycle() {
  auto* app = qGuiApp;
  if (app == nullptr) return;
  current_ = lifecycleFromQt(QGuiApplication::applicationState());
  // connections_ is the context object, so these connections end when it is destroyed.
  QObject::connect(app, &QGuiApplication::applicationStateChanged, &connections_,
                   [this](Qt::ApplicationState state) { report(lifecycleFromQt(state)); });
  QObject::connect(app, &QCoreApplication::aboutToQuit, &connections_,
                   [this] { report(ui::AppLifecycleState::detached); });
}

QtAppLifecycle::~QtAppLifecycle() = default;

void QtAppLifecycle::report(ui::AppLifecycleState state) {
  if (current_ == state) return;
  // Stored before the observers run, so a report made from within one is compared with the new
  // state.
  current_ = state;
  observers_.notify(state);
}

}  // namespace host
