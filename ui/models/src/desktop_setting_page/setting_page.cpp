/*
 * Decides which settings tabs a window offers and keeps the state of an open settings page in line
 * with them. The list is built from bridge flags and built-in options on first use, then kept in
 * the window's registry, so later calls there see the same tabs in the same order. The page state
 * puts its selected tab and page controller in that registry too. The controller works with
 * positions in the list and the selected tab with keys, and a listener carries page changes over
 * to the tab. A one-second timer, pointer events and the app's return to the foreground refresh
 * the blocking flags.
 */
#include "ui/models/desktop_setting_page/setting_page.hpp"

#include <zyk_common/log.hpp>

#include <algorithm>
#include <array>

#include "ui/core/registry.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/common_functions.hpp"
#include "ui/models/shared_states.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kSettingPageLog{"ui::models::settings"};
const QString kSettingPageTabKeyTag = QStringLiteral("settingPageTabKey");
const QString kSettingPageControllerTag = QStringLiteral("settingPageController");
const QString kSettingTabKeysTag = QStringLiteral("settingTabKeys");

struct SettingsTabKeyRow {
  SettingsTabKey key;
  const char* name;
  const char* label;
};
// Names and labels are found by using the enum's numeric value as an index here, so the rows must
// stay in the enum's order.
constexpr std::array<SettingsTabKeyRow, 7> kSettingsTabKeyRows{{
    {SettingsTabKey::general, "general", "General"},
    {SettingsTabKey::safety, "safety", "Security"},
    {SettingsTabKey::network, "network", "Network"},
    {SettingsTabKey::display, "display", "Display"},
    {SettingsTabKey::account, "account", "Account"},
    {SettingsTabKey::printer, "printer", "Printer"},
    {SettingsTabKey::about, "about", "About"},
}};

// The window's list, a registry entry.
struct SettingTabKeyList {
  std::vector<SettingsTabKey> keys;
};

// A failed read is logged and counts as false, so an unreadable flag hides no tab.
bool settingPageFlag(const bridge::Outcome<bool>& r, const char* what) {
  if (!r) ZLOG_DEBUG(kSettingPageLog, "{}: {}", what, r.error().toString().toStdString());
  return r && r.value();
}

// Only the exact text "Y" turns the option on; a failed read or other text counts as off.
bool settingPageBuiltinY(WindowContext& ctx, const char* key) {
  auto r = ctx.bridge().mainGetBuildinOption(QString::fromLatin1(key));
  if (!r) ZLOG_DEBUG(kSettingPageLog, "main_get_buildin_option: {}", r.error().toString().toStdString());
  return r && r.value() == QStringLiteral("Y");
}

// The weak pointers are taken by value so that the coroutine keeps no page alive while it is
// suspended. The context is a plain reference and has to outlive it.
Task<void> refreshRemoteModification(WindowContext& ctx, std::weak_ptr<bool> alive,
                                     std::weak_ptr<Observable<bool>> flag) {
  if (alive.expired()) co_return;
  const bool barred = co_await canBeBlocked(ctx);
  // The page may have gone during the await, so the check is repeated before the flag is touched.
  if (alive.expired()) co_return;
  if (auto f = flag.lock()) f->set(barred);
}

}  // namespace

QString settingsTabKeyName(SettingsTabKey key) {
  return QString::fromLatin1(kSettingsTabKeyRows[static_cast<std::size_t>(key)].name);
}

// The match is exact and case-sensitive against the internal name, not the label: "safety" is
// found, "Security" gives nullopt.
std::optional<SettingsTabKey> settingsTabKeyFromName(const QString& name) {
  for (const auto& row : kSettingsTabKeyRows) {
    if (name == QLatin1String(row.name)) return row.key;
  }
  return std::nullopt;
}

QString settingsTabLabel(SettingsTabKey key) {
  return QString::fromLatin1(kSettingsTabKeyRows[static_cast<std::size_t>(key)].label);
}

// The order of the pushes is the order of the tabs, and positions in the result serve as page
// numbers. With outgoingOnly alone the result is general, network, display, account, about, which
// puts display at 2. About has no condition, so the list is never empty.
std::vector<SettingsTabKey> tabKeysFor(const TabKeyFacts& f) {
  std::vector<SettingsTabKey> keys;
  if (!f.hideGeneral) keys.push_back(SettingsTabKey::general);
  if (!f.outgoingOnly && !f.disableSettings && !f.hideSecurity) keys.push_back(SettingsTabKey::safety);
  if (!f.disableSettings && !f.hideNetwork) keys.push_back(SettingsTabKey::network);
  if (!f.incomingOnly) keys.push_back(SettingsTabKey::display);
  if (!f.disableAccount) keys.push_back(SettingsTabKey::account);
  // Printer: Windows only.
  keys.push_back(SettingsTabKey::about);
  return keys;
}

// The first call fixes the list: once the entry is stored, later option changes do not alter it.
// The reference points into the registry entry.
const std::vector<SettingsTabKey>& tabKeys(WindowContext& ctx) {
  if (auto* list = ctx.registry().tryFind<SettingTabKeyList>(kSettingTabKeysTag)) return list->keys;
  TabKeyFacts f;
  f.outgoingOnly = settingPageFlag(ctx.bridge().isOutgoingOnly(), "is_outgoing_only");
  f.incomingOnly = settingPageFlag(ctx.bridge().isIncomingOnly(), "is_incoming_only");
  f.disableSettings = settingPageFlag(ctx.bridge().isDisableSettings(), "is_disable_settings");
  f.disableAccount = settingPageFlag(ctx.bridge().isDisableAccount(), "is_disable_account");
  f.hideGeneral = settingPageBuiltinY(ctx, "hide-general-settings");
  f.hideSecurity = settingPageBuiltinY(ctx, "hide-security-settings");
  f.hideNetwork = settingPageBuiltinY(ctx, "hide-network-settings");
  auto list = std::make_shared<SettingTabKeyList>(SettingTabKeyList{tabKeysFor(f)});
  return ctx.registry().putPermanent<SettingTabKeyList>(kSettingTabKeysTag, list).keys;
}

// Gives the position among the offered tabs, which differs from the enum's value once an earlier
// tab is hidden.
std::optional<int> tabKeyIndex(WindowContext& ctx, SettingsTabKey key) {
  const auto& keys = tabKeys(ctx);
  auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) return std::nullopt;
  return static_cast<int>(it - keys.begin());
}

// An initial page that is not offered falls back to position 0.
SettingPageState::SettingPageState(WindowContext& ctx, SettingsTabKey initialPage)
    : ctx_(ctx), keys_(tabKeys(ctx)) {
  int index = 0;
  if (auto it = std::find(keys_.begin(), keys_.end(), initialPage); it != keys_.end()) {
    index = static_cast<int>(it - keys_.begin());
  }
  const SettingsTabKey first = keys_.empty() ? SettingsTabKey::general : keys_[static_cast<std::size_t>(index)];
  selectedTab_ = std::make_shared<SelectedTab>(first);
  ctx_.registry().put<SelectedTab>(kSettingPageTabKeyTag, selectedTab_);
  controller_ = std::make_shared<PageController>(index);
  ctx_.registry().put<PageController>(kSettingPageControllerTag, controller_);
  // Carries a page change over to the selected tab. A page number outside the list is ignored, as
  // it would index past the end.
  controllerSub_ = controller_->listen([this] {
    const int page = controller_->page();
    if (page >= 0 && page < static_cast<int>(keys_.size())) selectedTab_->set(keys_[static_cast<std::size_t>(page)]);
  });

  WindowContext* c = &ctx_;
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<Observable<bool>> flag = remoteModification_;
  // Captures the context and weak pointers instead of this, because a refresh can still be
  // suspended when the page is destroyed.
  timer_ = periodicImmediate(ctx_, 1000, [c, alive, flag]() -> bridge::Future<void> {
    return toFuture(c->tasks(), refreshRemoteModification(*c, alive, flag));
  });
  hasLifecycle_ = true;
  // This callback does capture this, so the destructor has to remove the observer.
  lifecycleId_ = ctx_.appLifecycle().addObserver([this](AppLifecycleState s) {
    if (s == AppLifecycleState::resumed) pointerEntered();
  });
}

SettingPageState::~SettingPageState() {
  *alive_ = false;
  // Pending refreshes test whether the pointer has expired, not the bool it holds, so the reset is
  // what stops them.
  alive_.reset();
  ctx_.timers().cancel(timer_);
  if (hasLifecycle_) ctx_.appLifecycle().removeObserver(lifecycleId_);
  // Another page may have put its own entry under the same tag since, so an entry is removed only
  // if it is still this page's object.
  if (ctx_.registry().tryFind<SelectedTab>(kSettingPageTabKeyTag) == selectedTab_.get()) {
    ctx_.registry().remove<SelectedTab>(kSettingPageTabKeyTag);
  }
  if (ctx_.registry().tryFind<PageController>(kSettingPageControllerTag) == controller_.get()) {
    ctx_.registry().remove<PageController>(kSettingPageControllerTag);
  }
}

// Needs both the refreshed flag and at least one video connection.
bool SettingPageState::connectionBlocked() const {
  return remoteModification_->get() && stateGlobal(ctx_).videoConnCount.get() > 0;
}

void SettingPageState::tap(SettingsTabKey key) {
  auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end()) return;
  // Jumping is skipped for the tab already selected. The set below leaves the key selected whether
  // or not the controller's listener has done so.
  if (selectedTab_->get() != key) controller_->jumpTo(static_cast<int>(it - keys_.begin()));
  selectedTab_->set(key);
}

void SettingPageState::pointerEntered() {
  shouldBeBlocked(ctx_, block_, [](WindowContext& c) { return canBeBlocked(c); });
}

void SettingPageState::pointerLeft() { block_->set(false); }

}  // namespace ui::settings
