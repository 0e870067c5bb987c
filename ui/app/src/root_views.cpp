#include "ui/app/root_views.hpp"

#include "ui/app/locales.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/theme.hpp"
#include "ui/stubs/pages.hpp"
#include "ui/views/privacy_statement.hpp"
#include "ui/windows/desktop_tab_page.hpp"
#include "ui/windows/install_page.hpp"
#include "ui/windows/remote_page.hpp"
#include "ui/windows/remote_tab_page.hpp"
#include "ui/windows/terminal_tab_page.hpp"
#include "ui/windows/window_helpers.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kRootViewsLog{"ui::app"};

QWidget* pageOf(WindowContext& ctx, const LaunchPlan& plan, QWidget* parent, SessionOpener* opener) {
  switch (plan.role) {
    case LaunchRole::main: {
      WindowContext* c = &ctx;
      // The page is the calling view of its Connect: its ID field gives up
      // the focus once the session is asked for.
      auto self = std::make_shared<QPointer<HomePage>>();
      auto* home = new HomePage(
          ctx,
          [c, opener, self](const QString& id) {
            if (!opener) return;
            connect(*c, *opener, id, {}, self->data()).then([](bridge::Outcome<void> r) {
              if (!r) ZLOG_DEBUG(kRootViewsLog, "connect: {}", r.error().toString().toStdString());
            });
          },
          parent);
      *self = home;
      QPointer<HomePage> guard(home);
      ctx.bridge().mainGetMyId().then([guard](bridge::Outcome<QString> id) {
        if (guard && id) guard->setDeviceId(id.value());
      });
      // The main window's tab page, with the home page as its Home tab.
      return new DesktopTabPage(
          ctx, home, [](const QString&) { return emptyPage(QStringLiteral("settingsPage"), nullptr); }, parent);
    }
    case LaunchRole::cm:
      return emptyPage(QStringLiteral("desktopServerPage"), parent);
    case LaunchRole::install:
    {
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
      if (plan.type == app::windowTypeIndex(app::WindowType::Terminal)) {
        return new TerminalTabPage(ctx, plan.params, parent);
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
