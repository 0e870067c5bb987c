#include "ui/app/root_views.hpp"

#include <QPointer>
#include <QWidget>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/stubs/pages.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kLog{"ui::app"};

QWidget* pageOf(WindowContext& ctx, const LaunchPlan& plan, QWidget* parent, SessionOpener* opener) {
  switch (plan.role) {
    case LaunchRole::main: {
      WindowContext* c = &ctx;
      auto* home = new HomePage(
          ctx,
          [c, opener](const QString& id) {
            if (!opener) return;
            connect(*c, *opener, id, {}).then([](bridge::Outcome<void> r) {
              if (!r) ZLOG_DEBUG(kLog, "connect: {}", r.error().toString().toStdString());
            });
          },
          parent);
      QPointer<HomePage> guard(home);
      ctx.bridge().mainGetMyId().then([guard](bridge::Outcome<QString> id) {
        if (guard && id) guard->setDeviceId(id.value());
      });
      return home;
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

}  // namespace

RootViews placeholderRootViews() {
  RootViews views;
  views.build = [](WindowContext& ctx, const LaunchPlan& plan, QWidget& parent, SessionOpener* opener) {
    return pageOf(ctx, plan, &parent, opener);
  };
  return views;
}

}  // namespace ui
