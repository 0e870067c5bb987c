#include "ui/windows/desktop_tab_page.hpp"

#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include <exception>

#include "ui/core/window_context.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kDesktopTabPageLog{"ui::windows"};
const QString kHomeTabKey = QStringLiteral("Home");
const QString kSettingsTabKey = QStringLiteral("Settings");

bool desktopTabPageFlag(bridge::Outcome<bool> r) { return r && r.value(); }

// The settings page maker of the window's tab page, found by onAddSetting.
struct SettingsPageMaker {
  DesktopTabPage::SettingsPageFactory make;
  QWidget* owner = nullptr;
};

}  // namespace

DesktopTabPage::DesktopTabPage(WindowContext& ctx, QWidget* home, SettingsPageFactory settings, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::main)),
      settings_(std::move(settings)) {
  setObjectName(QStringLiteral("desktopTabPage"));
  RemoteCountState::init(ctx_);
  ctx_.registry().put<DesktopTabController>(QString(), controller_);
  ctx_.registry().put<TabHost>(QString(), std::static_pointer_cast<TabHost>(controller_));
  ctx_.registry().put<SettingsPageMaker>(QString(), std::make_shared<SettingsPageMaker>(SettingsPageMaker{settings_, this}));
  TabInfo homeTab;
  homeTab.key = kHomeTabKey;
  homeTab.label = kHomeTabKey;
  homeTab.selectedIcon = tabbarIcon(TabbarGlyph::home);
  homeTab.unselectedIcon = tabbarIcon(TabbarGlyph::homeOutline);
  homeTab.closable = false;
  if (home != nullptr) home->setObjectName(home->objectName().isEmpty() ? kHomeTabKey : home->objectName());
  homeTab.page = home;
  controller_->add(std::move(homeTab));
  if (desktopTabPageFlag(ctx_.bridge().isIncomingOnly())) {
    WindowContext* c = &ctx_;
    controller_->onSelected = [c](const QString& key) {
      const bool atHome = key == kHomeTabKey;
      windowManager(*c).setSize(atHome ? getIncomingOnlyHomeSize(*c) : getIncomingOnlySettingsSize());
      setResizable(*c, !atHome);
    };
  }

  DesktopTabOptions options;
  const bool hideSettings =
      desktopTabPageFlag(ctx_.bridge().isIncomingOnly()) || desktopTabPageFlag(ctx_.bridge().isDisableSettings());
  WindowContext* c = &ctx_;
  ActionIcon::Spec spec;
  spec.message = QStringLiteral("Settings");
  spec.glyph = TabbarGlyph::settings;
  spec.onTap = [c] { onAddSetting(*c); };
  settingsAction_ = new ActionIcon(ctx_, std::move(spec));
  settingsAction_->setObjectName(QStringLiteral("settingsAction"));
  settingsAction_->setVisible(!hideSettings);
  options.tail = settingsAction_;
  frame_ = new DesktopTab(ctx_, *controller_, std::move(options), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame_);
}

DesktopTabPage::~DesktopTabPage() {
  // Another page may have registered its own since.
  if (ctx_.registry().tryFind<TabHost>(QString()) == controller_.get()) ctx_.registry().remove<TabHost>(QString());
  if (ctx_.registry().tryFind<DesktopTabController>(QString()) == controller_.get()) {
    ctx_.registry().remove<DesktopTabController>(QString());
  }
  if (auto* maker = ctx_.registry().tryFind<SettingsPageMaker>(QString()); maker != nullptr && maker->owner == this) {
    ctx_.registry().remove<SettingsPageMaker>(QString());
  }
  delete frame_;  // the frame goes before the controller it shows
  frame_ = nullptr;
}

void DesktopTabPage::onAddSetting(WindowContext& ctx, const QString& initialPage) {
  try {
    auto* controller = ctx.registry().tryFind<DesktopTabController>(QString());
    auto* maker = ctx.registry().tryFind<SettingsPageMaker>(QString());
    if (controller == nullptr || maker == nullptr) throw std::runtime_error("no main window tab page");
    if (const int open = controller->indexOf(kSettingsTabKey); open >= 0) {
      // As `add` of an existing key: selected, its page kept as it is.
      controller->jumpTo(open, false);
      return;
    }
    TabInfo tab;
    tab.key = kSettingsTabKey;
    tab.label = kSettingsTabKey;
    tab.selectedIcon = tabbarIcon(TabbarGlyph::wrench);
    tab.unselectedIcon = tabbarIcon(TabbarGlyph::wrenchOutline);
    tab.closable = true;
    QWidget* page = maker->make ? maker->make(initialPage) : nullptr;
    if (page != nullptr && maker->owner != nullptr) page->setParent(maker->owner);
    tab.page = page;
    controller->add(std::move(tab));
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kDesktopTabPageLog, "{}", e.what());
  }
}

}  // namespace ui
