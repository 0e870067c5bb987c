#include "ui/app/root_views.hpp"

#include "ui/app/locales.hpp"

#include <QWidget>

#include <memory>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/theme.hpp"
#include "ui/stubs/pages.hpp"
#include "ui/views/desktop_setting_page/general_tab.hpp"
#include "ui/views/desktop_setting_page/setting_page_view.hpp"
#include "ui/views/privacy_statement.hpp"
#include "ui/windows/desktop_tab_page.hpp"
#include "ui/windows/home_page.hpp"
#include "ui/windows/file_manager_tab_page.hpp"
#include "ui/windows/install_page.hpp"
#include "ui/windows/port_forward_tab_page.hpp"
#include "ui/windows/remote_page.hpp"
#include "ui/windows/remote_tab_page.hpp"
#include "ui/windows/server_page.hpp"
#include "ui/windows/terminal_tab_page.hpp"
#include "ui/windows/view_camera_tab_page.hpp"
#include "ui/windows/window_helpers.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kRootViewsLog{"ui::app"};

QWidget* pageOf(WindowContext& ctx, const LaunchPlan& plan, QWidget* parent, SessionOpener* opener) {
  switch (plan.role) {
    case LaunchRole::main: {
      // The main window's tab page, with the home page as its Home tab.
      static_cast<void>(opener);  // the home page finds it in the registry
      WindowContext* c = &ctx;
      // The General settings tab starts the service and rebuilds the windows
      // through the window's own operations.
      ctx.registry().put<settings::GeneralTabHooks>(
          QString(), std::make_shared<settings::GeneralTabHooks>(settings::GeneralTabHooks{
                         [c](bool start) { return startService(*c, start); }, [c] { reloadAllWindows(*c); }}));
      return new DesktopTabPage(
          ctx, new DesktopHomePage(ctx),
          [c](const QString& initialPage) -> QWidget* {
            const auto key = settings::settingsTabKeyFromName(initialPage).value_or(settings::SettingsTabKey::general);
            return new settings::SettingPageView(*c, key);
          },
          parent);
    }
    case LaunchRole::cm:
      return new DesktopServerPage(ctx, parent);
    case LaunchRole::install: {
      // The agreement link shows the privacy statement over the page.
      WindowContext* c = &ctx;
      return new InstallPage(
          ctx, [c] { static_cast<void>(qorGizlilikGoster(*c)); }, parent);
    }
    case LaunchRole::session:
      // A remote-desktop window holds its session tabs; the other kinds keep
      // the placeholder page until theirs land.
      if (plan.type == app::windowTypeIndex(app::WindowType::RemoteDesktop)) {
        return new ConnectionTabPage(ctx, plan.params, remotePageFactory(), parent);
      }
      // A file-transfer window holds one file manager page per peer.
      if (plan.type == app::windowTypeIndex(app::WindowType::FileTransfer)) {
        return new FileManagerTabPage(ctx, plan.params, parent);
      }
      // A terminal window holds one terminal page per tab.
      if (plan.type == app::windowTypeIndex(app::WindowType::Terminal)) {
        return new TerminalTabPage(ctx, plan.params, parent);
      }
      // A camera-view window holds one camera page per peer.
      if (plan.type == app::windowTypeIndex(app::WindowType::ViewCamera)) {
        return new ViewCameraTabPage(ctx, plan.params, parent);
      }
      // A port-forward window holds one port-forward page per peer.
      if (plan.type == app::windowTypeIndex(app::WindowType::PortForward)) {
        return new PortForwardTabPage(ctx, plan.params, parent);
      }
      return new SessionTabPage(ctx, plan.type, plan.params, parent);
    case LaunchRole::none:
      break;
  }
  return nullptr;
}

}  // namespace

RootViews placeholderRootViews() {
  RootViews views;
  views.build = [](WindowContext& ctx, const LaunchPlan& plan, QWidget& parent, SessionOpener* opener) {
    QWidget* page = pageOf(ctx, plan, &parent, opener);
    if (page != nullptr) {
      // The main and session windows' views carry the window's name; the
      // connection manager's and the installer's none.
      if (plan.role == LaunchRole::main || plan.role == LaunchRole::session) {
        page->setWindowTitle(getWindowName(ctx));
      }
      // Standard controls follow the supported locale, right to left
      // included.
      const QLocale locale(resolveLocale(QLocale::system()));
      page->setLocale(locale);
      page->setLayoutDirection(locale.textDirection());
    }
    return page;
  };
  return views;
}

}  // namespace ui
