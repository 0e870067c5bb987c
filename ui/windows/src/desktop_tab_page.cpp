/*
 * Builds the main window's tab page: a Home tab that cannot be closed and a Settings tab made on
 * demand, shown in a frame with a settings icon. The constructor publishes the controller, the
 * settings maker and the page switch in the window's registry, so that the static `onAddSetting`
 * and the switch need just the context to find them. Closing the Settings tab disposes its page
 * through the controller's `onRemoved`. The destructor withdraws the entries that are still its
 * own, because another page on the same context may have replaced them.
 */
#include "ui/windows/desktop_tab_page.hpp"

#include <QPointer>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include <exception>

#include "ui/core/window_context.hpp"
#include "ui/models/desktop_setting_page/setting_page.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/stubs/models.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kDesktopTabPageLog{"ui::windows"};
const QString kHomeTabKey = QStringLiteral("Home");
const QString kSettingsTabKey = QStringLiteral("Settings");

// A failed bridge call counts as false, so an error leaves the settings icon visible and the
// window size alone.
bool desktopTabPageFlag(bridge::Outcome<bool> r) { return r && r.value(); }

// The settings page maker of the window's tab page, found by onAddSetting.
struct SettingsPageMaker {
  DesktopTabPage::SettingsPageFactory make;
  // Parent for new settings pages, and the mark by which a page recognises its own maker in the
  // registry.
  QWidget* owner = nullptr;
  QPointer<QWidget> page;  // the open Settings tab's page
};

// The settings page as other parts of the window reach it: the listed
// tabs and the switch to one of them, opening the page when needed.
class SettingPageSwitch final : public DesktopSettingPage {
 public:
  explicit SettingPageSwitch(WindowContext& ctx) : ctx_(ctx) {}

  QStringList tabKeys() const override {
    QStringList names;
    for (settings::SettingsTabKey key : settings::tabKeys(ctx_)) names << settings::settingsTabKeyName(key);
    return names;
  }

  // A name that is unknown, or known but not listed in this window, returns before anything is
  // opened. Both lookups come before `onAddSetting`: they tell whether a settings page was
  // registered already. If not, the new page receives the name through its factory and needs no
  // jump.
  void switch2page(const QString& name) override {
    try {
      const auto key = settings::settingsTabKeyFromName(name);
      if (!key) return;
      const auto index = settings::tabKeyIndex(ctx_, *key);
      if (!index) return;
      auto* tab = ctx_.registry().tryFind<settings::SelectedTab>(QStringLiteral("settingPageTabKey"));
      auto* page = ctx_.registry().tryFind<settings::PageController>(QStringLiteral("settingPageController"));
      DesktopTabPage::onAddSetting(ctx_, name);
      if (tab != nullptr && page != nullptr) {
        // An open page keeps its state; it only moves to the key.
        tab->set(*key);
        // The page controller takes a position among the listed tabs, whereas the selected tab
        // above takes the key itself.
        page->jumpTo(*index);
      }
    } catch (const std::exception& e) {
      ZLOG_DEBUG(kDesktopTabPageLog, "switch2page: {}", e.what());
    }
  }

 private:
  WindowContext& ctx_;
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
  // The aliasing `shared_ptr` points at the connection tabs but shares ownership with
  // `controller_`, so they stay valid while this entry is held.
  ctx_.registry().put<ConnectionTabs>(QString(),
                                      std::shared_ptr<ConnectionTabs>(controller_, &controller_->connectionTabs()));
  ctx_.registry().put<SettingsPageMaker>(QString(), std::make_shared<SettingsPageMaker>(SettingsPageMaker{settings_, this, nullptr}));
  // The settings page lives as long as its tab: closing the tab disposes it
  // (its timer and registrations go with it).
  controller_->onRemoved = [c = &ctx_, owner = this](int, const QString& key) {
    if (key != kSettingsTabKey) return;
    auto* maker = c->registry().tryFind<SettingsPageMaker>(QString());
    // The registry may hold a later page's maker by now; its settings page is not this one's to
    // dispose.
    if (maker == nullptr || maker->owner != owner || !maker->page) return;
    // Hidden at once because `deleteLater` waits for the event loop, which also keeps the page
    // alive through the event that closed it.
    maker->page->hide();
    maker->page->deleteLater();
    maker->page = nullptr;
  };
  switch_ = std::make_shared<SettingPageSwitch>(ctx_);
  ctx_.registry().put<DesktopSettingPage>(QString(), switch_);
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
    // Set after Home was added. From then on, selecting Home gives the home size and a fixed
    // window, and another key gives the settings size and a resizable one.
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
  // The icon is built even when hidden, so `settingsAction_` is never null after construction.
  settingsAction_->setVisible(!hideSettings);
  options.tail = settingsAction_;
  frame_ = new DesktopTab(ctx_, *controller_, std::move(options), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame_);
}

DesktopTabPage::~DesktopTabPage() {
  // Cleared first, so that tabs removed during teardown cannot reach a callback tied to this page.
  controller_->onRemoved = nullptr;
  // Another page may have registered its own since.
  if (ctx_.registry().tryFind<TabHost>(QString()) == controller_.get()) ctx_.registry().remove<TabHost>(QString());
  if (ctx_.registry().tryFind<ConnectionTabs>(QString()) == &controller_->connectionTabs()) {
    ctx_.registry().remove<ConnectionTabs>(QString());
  }
  if (ctx_.registry().tryFind<DesktopTabController>(QString()) == controller_.get()) {
    ctx_.registry().remove<DesktopTabController>(QString());
  }
  if (auto* maker = ctx_.registry().tryFind<SettingsPageMaker>(QString()); maker != nullptr && maker->owner == this) {
    ctx_.registry().remove<SettingsPageMaker>(QString());
  }
  if (ctx_.registry().tryFind<DesktopSettingPage>(QString()) == switch_.get()) {
    ctx_.registry().remove<DesktopSettingPage>(QString());
  }
  // Left to QWidget's child cleanup, the frame would be deleted after the members, `controller_`
  // among them.
  delete frame_;  // the frame goes before the controller it shows
  frame_ = nullptr;
}

// `initialPage` matters only when the page is made here; with the tab already open it is ignored.
// Failures end in the debug log, and the caller is not told.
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
    // Without a factory, or when it returns null, the Settings tab is still added, with no page.
    QWidget* page = maker->make ? maker->make(initialPage) : nullptr;
    // As a child of the owner, a page still open at teardown is deleted with it.
    if (page != nullptr && maker->owner != nullptr) page->setParent(maker->owner);
    maker->page = page;
    tab.page = page;
    controller->add(std::move(tab));
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kDesktopTabPageLog, "{}", e.what());
  }
}

}  // namespace ui
