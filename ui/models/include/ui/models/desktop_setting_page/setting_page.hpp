#pragma once
// The settings page's model side: the tab keys and which of them this
// build lists, the page controller the page area follows, and the page
// state (selected tab, registrations, the remote-block flags and their
// timer).

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/remote_block.hpp"
#include "ui/platform/app_lifecycle.hpp"

namespace ui {

class WindowContext;

namespace settings {

enum class SettingsTabKey { general, safety, network, display, account, printer, about };

// "general", "safety", … (the names callers pass to switch2page).
QString settingsTabKeyName(SettingsTabKey key);
std::optional<SettingsTabKey> settingsTabKeyFromName(const QString& name);
// The label's text key: "General", "Security", …
QString settingsTabLabel(SettingsTabKey key);

// What decides the listed keys.
struct TabKeyFacts {
  bool outgoingOnly = false;
  bool incomingOnly = false;
  bool disableSettings = false;
  bool disableAccount = false;
  bool hideGeneral = false;
  bool hideSecurity = false;
  bool hideNetwork = false;
};
// The listed keys in order; printer is never listed on this platform.
std::vector<SettingsTabKey> tabKeysFor(const TabKeyFacts& facts);
// The window's list, computed at its first use and kept while the window
// lives. A failed read counts as false / "".
const std::vector<SettingsTabKey>& tabKeys(WindowContext& ctx);
// The position of `key` in the window's list.
std::optional<int> tabKeyIndex(WindowContext& ctx, SettingsTabKey key);

// The page area's position: it moves only by `jumpTo`; listeners hear
// every move.
class PageController final {
 public:
  explicit PageController(int initialPage) : page_(initialPage) {}
  int page() const { return page_.get(); }
  void jumpTo(int page) { page_.set(page); }
  Subscription listen(std::function<void()> fn) const { return page_.listen(std::move(fn)); }

 private:
  Observable<int> page_;
};

using SelectedTab = Observable<SettingsTabKey>;

// The state of one open settings page. Registers "settingPageTabKey" and
// "settingPageController" while it lives, runs the 1 s check of whether a
// remote controller may block the page, and runs the pointer check again
// when the application comes back to the foreground.
class SettingPageState final {
 public:
  SettingPageState(WindowContext& ctx, SettingsTabKey initialPage);
  ~SettingPageState();
  SettingPageState(const SettingPageState&) = delete;
  SettingPageState& operator=(const SettingPageState&) = delete;

  const std::vector<SettingsTabKey>& keys() const { return keys_; }
  SelectedTab& selectedTab() { return *selectedTab_; }
  PageController& controller() { return *controller_; }
  // The mouse-driven block (the pointer check writes it).
  const std::shared_ptr<BlockFlag>& block() const { return block_; }
  // Whether a connected controller may not change the settings.
  const Observable<bool>& remoteModification() const { return *remoteModification_; }
  // The connection block: remote modification barred and a video connection in.
  bool connectionBlocked() const;

  // A tap on the entry of `key`: jumps unless it is already selected.
  void tap(SettingsTabKey key);
  // The pointer entered the page (or the application came back).
  void pointerEntered();
  void pointerLeft();

  TimerId timer() const { return timer_; }

 private:
  WindowContext& ctx_;
  std::vector<SettingsTabKey> keys_;
  std::shared_ptr<SelectedTab> selectedTab_;
  std::shared_ptr<PageController> controller_;
  std::shared_ptr<BlockFlag> block_ = std::make_shared<BlockFlag>(false);
  std::shared_ptr<Observable<bool>> remoteModification_ = std::make_shared<Observable<bool>>(false);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Subscription controllerSub_;
  TimerId timer_ = 0;
  AppLifecycle::ObserverId lifecycleId_ = 0;
  bool hasLifecycle_ = false;
};

}  // namespace settings
}  // namespace ui
