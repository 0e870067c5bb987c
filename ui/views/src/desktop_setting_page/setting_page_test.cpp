// The settings page offscreen: the listed tabs, the page state and its
// registrations, switch2page through the main window's tab page, the lock
// card's choice between PIN and administrator prompt, the remote blocks,
// the unlock-PIN dialogs and the Security tab's sections.
#include "ui/views/desktop_setting_page/setting_page_view.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "harness.hpp"
#include "standin_settings.hpp"
#include "test_support/log_capture.hpp"
#include "ui/core/registry.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/desktop_setting_page/unlock_pin.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/option_store_fake.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/desktop_setting_page/safety_tab.hpp"
#include "ui/views/desktop_setting_page/security_dialogs.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/desktop_setting_page/unlock_pin_views.hpp"
#include "ui/views/dialog_fields.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/remote_block_view.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/desktop_tab_page.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui::settings {
namespace {

using bridge::FakeJson;
using K = SettingsTabKey;

// Views without their own meta-object, found by name.
template <class T>
T* named(const QObject* root, const QString& name) {
  // Looks up the first widget of that name and then checks its C++ type. A null root, an absent
  // name and a widget of another type all give nullptr, so a failed lookup does not tell which of
  // them it was.
  return root == nullptr ? nullptr : dynamic_cast<T*>(root->findChild<QWidget*>(name));
}

// Deferred deletions are sent explicitly between two drains: the first drain lets code schedule
// them, and the second handles what the destructors have posted.
void settle() {
  test::drain();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test::drain();
}

// The main window over the fake bridge: option stores, build flags, the
// PIN, the administrator's answers and the remote mouse time.
struct SettingsRig {
  // Declared first because the store, the handlers and the window are all built on it; it is also
  // the last of these to be destroyed.
  test::WindowFixture w;
  std::shared_ptr<test::OptionStoreFake> store = test::OptionStoreFake::install(*w.fake);
  std::map<std::string, bool> flags;
  std::string pin;
  std::deque<bool> admin;  // one answer per prompt, false when none is left
  std::shared_ptr<FFI> global;
  std::unique_ptr<OverlayHost> host;
  DesktopTabPage* page = nullptr;

  SettingsRig() {
    // The answers are read from `flags` at the time of the call, so a test may set them after the
    // rig is built. A flag that was not set reads as false.
    for (const char* f : {"is_outgoing_only", "is_incoming_only", "is_disable_settings", "is_disable_account",
                          "is_custom_client", "main_is_installed"}) {
      const std::string name = f;
      w.fake->setHandler(
          name, [this, name](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(flags[name]); });
    }
    w.fake->setHandler("main_get_unlock_pin",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(pin); });
    // The new PIN lands in `pin`, where a test can compare it and where the next
    // main_get_unlock_pin reads it.
    w.fake->setHandler("main_set_unlock_pin", [this](const FakeJson& a) -> bridge::FakeAnswer {
      pin = a["pin"].get<std::string>();
      return FakeJson("");
    });
    // The PIN fields take their length limit from this answer, so the tests expect at most 8
    // characters.
    w.fake->setHandler("main_max_encrypt_len",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(8); });
    w.fake->setHandler("main_check_super_user_permission", [this](const FakeJson&) -> bridge::FakeAnswer {
      // An unexpected prompt counts as refused, so a test that grants one answer also shows when a
      // second prompt was needed.
      if (admin.empty()) return FakeJson(false);
      const bool a = admin.front();
      admin.pop_front();
      return FakeJson(a);
    });
    // Looks the key up in `common` when called, which lets a test change an answer while the
    // window is open.
    w.fake->setHandler("main_get_common", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(test::OptionStoreFake::at(common, a["key"]));
    });
    // Views reach the same object through the context's registry, so notifying global->serverModel
    // in a test redraws them.
    global = std::make_shared<FFI>(*w.ctx);
    w.ctx->registry().put<FFI>(QString(), global);
  }
  ~SettingsRig() {
    // The window goes first, and its deferred deletions are run while the context and the fake
    // bridge still exist.
    host.reset();
    settle();
  }

  // The main window's tab page whose Settings tab is the real page.
  void openWindow() {
    // The page factory takes the context as a plain pointer and does not capture the rig. A tab
    // name that is not known opens the general tab.
    WindowContext* c = w.ctx.get();
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    page = new DesktopTabPage(
        *w.ctx, new QLabel(QStringLiteral("home")), [c](const QString& initial) -> QWidget* {
          return new SettingPageView(*c, settingsTabKeyFromName(initial).value_or(K::general));
        });
    host->setContent(page);
    new ThemeApplier(*w.ctx, host.get());  // follows themeMode, as the window's root does
    host->resize(1100, 800);
    host->show();
    settle();
  }
  // Gives nullptr before openWindow() and while no Settings tab is open; the tests use that to
  // tell whether the tab exists.
  SettingPageView* view() const {
    auto* v = host ? host->findChild<QWidget*>(QStringLiteral("desktopSettingPage")) : nullptr;
    return dynamic_cast<SettingPageView*>(v);
  }
  Safety* safety() const {
    auto* v = host ? host->findChild<QWidget*>(QStringLiteral("settingPage_safety")) : nullptr;
    return dynamic_cast<Safety*>(v);
  }
  template <class T>
  T* find(const char* name) const {
    // Unlike view() and safety(), this needs openWindow() to have run, because host is used
    // without a check.
    return host->findChild<T*>(QString::fromLatin1(name));
  }
  std::size_t adminPrompts() const { return w.fake->countOf("main_check_super_user_permission"); }

  std::map<std::string, std::string> common;
};

// Keeps order and duplicates, so comparing two lists also checks the order of the tabs.
std::vector<QString> names(const std::vector<SettingsTabKey>& keys) {
  std::vector<QString> out;
  for (auto k : keys) out.push_back(settingsTabKeyName(k));
  return out;
}

// ---- Frame ------------------------------------------------------------

TEST(SettingTabKeysTest, ListedByBuildFlagsAndBuiltInsNeverPrinter) {
  // Pure table test: tabKeysFor takes the facts as an argument, so no window or core is needed.
  // Some facts remove several tabs: disableSettings drops both safety and network, leaving
  // general, display, account and about. The printer key appears in no expected list.
  struct Case {
    const char* name;
    TabKeyFacts facts;
    std::vector<K> keys;
  };
  // Takes pointers to members and sets each to true on a default TabKeyFacts, so a case names just
  // the facts that differ.
  auto facts = [](std::initializer_list<bool TabKeyFacts::*> on) {
    TabKeyFacts f;
    for (auto m : on) f.*m = true;
    return f;
  };
  const std::vector<Case> cases = {
      {"all shown", {}, {K::general, K::safety, K::network, K::display, K::account, K::about}},
      {"shipped",
       facts({&TabKeyFacts::disableAccount, &TabKeyFacts::hideSecurity, &TabKeyFacts::hideNetwork}),
       {K::general, K::display, K::about}},
      {"outgoing only",
       facts({&TabKeyFacts::outgoingOnly}),
       {K::general, K::network, K::display, K::account, K::about}},
      {"incoming only",
       facts({&TabKeyFacts::incomingOnly}),
       {K::general, K::safety, K::network, K::account, K::about}},
      {"settings disabled",
       facts({&TabKeyFacts::disableSettings}),
       {K::general, K::display, K::account, K::about}},
      {"general hidden",
       facts({&TabKeyFacts::hideGeneral}),
       {K::safety, K::network, K::display, K::account, K::about}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(tabKeysFor(c.facts)), names(c.keys));
  }
}

// The first tabKeys() call fixes the list for the window. Clearing the option and the flag
// afterwards changes nothing, so other tests have to set their flags before anything asks for the
// tabs.
TEST(SettingTabKeysTest, TheWindowsListIsComputedOnceFromTheCore) {
  SettingsRig r;
  r.store->buildin["hide-security-settings"] = "Y";
  r.flags["is_disable_account"] = true;
  EXPECT_EQ(names(tabKeys(*r.w.ctx)), names({K::general, K::network, K::display, K::about}));
  r.store->buildin.clear();
  r.flags.clear();
  EXPECT_EQ(names(tabKeys(*r.w.ctx)), names({K::general, K::network, K::display, K::about}));
}

TEST(SettingPageStateTest, PagesFollowTheControllerAndTheStateCleansUp) {
  SettingsRig r;
  auto* registry = &r.w.ctx->registry();
  TimerId timer = 0;
  // Baseline for the observers, so the checks hold whatever the fixture itself has registered.
  const std::size_t observers = r.w.lifecycle->observerCount();
  {
    // An unlisted initial page opens the first one.
    SettingPageState s(*r.w.ctx, K::printer);
    EXPECT_EQ(s.controller().page(), 0);
    EXPECT_EQ(s.selectedTab().get(), K::general);
    // The registry hands out the addresses of the state's own members, so both entries must be
    // gone once the state is destroyed.
    EXPECT_EQ(registry->tryFind<SelectedTab>(QStringLiteral("settingPageTabKey")), &s.selectedTab());
    EXPECT_EQ(registry->tryFind<PageController>(QStringLiteral("settingPageController")), &s.controller());
    // A jump by program moves the selected tab.
    s.controller().jumpTo(3);
    EXPECT_EQ(s.selectedTab().get(), K::display);
    // A tap on the selected entry does not jump; another entry jumps.
    int jumps = 0;
    // Counts the controller's notifications, which shows that a tap on the current entry is
    // dropped before it reaches the controller.
    auto sub = s.controller().listen([&jumps] { ++jumps; });
    s.tap(K::display);
    EXPECT_EQ(jumps, 0);
    s.tap(K::safety);
    EXPECT_EQ(jumps, 1);
    EXPECT_EQ(s.controller().page(), 1);
    s.tap(K::printer);  // not listed: nothing
    EXPECT_EQ(s.controller().page(), 1);
    // The id is copied out of the block, so the clock can be asked about it after the state is
    // gone.
    timer = s.timer();
    EXPECT_TRUE(r.w.clock->isActive(timer));
    EXPECT_EQ(r.w.lifecycle->observerCount(), observers + 1);
  }
  // Leaving the block destroyed the state: its registry entries, its timer and its lifecycle
  // observer must all have been released.
  EXPECT_EQ(registry->tryFind<SelectedTab>(QStringLiteral("settingPageTabKey")), nullptr);
  EXPECT_EQ(registry->tryFind<PageController>(QStringLiteral("settingPageController")), nullptr);
  EXPECT_FALSE(r.w.clock->isActive(timer));
  EXPECT_EQ(r.w.lifecycle->observerCount(), observers);
}

// Covers the three ways a switch can go: an unlisted key is ignored, a missing tab is opened at
// the key, and an existing tab is brought forward and moved.
TEST(SwitchToPageTest, OpensOrMovesTheSettingsTabAndKeepsItsState) {
  SettingsRig r;
  r.flags["main_is_installed"] = true;
  // No PIN is set, so unlocking asks the administrator. One granted answer is queued and a second
  // prompt would be refused.
  r.admin = {true};
  r.openWindow();
  DesktopSettingPage& settings = desktopSettingPage(*r.w.ctx);
  EXPECT_EQ(settings.tabKeys(),
            (QStringList{QStringLiteral("general"), QStringLiteral("safety"), QStringLiteral("network"),
                         QStringLiteral("display"), QStringLiteral("account"), QStringLiteral("about")}));
  DesktopTabController& tabs = r.page->controller();
  // An unlisted key opens nothing, with or without a Settings tab.
  settings.switch2page(QStringLiteral("printer"));
  settings.switch2page(QStringLiteral("nonsense"));
  // One tab is Home alone.
  EXPECT_EQ(tabs.length(), 1);
  // No Settings tab: it opens at the key.
  settings.switch2page(QStringLiteral("safety"));
  settle();
  ASSERT_EQ(tabs.length(), 2);
  ASSERT_NE(r.view(), nullptr);
  EXPECT_EQ(r.view()->stack()->currentIndex(), 1);
  EXPECT_EQ(r.view()->state().selectedTab().get(), K::safety);
  // Unlock the Security tab, go Home, then switch to it from elsewhere.
  ASSERT_NE(r.safety(), nullptr);
  ASSERT_TRUE(r.safety()->locked());
  // Runs the same path as the lock card's button, with the unlocking passed in as the action for a
  // granted request.
  lockPressed(*r.w.ctx, [s = r.safety()] { s->unlock(); });
  settle();
  EXPECT_FALSE(r.safety()->locked());
  r.view()->state().tap(K::display);
  // Leaves the page on display and the window on Home, so the switch has to move both the window's
  // tab and the page inside it.
  tabs.jumpToByKey(QStringLiteral("Home"));
  settings.switch2page(QStringLiteral("safety"));
  settle();
  EXPECT_EQ(tabs.selected(), 1);
  EXPECT_EQ(r.view()->stack()->currentIndex(), 1);
  ASSERT_EQ(r.view()->entries().size(), 6u);
  EXPECT_TRUE(r.view()->entries()[1]->selected());
  EXPECT_FALSE(r.view()->entries()[3]->selected());
  // The single administrator answer is used up, so being unlocked here means that the old page was
  // kept and not built again.
  EXPECT_FALSE(r.safety()->locked());
  EXPECT_EQ(tabs.length(), 2);
}

// With security, network and account removed, general, display and about remain. A switch to
// safety must then open nothing, not even another tab in its place.
TEST(SwitchToPageTest, ShippedBuildHasNoSecurityTab) {
  SettingsRig r;
  r.store->buildin["hide-security-settings"] = "Y";
  r.store->buildin["hide-network-settings"] = "Y";
  r.flags["is_disable_account"] = true;
  r.openWindow();
  desktopSettingPage(*r.w.ctx).switch2page(QStringLiteral("safety"));
  settle();
  EXPECT_EQ(r.page->controller().length(), 1);
  DesktopTabPage::onAddSetting(*r.w.ctx);
  settle();
  ASSERT_NE(r.view(), nullptr);
  // One stacked page for each of the three listed tabs.
  EXPECT_EQ(r.view()->stack()->count(), 3);
  EXPECT_EQ(r.safety(), nullptr);
}

// The PIN dialog is used when a PIN is stored and the build does not disable it; otherwise the
// administrator is asked. In the first case nobody types the PIN, so the action must not have run.
TEST(LockCardTest, AsksForThePinOrTheAdministrator) {
  struct Case {
    const char* name;
    std::string pin;
    const char* disablePin;
    std::deque<bool> admin;
    bool pinDialog;
    bool unlocked;
  };
  const std::vector<Case> cases = {
      {"PIN set", "4321", "", {}, true, false},
      {"PIN disabled by the build", "4321", "Y", {true}, false, true},
      {"no PIN", "", "", {true}, false, true},
      {"prompt refused", "", "", {false}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsRig r;
    r.pin = c.pin;
    // These have to be in place before openWindow(), since views read them while they are built.
    r.store->buildin["disable-unlock-pin"] = c.disablePin;
    r.admin = c.admin;
    r.openWindow();
    bool unlocked = false;
    lockPressed(*r.w.ctx, [&unlocked] { unlocked = true; });
    settle();
    EXPECT_EQ(r.find<QWidget>("checkUnlockPinDialog") != nullptr, c.pinDialog);
    // The two ways exclude each other: a PIN dialog means no prompt at all, and without the dialog
    // there is exactly one prompt.
    EXPECT_EQ(r.adminPrompts(), c.pinDialog ? 0u : 1u);
    EXPECT_EQ(unlocked, c.unlocked);
  }
}

// Being unlocked belongs to the open page. Moving between tabs keeps it, while closing Settings
// drops it along with the page.
TEST(LockCardTest, AReopenedSettingsTabStartsLockedAgain) {
  SettingsRig r;
  r.flags["main_is_installed"] = true;
  r.admin = {true};
  r.openWindow();
  DesktopTabPage::onAddSetting(*r.w.ctx, QStringLiteral("safety"));
  settle();
  ASSERT_NE(r.safety(), nullptr);
  EXPECT_TRUE(r.safety()->lockCard()->isVisibleTo(r.safety()));
  // Goes through the real button, which the one queued administrator answer satisfies.
  QTest::mouseClick(r.safety()->lockCard()->button(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(r.safety()->locked());
  EXPECT_FALSE(r.safety()->lockCard()->isVisibleTo(r.safety()));
  // Another settings tab and back keeps it unlocked.
  r.view()->state().tap(K::general);
  r.view()->state().tap(K::safety);
  EXPECT_FALSE(r.safety()->locked());
  // Closing the tab by its key has to destroy the page, as the null view below confirms; otherwise
  // the reopened tab could be the old, unlocked one.
  closeConnection(*r.w.ctx, QStringLiteral("Settings"));
  settle();
  EXPECT_EQ(r.view(), nullptr);
  DesktopTabPage::onAddSetting(*r.w.ctx, QStringLiteral("safety"));
  settle();
  ASSERT_NE(r.safety(), nullptr);
  // A new Safety object starts locked again although the administrator has agreed once before.
  EXPECT_TRUE(r.safety()->locked());
}

TEST(SettingPageBlockTest, RemoteMouseAndConnectionBlocks) {
  SettingsRig r;
  int64_t mouseMs = 0;
  // The handler holds a reference to mouseMs, so each assignment below changes the next answer.
  r.w.fake->setHandler("main_get_mouse_time", [&mouseMs](const FakeJson&) -> bridge::FakeAnswer {
    return FakeJson(static_cast<double>(mouseMs));
  });
  r.openWindow();
  DesktopTabPage::onAddSetting(*r.w.ctx, QStringLiteral("general"));
  settle();
  SettingPageView* v = r.view();
  ASSERT_NE(v, nullptr);
  // Access mode unset and remote modification not allowed: a controller may
  // not change the settings.
  EXPECT_TRUE(v->state().remoteModification().get());
  // A remote mouse move 50 ms before the pointer enters blocks the page.
  mouseMs = r.w.clock->wallMs() - 50;
  // Enter and leave are sent by hand, because no real pointer moves over the offscreen window.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(v->remoteBlock(), &enter);
  settle();
  // The block is decided after a delay on the window's fake clock, so the time has to be moved
  // forward before the state can be read.
  r.w.clock->advance(kRemoteMouseBlockMs);
  settle();
  EXPECT_TRUE(v->remoteBlock()->block()->get());
  QWidget* entry = v->entries().front();
  // The entry's centre in page coordinates, the point a click on it would have.
  const QPoint inside = entry->mapTo(v, entry->rect().center());
  // childAt shows where a mouse press would land. The entry counts as hit through one of its
  // children too, since those are found first.
  auto hitsEntry = [&] {
    QWidget* hit = v->childAt(inside);
    return hit == entry || entry->isAncestorOf(hit);
  };
  EXPECT_FALSE(hitsEntry());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(v->remoteBlock(), &leave);
  settle();
  EXPECT_FALSE(v->remoteBlock()->block()->get());
  EXPECT_TRUE(hitsEntry());
  // Back in the foreground the pointer check runs again.
  const auto checks = r.w.fake->countOf("main_check_mouse_time");
  mouseMs = r.w.clock->wallMs() - 50;
  r.w.lifecycle->report(AppLifecycleState::resumed);
  settle();
  r.w.clock->advance(kRemoteMouseBlockMs);
  settle();
  EXPECT_EQ(r.w.fake->countOf("main_check_mouse_time"), checks + 1);
  EXPECT_TRUE(v->remoteBlock()->block()->get());
  QCoreApplication::sendEvent(v->remoteBlock(), &leave);
  settle();
  // An old remote move does not block.
  mouseMs = r.w.clock->wallMs() - 5000;
  QCoreApplication::sendEvent(v->remoteBlock(), &enter);
  r.w.clock->advance(kRemoteMouseBlockMs);
  settle();
  EXPECT_FALSE(v->remoteBlock()->block()->get());

  // One incoming video connection veils the page.
  EXPECT_FALSE(v->veilShown());
  // Sets the shared connection count directly; the veil follows at once, without settling.
  stateGlobal(*r.w.ctx).videoConnCount.set(1);
  EXPECT_TRUE(v->veilShown());
  EXPECT_TRUE(v->connectionBlock()->blocked());
  for (bool dark : {false, true}) {
    themeMode(*r.w.ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
    settle();
    EXPECT_TRUE(test::saveScreenshot(
        *r.host, dark ? QStringLiteral("settings_veil_dark") : QStringLiteral("settings_veil_light")));
  }
  // With remote modification allowed, a connection neither veils nor blocks.
  r.store->server["access-mode"] = "full";
  // Lets the state's timer run so that it reads the stored access mode again. The connection count
  // is still 1, so the veil falls because of the permission and not because the connection ended.
  r.w.clock->advance(1000);
  settle();
  EXPECT_FALSE(v->state().remoteModification().get());
  EXPECT_FALSE(v->veilShown());
  EXPECT_FALSE(v->connectionBlock()->blocked());
}

// ---- Unlock PIN dialogs ---------------------------------------------------

TEST(UnlockPinDialogTest, CheckUnlocksOnceAndRefusesWithGrowingWaits) {
  SettingsRig r;
  r.pin = "4321";
  r.openWindow();
  // Started before the dialog opens, so the log checks at the end cover all the typing.
  test_support::LogCapture log;
  int unlocked = 0;
  checkUnlockPinDialog(*r.w.ctx, [&unlocked] { ++unlocked; });
  settle();
  auto* field = r.find<QWidget>("checkUnlockPinField");
  ASSERT_NE(field, nullptr);
  auto* edit = field->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  auto* ok = r.find<QPushButton>("checkUnlockPinOk");
  QTest::keyClicks(edit, QStringLiteral("1111"));
  QTest::mouseClick(ok, Qt::LeftButton);
  settle();
  EXPECT_EQ(unlocked, 0);
  EXPECT_TRUE(r.host->findChild<QWidget*>(QStringLiteral("checkUnlockPinDialog")) != nullptr);
  bool wrongShown = false;
  // A label must be both visible and carry the text: a hidden error label with the right wording
  // would not count.
  for (QLabel* l : field->findChildren<QLabel*>())
    wrongShown |= l->isVisible() && l->text() == QStringLiteral("Wrong PIN");
  EXPECT_TRUE(wrongShown);
  // Refused for 1 s: OK disabled, Enter inert, the message kept.
  EXPECT_FALSE(ok->isEnabled());
  edit->selectAll();
  // The right PIN is typed during the wait and must still not unlock, which shows that Enter is
  // held back as well as the OK button.
  QTest::keyClicks(edit, QStringLiteral(" 4321 "));
  QTest::keyClick(edit, Qt::Key_Return);
  settle();
  EXPECT_EQ(unlocked, 0);
  for (bool dark : {false, true}) {
    themeMode(*r.w.ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
    settle();
    EXPECT_TRUE(test::saveScreenshot(*r.host, dark ? QStringLiteral("settings_check_pin_wrong_dark")
                                                   : QStringLiteral("settings_check_pin_wrong_light")));
  }
  // Exactly the first wait of 1 s.
  r.w.clock->advance(1000);
  settle();
  EXPECT_TRUE(ok->isEnabled());
  // A second failure waits 2 s, also across closing and reopening.
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("2222"));
  QTest::keyClick(edit, Qt::Key_Return);
  settle();
  // Escape closes the dialog while the second wait is running. The reopened dialog must show OK
  // disabled from the start.
  QTest::keyClick(edit, Qt::Key_Escape);
  settle();
  EXPECT_EQ(r.find<QWidget>("checkUnlockPinDialog"), nullptr);
  checkUnlockPinDialog(*r.w.ctx, [&unlocked] { ++unlocked; });
  settle();
  ok = r.find<QPushButton>("checkUnlockPinOk");
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->isEnabled());
  // One millisecond short of the 2 s, to pin down the end of the wait; the next single millisecond
  // ends it.
  r.w.clock->advance(1999);
  settle();
  EXPECT_FALSE(ok->isEnabled());
  r.w.clock->advance(1);
  settle();
  EXPECT_TRUE(ok->isEnabled());
  // The reopened dialog has new widgets, so both the button and the edit are looked up again; the
  // old pointers belong to the closed dialog.
  edit = r.find<QWidget>("checkUnlockPinField")->findChild<QLineEdit*>();
  // The blanks around the PIN are ignored when it is checked.
  QTest::keyClicks(edit, QStringLiteral(" 4321 "));
  QTest::keyClick(edit, Qt::Key_Return);
  settle();
  EXPECT_EQ(unlocked, 1);
  EXPECT_EQ(r.find<QWidget>("checkUnlockPinDialog"), nullptr);
  // A success clears the failure count, so the next wrong PIN starts with the shortest wait again.
  EXPECT_EQ(UnlockPinCheck::of(*r.w.ctx).failures(), 0);
  // Neither the right PIN nor a wrong one may appear in the log.
  EXPECT_EQ(log.count_containing("4321"), 0u);
  EXPECT_EQ(log.count_containing("2222"), 0u);
}

TEST(UnlockPinDialogTest, SetDialogPrefillsLimitsAndStores) {
  SettingsRig r;
  r.pin = "4321";
  r.openWindow();
  // The set dialog opens from an unlocked tab only: a refusal wait of the
  // PIN check (a wrong PIN typed in another check) does not hold its OK.
  ASSERT_EQ(UnlockPinCheck::of(*r.w.ctx).submit(QStringLiteral("0000")), UnlockPinCheck::Result::wrong);
  ASSERT_TRUE(UnlockPinCheck::of(*r.w.ctx).waiting().get());
  int refreshed = 0;
  changeUnlockPinDialog(*r.w.ctx, QStringLiteral("4321"), [&refreshed] { ++refreshed; });
  settle();
  EXPECT_TRUE(r.find<QPushButton>("unlockPinOk")->isEnabled());
  // DialogTextField is fetched with named(), which finds it by object name and checks the type,
  // and its edit is then used directly.
  auto* pinEdit = named<DialogTextField>(r.host.get(), QStringLiteral("unlockPinField"))->edit();
  auto* confirmEdit = named<DialogTextField>(r.host.get(), QStringLiteral("unlockPinConfirmation"))->edit();
  for (QLineEdit* e : {pinEdit, confirmEdit}) {
    EXPECT_EQ(e->text(), QStringLiteral("4321"));
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    // The limit is the rig's answer to main_max_encrypt_len.
    EXPECT_EQ(e->maxLength(), 8);
  }
  confirmEdit->clear();
  // Eleven characters are typed and cut to "43210000". That still differs from the prefilled
  // "4321", so Enter reports a mismatch and the stored PIN stays.
  QTest::keyClicks(confirmEdit, QStringLiteral("43210000000"));
  EXPECT_EQ(confirmEdit->text().size(), 8);
  QTest::keyClick(confirmEdit, Qt::Key_Return);
  settle();
  EXPECT_EQ(r.pin, "4321");
  EXPECT_TRUE(named<DialogTextField>(r.host.get(), QStringLiteral("unlockPinConfirmation"))
                  ->errorLabel()
                  ->isVisibleTo(r.host.get()));
  EXPECT_EQ(
      named<DialogTextField>(r.host.get(), QStringLiteral("unlockPinConfirmation"))->errorLabel()->text(),
      QStringLiteral("The confirmation is not identical."));
  for (bool dark : {false, true}) {
    themeMode(*r.w.ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
    settle();
    EXPECT_TRUE(test::saveScreenshot(*r.host, dark ? QStringLiteral("settings_set_pin_mismatch_dark")
                                                   : QStringLiteral("settings_set_pin_mismatch_light")));
  }
  pinEdit->clear();
  confirmEdit->clear();
  // The same blanks go into both fields; the PIN is stored as "12", without them.
  QTest::keyClicks(pinEdit, QStringLiteral(" 12 "));
  QTest::keyClicks(confirmEdit, QStringLiteral(" 12 "));
  QTest::mouseClick(r.find<QPushButton>("unlockPinOk"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.pin, "12");
  // One refresh in all: the mismatched attempt before did not call it.
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(r.find<QWidget>("changeUnlockPinDialog"), nullptr);
  // Storing a new PIN does not end the refusal wait of the check.
  EXPECT_TRUE(UnlockPinCheck::of(*r.w.ctx).waiting().get());
}

// ---- Security tab ------------------------------------------------------------

struct SafetyRig : SettingsRig {
  // Belongs to the derived rig, so it is destroyed before the base rig closes the window and
  // releases the context.
  std::unique_ptr<Safety> tab;
  void open() {
    // The window is opened as well because dialogs started from the tab appear in its overlay
    // host, where find() looks for them.
    openWindow();
    tab = std::make_unique<Safety>(*w.ctx);
    tab->resize(700, 2400);
    tab->show();
    settle();
  }
  // Rows are found by option key, since OptionCheckBox uses the key as its object name. A row that
  // is not shown in this setup gives nullptr.
  OptionCheckBox* box(const char* key) const {
    return named<OptionCheckBox>(tab.get(), QString::fromLatin1(key));
  }
};

// Locking has to hold against the mouse, against the keyboard and across redraws. Each is checked
// first while locked and then again after the PIN has been entered, to show that the lock was the
// cause.
TEST(SafetyTabTest, InstalledStartsLockedAndInert) {
  SafetyRig r;
  r.flags["main_is_installed"] = true;
  r.pin = "4321";
  r.open();
  EXPECT_TRUE(r.tab->locked());
  EXPECT_TRUE(r.tab->lockCard()->isVisibleTo(r.tab.get()));
  EXPECT_EQ(r.tab->lockCard()->button()->text(), QStringLiteral("Unlock Security Settings"));
  EXPECT_TRUE(dynamic_cast<PreventMouseKey*>(r.tab->content())->blocked());
  for (const char* key : {"enable-keyboard", "allow-remote-config-modification", "enable-lan-discovery",
                          "keep-awake-during-incoming-sessions", "allow-only-conn-window-open"}) {
    // Names the option in a failure message, as the same checks run for several rows.
    SCOPED_TRACE(key);
    ASSERT_NE(r.box(key), nullptr);
    EXPECT_FALSE(r.box(key)->checkBox()->isEnabled());
  }
  auto* pinRow = named<UnlockPinRow>(r.tab.get(), QStringLiteral("unlockPinRow"));
  ASSERT_NE(pinRow, nullptr);
  // The box mirrors that a PIN is stored; it is ticked although the row cannot be used yet.
  EXPECT_TRUE(pinRow->checkBox()->isChecked());
  EXPECT_FALSE(pinRow->checkBox()->isEnabled());
  // The PIN row does nothing while locked.
  QTest::mouseClick(pinRow, Qt::LeftButton);
  settle();
  EXPECT_EQ(r.find<QWidget>("changeUnlockPinDialog"), nullptr);
  // Rows drawn again while locked (a redraw, the server model's refresh)
  // take no focus either.
  r.tab->redraw();
  settle();
  r.global->serverModel->notifier.notify();
  settle();
  // Looked up on each call, because a redraw replaces the rows and an older pointer would be
  // stale.
  const auto bothRadio = [&r] {
    return r.tab->findChild<QWidget*>(QStringLiteral("use-both-passwords"))->findChild<QRadioButton*>();
  };
  // With no focus policy, Tab cannot reach a control, so the space bar cannot toggle it.
  EXPECT_EQ(r.box("enable-keyboard")->checkBox()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(bothRadio()->focusPolicy(), Qt::NoFocus);

  // Unlocked by the PIN.
  QTest::mouseClick(r.tab->lockCard()->button(), Qt::LeftButton);
  settle();
  auto* edit = r.find<QWidget>("checkUnlockPinField")->findChild<QLineEdit*>();
  QTest::keyClicks(edit, QStringLiteral("4321"));
  QTest::keyClick(edit, Qt::Key_Return);
  settle();
  EXPECT_FALSE(r.tab->locked());
  EXPECT_FALSE(dynamic_cast<PreventMouseKey*>(r.tab->content())->blocked());
  EXPECT_TRUE(r.box("enable-keyboard")->checkBox()->isEnabled());
  // Unlocking must give the focus back; being enabled alone would leave the row out of reach of
  // the keyboard.
  EXPECT_NE(r.box("enable-keyboard")->checkBox()->focusPolicy(), Qt::NoFocus);
  EXPECT_NE(bothRadio()->focusPolicy(), Qt::NoFocus);
  // Fetched again after the unlocking instead of reusing the pointer from the locked state.
  pinRow = named<UnlockPinRow>(r.tab.get(), QStringLiteral("unlockPinRow"));
  QTest::mouseClick(pinRow, Qt::LeftButton);
  settle();
  EXPECT_NE(r.find<QWidget>("changeUnlockPinDialog"), nullptr);
}

// Two conditions are told apart. Without an installation there is neither a lock nor the
// installed-only option; with an installation but the PIN disabled by the build, that option is
// present and the PIN row alone is missing.
TEST(SafetyTabTest, NotInstalledIsUnlockedWithoutPinRow) {
  SafetyRig r;
  r.open();
  EXPECT_FALSE(r.tab->locked());
  EXPECT_FALSE(r.tab->lockCard()->isVisibleTo(r.tab.get()));
  EXPECT_EQ(named<UnlockPinRow>(r.tab.get(), QStringLiteral("unlockPinRow")), nullptr);
  EXPECT_EQ(r.box("allow-only-conn-window-open"), nullptr);
  SafetyRig d;
  d.flags["main_is_installed"] = true;
  d.store->buildin["disable-unlock-pin"] = "Y";
  d.open();
  EXPECT_EQ(named<UnlockPinRow>(d.tab.get(), QStringLiteral("unlockPinRow")), nullptr);
  EXPECT_NE(d.box("allow-only-conn-window-open"), nullptr);
}

// The sections top to bottom, the "ID" section only while changing the ID
// is allowed, and the Security section's rows in their order.
TEST(SafetyTabTest, SectionsAndSecurityRowsInOrder) {
  // The widget's top edge in tab coordinates, or -1 when it is absent or hidden, so one number
  // serves both the order and the visibility checks.
  const auto top = [](QWidget* tab, const char* name) {
    QWidget* w = named<QWidget>(tab, QString::fromLatin1(name));
    return w != nullptr && w->isVisibleTo(tab) ? w->mapTo(tab, QPoint(0, 0)).y() : -1;
  };
  SafetyRig r;
  r.open();
  std::vector<int> cards;
  for (const char* name : {"permissionsCard", "passwordCard", "tfaCard", "idCard", "securityCard"}) {
    SCOPED_TRACE(name);
    cards.push_back(top(r.tab.get(), name));
    // Needed besides the sorting check: absent cards would all give -1, and a list of equal
    // numbers counts as sorted.
    EXPECT_GE(cards.back(), 0);
  }
  EXPECT_TRUE(std::is_sorted(cards.begin(), cards.end()));
  std::vector<int> rows;
  for (const char* name : {"enable-lan-discovery", "directIp", "whitelistRow", "idWhitelistRow",
                           "autoDisconnect", "keep-awake-during-incoming-sessions"}) {
    SCOPED_TRACE(name);
    rows.push_back(top(r.tab.get(), name));
    // cards.back() is the top of the Security card, so each of these rows must start below it.
    EXPECT_GT(rows.back(), cards.back());
  }
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_EQ(top(r.tab.get(), "shareRdpRow"), -1);  // hidden on this platform

  SafetyRig d;
  // Without the permission to change the ID the card is not built at all, while its neighbours
  // stay.
  d.store->buildin["disable-change-id"] = "Y";
  d.open();
  EXPECT_EQ(named<QWidget>(d.tab.get(), QStringLiteral("idCard")), nullptr);
  EXPECT_GE(top(d.tab.get(), "tfaCard"), 0);
}

// A fixed mode overrides the single permissions: "view" clears all boxes, "full" ticks them, and
// both disable them. With any other stored value, even an unknown one, the boxes show their own
// settings and can be used.
TEST(SafetyTabTest, AccessModeDrivesThePermissionBoxes) {
  struct Case {
    const char* mode;
    bool custom;
    std::optional<bool> all;  // every box ticked (true), clear (false), own values
    QString shown;
    QString firstKey;
  };
  const std::vector<Case> cases = {
      {"view", false, false, QStringLiteral("Screen Share"), QString()},
      {"full", false, true, QStringLiteral("Full Access"), QString()},
      {"", false, std::nullopt, QStringLiteral("Custom"), QString()},
      {"", true, std::nullopt, QStringLiteral("Custom"), QStringLiteral("custom")},
      {"other", false, std::nullopt, QStringLiteral("Custom"), QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.custom ? " custom" : ""));
    SafetyRig r;
    r.flags["is_custom_client"] = c.custom;
    r.store->server["access-mode"] = c.mode;
    // One option stored as off makes the cases distinguishable: under "full" it must be ticked all
    // the same, under the custom mode it must not.
    r.store->server["enable-audio"] = "N";
    r.open();
    auto* combo = r.tab->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), c.shown);
    for (const char* key : {"enable-keyboard", "enable-clipboard", "enable-file-transfer", "enable-audio",
                            "enable-terminal", "enable-tunnel", "enable-remote-restart",
                            "enable-record-session", "allow-remote-config-modification"}) {
      SCOPED_TRACE(key);
      OptionCheckBox* b = r.box(key);
      ASSERT_NE(b, nullptr);
      // A mode that dictates the values also makes the boxes inert; an empty optional means that
      // each box follows its own option.
      if (c.all) {
        EXPECT_EQ(b->checkBox()->isChecked(), *c.all);
        EXPECT_FALSE(b->checkBox()->isEnabled());
      } else {
        // Expected own values: audio is off because "N" is stored, remote modification is off by
        // default, and the other listed options default to on.
        const bool own =
            std::string(key) == "enable-audio" || std::string(key) == "allow-remote-config-modification"
                ? false
                : true;
        EXPECT_EQ(b->checkBox()->isChecked(), own);
        EXPECT_TRUE(b->checkBox()->isEnabled());
      }
    }
  }
  // Choosing a mode writes it and redraws.
  SafetyRig r;
  r.open();
  auto* combo = r.tab->findChild<QComboBox*>();
  combo->setCurrentIndex(2);
  // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so the
  // signal is sent by hand.
  Q_EMIT combo->activated(2);
  settle();
  // The entry at index 2 is the view-only mode, and the permission boxes must follow it without
  // another step.
  EXPECT_EQ(r.store->server["access-mode"], "view");
  EXPECT_FALSE(r.box("enable-keyboard")->checkBox()->isChecked());
  EXPECT_FALSE(r.box("enable-keyboard")->checkBox()->isEnabled());
}

TEST(SafetyTabTest, PasswordSectionFollowsTheServerModel) {
  SafetyRig r;
  r.open();
  // The model the tab listens to. The test changes its fields and then notifies, as a change from
  // the core would do.
  ServerModel& model = *r.global->serverModel;
  // Approve mode "click": the drop-down alone.
  model.approveMode = QStringLiteral("click");
  model.notifier.notify();
  settle();
  // The rows must be gone and not merely disabled, so the lookup has to give nullptr.
  EXPECT_EQ(r.tab->findChild<QWidget*>(QStringLiteral("use-temporary-password")), nullptr);
  model.approveMode = QString();
  model.notifier.notify();
  settle();
  auto* approve = r.tab->findChild<QWidget*>(QStringLiteral("approveMode"))->findChild<QComboBox*>();
  EXPECT_EQ(approve->currentText(), QStringLiteral("Accept sessions via both"));
  // Both methods by default: every row live.
  EXPECT_TRUE(r.tab->findChild<QWidget*>(QStringLiteral("length8"))->findChild<QRadioButton*>()->isEnabled());
  EXPECT_TRUE(r.tab->findChild<QPushButton*>(QStringLiteral("setPermanentPassword"))->isEnabled());
  // "Use permanent password" with none stored opens the password dialog and
  // changes nothing yet.
  auto* permanent =
      r.tab->findChild<QWidget*>(QStringLiteral("use-permanent-password"))->findChild<QRadioButton*>();
  QTest::mouseClick(permanent, Qt::LeftButton);
  settle();
  // Uses count() because operator[] would create the entry it is meant to find absent.
  EXPECT_EQ(r.store->server.count("verification-method"), 0u);
  EXPECT_NE(r.find<QWidget>("setPasswordDialog"), nullptr);
  for (bool dark : {false, true}) {
    themeMode(*r.w.ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
    settle();
    EXPECT_TRUE(test::saveScreenshot(*r.host, dark ? QStringLiteral("settings_set_password_dark")
                                                   : QStringLiteral("settings_set_password_light")));
  }
  // With one stored the method changes at once.
  r.common["permanent-password-set"] = "true";
  QTest::mouseClick(permanent, Qt::LeftButton);
  settle();
  EXPECT_EQ(r.store->server["verification-method"], "use-permanent-password");
  // Under the permanent method the length and numeric rows are disabled;
  // under the temporary one the set-password button.
  r.store->server["verification-method"] = "use-permanent-password";
  // The returned result is dropped; settle() lets the work finish before the notification redraws
  // the section from the new values.
  static_cast<void>(model.updatePasswordModel());
  settle();
  model.notifier.notify();
  settle();
  // Controls are looked up from the tab again, as the redraw may have replaced the rows.
  EXPECT_FALSE(
      r.tab->findChild<QWidget*>(QStringLiteral("length8"))->findChild<QRadioButton*>()->isEnabled());
  EXPECT_FALSE(r.tab->findChild<QWidget*>(QStringLiteral("numericOneTimePassword"))
                   ->findChild<QCheckBox*>()
                   ->isEnabled());
  // The opposite case: the length row comes back to life and the set-password button goes dead.
  r.store->server["verification-method"] = "use-temporary-password";
  static_cast<void>(model.updatePasswordModel());
  settle();
  model.notifier.notify();
  settle();
  EXPECT_FALSE(r.tab->findChild<QPushButton*>(QStringLiteral("setPermanentPassword"))->isEnabled());
  EXPECT_TRUE(r.tab->findChild<QWidget*>(QStringLiteral("length8"))->findChild<QRadioButton*>()->isEnabled());
}

// In a custom build a choice is written out as an explicit value: accepting both ways is stored as
// "password-click" and the custom access mode as "custom".
TEST(SafetyTabTest, CustomBuildOffersPasswordClickAndDenyLanDiscoveryStoresN) {
  SafetyRig r;
  r.flags["is_custom_client"] = true;
  r.open();
  auto* approve = r.tab->findChild<QWidget*>(QStringLiteral("approveMode"))->findChild<QComboBox*>();
  EXPECT_EQ(approve->currentText(), QStringLiteral("Accept sessions via both"));
  approve->setCurrentIndex(0);
  Q_EMIT approve->activated(0);
  settle();
  EXPECT_EQ(r.store->server["approve-mode"], "password");
  // The drop-down is fetched again after each choice, since a choice redraws the section.
  approve = r.tab->findChild<QWidget*>(QStringLiteral("approveMode"))->findChild<QComboBox*>();
  approve->setCurrentIndex(2);
  Q_EMIT approve->activated(2);
  settle();
  EXPECT_EQ(r.store->server["approve-mode"], "password-click");
  // The custom mode is stored as "custom" in a custom build.
  r.store->server["access-mode"] = "full";
  r.tab->redraw();
  settle();
  auto* access = r.tab->findChild<QWidget*>(QStringLiteral("accessMode"))->findChild<QComboBox*>();
  EXPECT_EQ(access->currentText(), QStringLiteral("Full Access"));
  access->setCurrentIndex(0);
  Q_EMIT access->activated(0);
  settle();
  EXPECT_EQ(r.store->server["access-mode"], "custom");
  // A choice the store refuses goes back to the stored mode.
  r.store->refuseWrites = true;
  access = r.tab->findChild<QWidget*>(QStringLiteral("accessMode"))->findChild<QComboBox*>();
  access->setCurrentIndex(2);
  Q_EMIT access->activated(2);
  settle();
  EXPECT_EQ(r.store->server["access-mode"], "custom");
  access = r.tab->findChild<QWidget*>(QStringLiteral("accessMode"))->findChild<QComboBox*>();
  EXPECT_EQ(access->currentText(), QStringLiteral("Custom"));
  // Writes have to work again for the LAN row below.
  r.store->refuseWrites = false;
  OptionCheckBox* deny = r.box("enable-lan-discovery");
  ASSERT_NE(deny, nullptr);
  // The row is reversed: with nothing stored, discovery is allowed and "Deny" is not ticked. The
  // click stores "N", and the box then shows it.
  EXPECT_FALSE(deny->checkBox()->isChecked());
  QTest::mouseClick(deny->checkBox(), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.store->server["enable-lan-discovery"], "N");
  EXPECT_TRUE(deny->checkBox()->isChecked());
}

// Takes the Security tab in four combinations, locked and unlocked, each in the light and the dark
// theme.
TEST(SafetyTabTest, Pictures) {
  for (bool locked : {true, false}) {
    for (bool dark : {false, true}) {
      SettingsRig r;
      r.flags["main_is_installed"] = true;
      r.pin = "4321";
      r.admin = {true};
      // A new window for each picture, so no state passes from one combination to the next.
      r.openWindow();
      DesktopTabPage::onAddSetting(*r.w.ctx, QStringLiteral("safety"));
      settle();
      if (!locked) {
        QTest::mouseClick(r.safety()->lockCard()->button(), Qt::LeftButton);
        settle();
        auto* edit = r.find<QWidget>("checkUnlockPinField")->findChild<QLineEdit*>();
        QTest::keyClicks(edit, QStringLiteral("4321"));
        QTest::keyClick(edit, Qt::Key_Return);
        settle();
      }
      // The theme is changed after the tab was built, so the dimmed labels must pick up the new
      // palette by themselves.
      themeMode(*r.w.ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
      settle();
      // A locked row's text is the theme's text at 60 %, in either mode.
      if (locked) {
        QLabel* l = named<OptionCheckBox>(r.safety(), QStringLiteral("enable-audio"))->label();
        QColor text = dark ? QColor(Qt::white) : QColor(Qt::black);
        // 153 of 255 is the 60 % of the dimming rule, applied here to pure white or pure black.
        text.setAlpha(153);
        EXPECT_FALSE(l->isEnabled());
        EXPECT_EQ(l->palette().color(QPalette::Disabled, QPalette::WindowText), text);
      }
      EXPECT_TRUE(test::saveScreenshot(
          *r.host, QStringLiteral("settings_security_%1_%2")
                       .arg(locked ? QStringLiteral("locked") : QStringLiteral("unlocked"),
                            dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }
  }
}

}  // namespace
}  // namespace ui::settings

// ---- Over the stand-in core ------------------------------------------------

namespace ui::settings {
namespace {

// Runs the unlocking against a recorded scenario instead of the rig's handlers. The tab is the
// overlay's content itself, so its dialogs and its rows are found under the same host.
TEST(SettingsStandInTest, EveryTabScenarioIsLockedUntilThePin) {
  test::StandInSettings s("settings_all.jsonl", QSize(900, 900));
  EXPECT_EQ(names(tabKeys(*s.ctx)),
            names({K::general, K::safety, K::network, K::display, K::account, K::about}));
  auto* tab = new Safety(*s.ctx);
  s.overlay->setContent(tab);
  s.settleAll();
  EXPECT_TRUE(tab->locked());
  auto* pinRow = named<UnlockPinRow>(tab, QStringLiteral("unlockPinRow"));
  ASSERT_NE(pinRow, nullptr);
  // Ticked because the scenario has a PIN stored, which also makes the lock card open the PIN
  // dialog.
  EXPECT_TRUE(pinRow->checkBox()->isChecked());
  QTest::mouseClick(tab->lockCard()->button(), Qt::LeftButton);
  s.settleAll();
  auto* field = s.overlay->findChild<QWidget*>(QStringLiteral("checkUnlockPinField"));
  ASSERT_NE(field, nullptr);
  QLineEdit* edit = field->findChild<QLineEdit*>();
  // The blanks are typed on purpose, as they must not count here either.
  QTest::keyClicks(edit, QStringLiteral(" 4321 "));
  QTest::keyClick(edit, Qt::Key_Return);
  s.settleAll();
  EXPECT_FALSE(tab->locked());
  EXPECT_TRUE(named<OptionCheckBox>(tab, QStringLiteral("enable-keyboard"))->checkBox()->isEnabled());
}

// Reads the tab list alone, since the scenario's build options decide it before any view exists.
TEST(SettingsStandInTest, ShippedScenarioListsGeneralDisplayAndAbout) {
  test::StandInSettings s("settings_shipped.jsonl", QSize(900, 900));
  EXPECT_EQ(names(tabKeys(*s.ctx)), names({K::general, K::display, K::about}));
}

}  // namespace
}  // namespace ui::settings

// ---- Memory ------------------------------------------------------------------

namespace ui::settings {
namespace {

// What a window holds that an opened and closed view could leave behind.
struct Held {
  // Counts the widgets of the whole application, hidden ones and those without a parent included,
  // so an orphan left by a closed dialog is seen.
  qsizetype widgets;
  std::size_t entries;
  std::size_t timers;
  bool operator==(const Held&) const = default;
};

// Counted once the one-shot timers of the last view (polls, the pointer
// check) have run out.
Held held(SettingsRig& r) {
  // The clock is moved on before counting: a one-shot timer still pending would make two otherwise
  // equal counts differ.
  r.w.clock->advance(3000);
  settle();
  return {QApplication::allWidgets().size(), r.w.ctx->registry().size(), r.w.clock->pending()};
}

// Opens and closes each dialog and the Security tab many times and compares the counts with a
// baseline taken after one warm-up round. Equality is demanded, so growth and unexpected shrinking
// both fail.
TEST(SettingsMemoryTest, OpenedAndClosedDialogsAndTabsLeaveNothingBehind) {
  SettingsRig r;
  r.flags["main_is_installed"] = true;
  r.pin = "4321";
  r.openWindow();
  WindowContext& ctx = *r.w.ctx;
  OverlayDialogManager& dialogs = r.global->dialogManager();
  // The functions capture locals by reference and run within this test. The PIN is typed into none
  // of them; opening and dismissing is enough.
  const std::vector<std::pair<const char*, std::function<void()>>> opens{
      {"setPin", [&] { changeUnlockPinDialog(ctx, QStringLiteral("4321"), {}); }},
      {"checkPin", [&] { checkUnlockPinDialog(ctx, {}); }},
      {"ipWhitelist", [&] { changeWhiteList(ctx, {}); }},
      {"idWhitelist", [&] { changeIdWhiteList(ctx, {}); }},
      {"changeId", [&] { changeIdDialog(ctx); }},
      {"bot", [&] { changeBot(ctx, {}); }},
      {"trustedDevices", [&] { manageTrustedDeviceDialog(ctx); }},
      {"confirm", [&] { commonConfirmDialog(dialogs, QStringLiteral("x"), {}); }},
  };
  constexpr int kDialogCycles = 1000;
  for (const auto& [name, open] : opens) {
    SCOPED_TRACE(name);
    // The first opening may fill the window's caches (icons, the PIN check).
    open();
    settle();
    // Makes sure that the opener really shows a dialog, as the loop would otherwise pass without
    // testing anything.
    ASSERT_FALSE(dialogs.tags().empty());
    dialogs.dismissAll();
    settle();
    // Taken after the first round, so caches filled once are part of the baseline and do not count
    // as growth.
    const Held before = held(r);
    for (int i = 0; i < kDialogCycles; ++i) {
      open();
      settle();
      // Dismissing all dialogs also closes one that an opener may have left beneath another.
      dialogs.dismissAll();
      settle();
    }
    EXPECT_TRUE(dialogs.tags().empty());
    EXPECT_EQ(held(r), before);
  }

  constexpr int kTabCycles = 100;
  // One round of opening and closing comes before the baseline, for the same reason as with the
  // dialogs.
  DesktopTabPage::onAddSetting(ctx, QStringLiteral("safety"));
  settle();
  closeConnection(ctx, QStringLiteral("Settings"));
  settle();
  const Held before = held(r);
  for (int i = 0; i < kTabCycles; ++i) {
    DesktopTabPage::onAddSetting(ctx, QStringLiteral("safety"));
    settle();
    // Stops the test if the page was not built, since closing a tab that never opened would leave
    // the counts unchanged.
    ASSERT_NE(r.safety(), nullptr);
    closeConnection(ctx, QStringLiteral("Settings"));
    settle();
  }
  // The page itself is gone, and the counts below cover what it had registered or started.
  EXPECT_EQ(r.view(), nullptr);
  EXPECT_EQ(held(r), before);
}

}  // namespace
}  // namespace ui::settings
