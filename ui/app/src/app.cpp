// App, the interface library the host loads: the static libraries of ui/
// linked into one shared object with every symbol hidden. `app_start` is
// its one entry: a window instance in the role its arguments give.
#include <QWidget>

#include <memory>

#include "app/host_window.hpp"
#include "ui/app/export.hpp"
#include "ui/windows/session_opener.hpp"
#include "ui/app/root_views.hpp"
#include "ui/app/startup.hpp"
#include "ui/app/window_services.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"

// Looked up by name with dlsym, hence C linkage.
extern "C" APP_EXPORT std::unique_ptr<app::AppWindow> app_start(app::HostWindow& host,
                                                                const QStringList& args);

namespace {

// The log of App's copy of the logging facade, at the level "$TESSALY_LOG"
// asks for. Set once per process.
void configureAppLogging() {
  static const bool configured = [] {
    ui::configureLogging(ui::logLevelFromEnvironment());
    return true;
  }();
  (void)configured;
}

}  // namespace

std::unique_ptr<app::AppWindow> app_start(app::HostWindow& host, const QStringList& args) {
  configureAppLogging();
  ui::StartOptions options;
  options.makeContext = [&host](const ui::LaunchPlan& plan) {
    const app::HostServices& services = host.services();
    auto ctx = std::make_unique<ui::WindowContext>(
        bridge::WindowContext::Options(plan.desktopType.value_or(bridge::DesktopType::main), plan.windowId,
                                       {}, host.hostChannel()),
        ui::hostWindowServices(services));
    ui::attachHostServices(*ctx, services);
    return ctx;
  };
  options.makeOpener = [](ui::WindowContext& ctx) { return ui::makeManagerOpener(ctx); };
  options.views = ui::placeholderRootViews();
  return ui::startInstance(host, args, std::move(options));
}
