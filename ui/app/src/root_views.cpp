#include "ui/app/root_views.hpp"

#include "ui/app/locales.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/theme.hpp"
#include "ui/stubs/pages.hpp"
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
      return new MainTabPage(ctx, home, parent);
    }
    case LaunchRole::cm:
      return emptyPage(QStringLiteral("desktopServerPage"), parent);
    case LaunchRole::install:
      return emptyPage(QStringLiteral("installPage"), parent);
    case LaunchRole::session:
      return new SessionTabPage(plan.type, plan.params, parent);
    case LaunchRole::none:
      break;
  }
  return nullptr;
}

// Keeps a page's palette on the window's theme mode while the page lives.
class ThemeFollower final : public QObject {
 public:
  ThemeFollower(WindowContext& ctx, QWidget* page) : QObject(page), ctx_(ctx), page_(page) {
    subscription_ = themeMode(ctx).listen([this] { apply(); });
    apply();
  }

 private:
  void apply() {
    ThemeMode mode = themeMode(ctx_).get();
    if (mode == ThemeMode::system) {
      mode = ctx_.appearance().current() == Appearance::dark ? ThemeMode::dark : ThemeMode::light;
    }
    QPalette palette = QGuiApplication::palette();
    if (mode == ThemeMode::dark) {
      palette.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
      palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
      palette.setColor(QPalette::Base, QColor(0x33, 0x33, 0x33));
      palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
      palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
      palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    }
    page_->setAutoFillBackground(true);
    page_->setPalette(palette);
  }

  WindowContext& ctx_;
  QWidget* page_;
  Subscription subscription_;
};

}  // namespace

RootViews placeholderRootViews() {
  RootViews views;
  views.build = [](WindowContext& ctx, const LaunchPlan& plan, QWidget& parent, SessionOpener* opener) {
    QWidget* page = pageOf(ctx, plan, &parent, opener);
    if (page != nullptr) {
      new ThemeFollower(ctx, page);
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
