// The General and Display tabs offscreen over the fake bridge: the service
// section with the window's real start operation, the theme rows, the
// language drop-down, the Wayland card and its dialogs, the twenty default
// option rows, their pictures in both themes, and both tabs over the
// stand-in core's every-tab scenario.
#include "ui/views/desktop_setting_page/display_tab.hpp"
#include "ui/views/desktop_setting_page/general_tab.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "standin_settings.hpp"
#include "test_support/log_capture.hpp"
#include "ui/models/desktop_setting_page/general_display_rules.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/option_store_fake.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/shared_views.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui::settings {
namespace {

using bridge::FakeJson;

// Widgets dropped with deleteLater live until their DeferredDelete event is delivered, and until
// then a search by name could still find them. The second drain handles whatever those deletions
// queued.
void gdSettle() {
  test::drain();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test::drain();
}

// The main window over the fake bridge with its option stores, the user
// defaults, the build flags, the language list and the Wayland token.
struct GdRig {
  test::WindowFixture w;
  // Shared by the tests as plain maps: they fill it before opening a page and read it back after a
  // click.
  std::shared_ptr<test::OptionStoreFake> store = test::OptionStoreFake::install(*w.fake);
  std::map<std::string, std::string> userDefault;
  std::map<std::string, bool> flags;
  // The code "de" is listed twice on purpose: the drop-down must show it once, in its first place
  // and with its last name, "Deutsch (DE)".
  std::string langs =
      R"j([["en", "English"], ["de", "Deutsch"], ["fr", "Français"], ["de", "Deutsch (DE)"]])j";
  std::string token;
  std::string clearError;
  std::shared_ptr<Observable<bool>> stopped = std::make_shared<Observable<bool>>(false);
  std::shared_ptr<FFI> global;
  std::unique_ptr<OverlayHost> host;
  int reloads = 0;

  GdRig() {
    for (const char* f :
         {"is_outgoing_only", "is_disable_settings", "is_custom_client", "main_is_installed"}) {
      // The handler copies the name and looks the flag up at the time of the call, so a test can
      // change a flag after the rig is built. A flag that was not set reads as false.
      const std::string name = f;
      w.fake->setHandler(
          name, [this, name](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(flags[name]); });
    }
    w.fake->setHandler("main_get_user_default_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(test::OptionStoreFake::at(userDefault, a["key"]));
    });
    // The text is kept exactly as it was sent, so tests can tell "" from "N".
    w.fake->setHandler("main_set_user_default_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      userDefault[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("main_get_langs",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(langs); });
    w.fake->setHandler("main_handle_wayland_screencast_restore_token",
                       [this](const FakeJson& a) -> bridge::FakeAnswer {
                         // Any request other than "get" is a clear. With clearError set the token
                         // stays and the error text comes back; an empty answer means success.
                         if (a["value"] == "get") return FakeJson(token);
                         if (clearError.empty()) token.clear();
                         return FakeJson(clearError);
                       });
    // The page finds this observable in the registry, so setting it from a test stands for the
    // home page noticing that the service stopped or started.
    w.ctx->registry().put<Observable<bool>>(QStringLiteral("stop-service"), stopped);
    global = std::make_shared<FFI>(*w.ctx);
    // Registered under the empty name, which is where the General tab looks for its dialog
    // manager; without it no confirmation would open.
    w.ctx->registry().put<FFI>(QString(), global);
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    new ThemeApplier(*w.ctx, host.get());
    host->resize(760, 820);
  }
  ~GdRig() {
    // The widgets must go first, while the context, the store and the fake they use still exist.
    // Settling here also lets leftover tasks and deletions run before the members that the
    // handlers capture are destroyed.
    host.reset();
    gdSettle();
  }

  GeneralTabHooks hooks() {
    // Starting the service takes the real path through the context, while a reload of the windows
    // is merely counted.
    WindowContext* c = w.ctx.get();
    return {[c](bool start) { return startService(*c, start); }, [this] { ++reloads; }};
  }
  // Each call makes a new page, which is how a test gets values that are read at build time to be
  // read again. Settling lets the language list and the token arrive before the caller looks.
  General* openGeneral() {
    auto* page = new General(*w.ctx, hooks());
    host->setContent(page);
    host->show();
    gdSettle();
    return page;
  }
  Display* openDisplay() {
    auto* page = new Display(*w.ctx);
    host->setContent(page);
    host->show();
    gdSettle();
    return page;
  }
  // Searches from the host, so it reaches the page as well as the dialogs opened over it.
  template <class T>
  T* find(const QString& name) const {
    return host->findChild<T*>(name);
  }
  OverlayDialogManager& dialogs() { return global->dialogManager(); }
};

// Null stands for both a missing and a hidden section, that is, no button for the user. Callers
// ask again after each change because a redraw replaces the button.
QPushButton* gdServiceButton(GdRig& r) {
  auto* section = r.find<QWidget>(QStringLiteral("serviceSection"));
  return section == nullptr || !section->isVisible() ? nullptr : section->findChild<QPushButton*>();
}

// ---- General ------------------------------------------------------------

TEST(GeneralTabTest, TheServiceSectionFollowsTheFlagAndPausesOneSecondAfterAPress) {
  GdRig r;
  // This flag hides the button while the service runs, but it does not hide "Start" once the
  // service is stopped.
  r.store->buildin["hide-stop-service"] = "Y";
  r.openGeneral();
  // Running and not to be stopped from here: no section.
  EXPECT_EQ(gdServiceButton(r), nullptr);
  // The open page reacts to the observable by itself; no new page is needed for "Start" to appear.
  r.stopped->set(true);
  gdSettle();
  QPushButton* start = gdServiceButton(r);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->text(), QStringLiteral("Start"));
  EXPECT_TRUE(start->isEnabled());
  // Installed: the administrator is asked, refuses, nothing is stored.
  r.flags["main_is_installed"] = true;
  QTest::mouseClick(start, Qt::LeftButton);
  gdSettle();
  EXPECT_EQ(r.w.fake->countOf("main_check_super_user_permission"), 1u);
  EXPECT_EQ(r.w.fake->countOf("main_set_option"), 0u);
  // Looked up anew, because the press changes the enabled flag and the redraw that follows drops
  // the button held in "start".
  ASSERT_NE(gdServiceButton(r), nullptr);
  EXPECT_FALSE(gdServiceButton(r)->isEnabled());
  // 999 ms and then 1 ms more pin the pause to exactly 1000 ms: still disabled just before,
  // enabled on the mark.
  r.w.clock->advance(999);
  gdSettle();
  EXPECT_FALSE(gdServiceButton(r)->isEnabled());
  r.w.clock->advance(1);
  gdSettle();
  EXPECT_TRUE(gdServiceButton(r)->isEnabled());
  // Not installed: "Start" clears "stop-service"; the label waits for the
  // home page's next look at the option.
  r.flags["main_is_installed"] = false;
  // Stored as "Y" first, so that the empty value checked below can come from nothing but the
  // press.
  r.store->server["stop-service"] = "Y";
  QTest::mouseClick(gdServiceButton(r), Qt::LeftButton);
  gdSettle();
  EXPECT_EQ(r.store->server["stop-service"], "");
  EXPECT_EQ(gdServiceButton(r)->text(), QStringLiteral("Start"));
  // With the service running again the hide flag applies once more, and the section disappears.
  r.stopped->set(false);
  gdSettle();
  EXPECT_EQ(gdServiceButton(r), nullptr);
  r.store->buildin.clear();
  // The section reads the hide flag when it is built, so clearing the flag shows "Stop" on a new
  // page and not on the open one.
  auto* again = r.openGeneral();
  static_cast<void>(again);
  ASSERT_NE(gdServiceButton(r), nullptr);
  EXPECT_EQ(gdServiceButton(r)->text(), QStringLiteral("Stop"));
}

TEST(GeneralTabTest, NoServiceSectionInAnOutgoingOnlyBuild) {
  GdRig r;
  r.flags["is_outgoing_only"] = true;
  // A stopped service would normally bring up "Start", so an absent section here is due to the
  // build flag alone. The theme card shows that the rest of the page was built.
  r.stopped->set(true);
  r.openGeneral();
  EXPECT_EQ(gdServiceButton(r), nullptr);
  EXPECT_NE(r.find<QWidget>(QStringLiteral("themeCard")), nullptr);
}

TEST(GeneralTabTest, ThemeRowsShowTheChoiceAndAreInertWhenFixed) {
  GdRig r;
  r.store->local["theme"] = "dark";
  // Fixing the option must keep the stored choice visible: "dark" stays ticked although no row can
  // be pressed.
  r.store->fixed.insert("theme");
  r.openGeneral();
  for (const char* v : {"light", "dark", "system"}) {
    SCOPED_TRACE(v);
    auto* row = dynamic_cast<Radio*>(r.find<QWidget>(QStringLiteral("theme_") + QString::fromLatin1(v)));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->button()->isChecked(), std::string(v) == "dark");
    EXPECT_FALSE(row->button()->isEnabled());
    EXPECT_TRUE(row->label()->property("dimmed").toBool());
    // The click goes to the row and not to its inner radio button, so it also covers the path a
    // press beside the button takes.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, 10));
  }
  gdSettle();
  EXPECT_EQ(r.w.fake->countOf("main_change_theme"), 0u);

  r.store->fixed.clear();
  // The page checks whether the theme is fixed while building its rows, so lifting that needs a
  // new page.
  r.openGeneral();
  auto* light = dynamic_cast<Radio*>(r.find<QWidget>(QStringLiteral("theme_light")));
  ASSERT_NE(light, nullptr);
  QTest::mouseClick(light, Qt::LeftButton, {}, QPoint(60, 10));
  gdSettle();
  EXPECT_EQ(r.store->local["theme"], "light");
  // The count covers the whole life of the rig, so 1 also confirms that the three clicks on the
  // fixed rows added nothing.
  ASSERT_EQ(r.w.fake->countOf("main_change_theme"), 1u);
  // The pick has to reach the live theme mode too, not just the stored text.
  EXPECT_EQ(themeMode(*r.w.ctx).get(), ThemeMode::light);
  // The page was built again and shows the stored choice.
  auto* shown = dynamic_cast<Radio*>(r.find<QWidget>(QStringLiteral("theme_light")));
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->button()->isChecked());
  EXPECT_FALSE(dynamic_cast<Radio*>(r.find<QWidget>(QStringLiteral("theme_dark")))->button()->isChecked());
}

QStringList gdComboTexts(QComboBox* combo) {
  QStringList out;
  for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i));
  return out;
}

TEST(GeneralTabTest, TheLanguageListArrivesLaterAndAPickStoresRebuildsAndTellsTheCore) {
  GdRig r;
  // A code that is not in the list, used below to check which entry is shown for it.
  r.store->local["lang"] = "xx";
  // Holding the answer keeps the page in its waiting state long enough to be inspected.
  r.w.fake->hold("main_get_langs");
  r.openGeneral();
  // Until the list arrives the section is empty.
  EXPECT_EQ(r.find<QComboBox>(QStringLiteral("comboBox")), nullptr);
  r.w.fake->release("main_get_langs");
  gdSettle();
  auto* combo = r.find<QComboBox>(QStringLiteral("comboBox"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(gdComboTexts(combo), (QStringList{QStringLiteral("Default"), QStringLiteral("English"),
                                              QStringLiteral("Deutsch (DE)"), QStringLiteral("Français")}));
  // An unknown stored code shows the default entry.
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_TRUE(combo->isEnabled());
  combo->setCurrentIndex(2);
  // Qt emits activated for a user's pick but not for setCurrentIndex, so the test sends it by
  // hand. Index 2 is "de", after the default entry and "en".
  Q_EMIT combo->activated(2);
  gdSettle();
  EXPECT_EQ(r.store->local["lang"], "de");
  // A pick asks for one reload of the windows and passes the new code to the core.
  EXPECT_EQ(r.reloads, 1);
  ASSERT_EQ(r.w.fake->countOf("main_change_language"), 1u);
  EXPECT_EQ(r.w.fake->callsOf("main_change_language")[0]["lang"], "de");
  // The default entry stores "" in a standard build.
  combo->setCurrentIndex(0);
  Q_EMIT combo->activated(0);
  gdSettle();
  EXPECT_EQ(r.store->local["lang"], "");
}

TEST(GeneralTabTest, TheLanguageEntryOfACustomBuildFixedAndBadLists) {
  {
    SCOPED_TRACE("custom and fixed");
    GdRig r;
    r.flags["is_custom_client"] = true;
    r.store->local["lang"] = "fr";
    r.store->fixed.insert("lang");
    r.openGeneral();
    auto* combo = r.find<QComboBox>(QStringLiteral("comboBox"));
    ASSERT_NE(combo, nullptr);
    // A fixed language is still shown by its name; the box is just disabled.
    EXPECT_EQ(combo->currentText(), QStringLiteral("Français"));
    EXPECT_FALSE(combo->isEnabled());
    auto* box = dynamic_cast<ComboBox*>(r.find<QWidget>(QStringLiteral("languageCombo")));
    ASSERT_NE(box, nullptr);
    // Row 0 of the model is checked directly, because the current text shows "Français" and says
    // nothing about the default entry.
    EXPECT_EQ(box->model().data(box->model().index(0), Qt::DisplayRole).toString(),
              QStringLiteral("Default"));
  }
  // Three ways for the list to be unreadable: no JSON at all, an object in place of an array, and
  // a pair whose name is a number.
  for (const char* bad : {"not json", R"({"en": "English"})", R"([["en", 1]])"}) {
    SCOPED_TRACE(bad);
    GdRig r;
    r.langs = bad;
    // The capture has to start before the page opens, since the list is requested while the page
    // is being built.
    test_support::LogCapture log;
    r.openGeneral();
    auto* section = r.find<QWidget>(QStringLiteral("languageSection"));
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->findChild<QComboBox*>(), nullptr);
    // Exactly one line per bad list: the failure is reported once and the section stays empty.
    EXPECT_EQ(log.count_containing("main_get_langs"), 1u);
  }
}

TEST(WaylandCardTest, ShownOnlyWithATokenAndClearedThroughTheConfirmation) {
  GdRig r;
  r.openGeneral();
  // The card widget exists even without a token, so visibility is checked; the button is not made
  // at all.
  EXPECT_FALSE(r.find<QWidget>(QStringLiteral("waylandCard"))->isVisible());
  EXPECT_EQ(r.find<QPushButton>(QStringLiteral("clearWayland")), nullptr);

  r.token = "token-1";
  // A card reads the token when it builds, so setting one later does not show up on the page that
  // is already open.
  r.openGeneral();
  auto* button = r.find<QPushButton>(QStringLiteral("clearWayland"));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->text(), QStringLiteral("Clear Wayland screen selection"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("clear_Wayland_screen_selection_tip"));

  // "Cancel" closes every dialog and clears nothing.
  QTest::mouseClick(button, Qt::LeftButton);
  gdSettle();
  // One tag means one open dialog, here the confirmation.
  ASSERT_EQ(r.dialogs().tags().size(), 1u);
  auto* text = r.find<QLabel>(QStringLiteral("waylandConfirmText"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("confirm_clear_Wayland_screen_selection_tip"));
  EXPECT_TRUE(test::saveScreenshot(*r.host, QStringLiteral("settings_general_wayland_confirm")));
  QTest::mouseClick(r.find<QPushButton>(QStringLiteral("waylandCancel")), Qt::LeftButton);
  gdSettle();
  EXPECT_TRUE(r.dialogs().tags().empty());
  // The token is unchanged, so "Cancel" sent no clear request to the core.
  EXPECT_EQ(r.token, "token-1");

  // "OK" with a core error: the standard box titled "Error".
  r.clearError = "portal refused";
  QTest::mouseClick(r.find<QPushButton>(QStringLiteral("clearWayland")), Qt::LeftButton);
  gdSettle();
  QTest::mouseClick(r.find<QPushButton>(QStringLiteral("waylandOk")), Qt::LeftButton);
  gdSettle();
  // Still one dialog, but a different one: the confirmation was closed before the error box
  // opened.
  ASSERT_EQ(r.dialogs().tags().size(), 1u);
  EXPECT_TRUE(r.dialogs().tags().front().contains(QStringLiteral("custom-nocancel")));
  EXPECT_TRUE(r.dialogs().tags().front().contains(QStringLiteral("portal refused")));
  EXPECT_TRUE(test::saveScreenshot(*r.host, QStringLiteral("settings_general_wayland_error")));
  // After an error the card is left as it was, so the user can try again.
  EXPECT_NE(r.find<QPushButton>(QStringLiteral("clearWayland")), nullptr);
  r.dialogs().dismissAll();
  gdSettle();

  // "OK" that clears: the card asks again and goes.
  r.clearError.clear();
  QTest::mouseClick(r.find<QPushButton>(QStringLiteral("clearWayland")), Qt::LeftButton);
  gdSettle();
  QTest::mouseClick(r.find<QPushButton>(QStringLiteral("waylandOk")), Qt::LeftButton);
  gdSettle();
  // Success is silent: the confirmation closes and no other box follows.
  EXPECT_TRUE(r.dialogs().tags().empty());
  EXPECT_EQ(r.find<QPushButton>(QStringLiteral("clearWayland")), nullptr);
  EXPECT_FALSE(r.find<QWidget>(QStringLiteral("waylandCard"))->isVisible());
}

// ---- Display ------------------------------------------------------------

DefaultOptionRow* gdRow(GdRig& r, const char* key) {
  // Finds by object name, which each row sets to its option key, and gives null when the widget is
  // missing or of another type.
  return dynamic_cast<DefaultOptionRow*>(r.find<QWidget>(QString::fromLatin1(key)));
}

TEST(DisplayTabTest, TwentyRowsInOrderTickedOnlyByY) {
  GdRig r;
  // Covers the stored forms: "Y" ticks a row, while "N", a lower-case "y" and a key that was not
  // stored leave it clear.
  r.userDefault["view_only"] = "Y";
  r.userDefault["i444"] = "N";
  r.userDefault["disable_audio"] = "y";
  // This option lives in the local store, unlike the ones above, which are user defaults.
  r.store->local["allow-terminal-clipboard-write"] = "Y";
  r.openDisplay();
  auto* card = r.find<QWidget>(QStringLiteral("otherDefaultOptionsCard"));
  ASSERT_NE(card, nullptr);
  // Rows have no meta-object of their own: found as widgets.
  QStringList keys;
  // Children are listed in the order they were added to their parent, so the collected names also
  // check the order of the rows.
  for (auto* w : card->findChildren<QWidget*>()) {
    if (dynamic_cast<DefaultOptionRow*>(w) != nullptr) keys.push_back(w->objectName());
  }
  QStringList expected;
  for (const auto& [label, key] : otherDefaultSettings()) expected.push_back(key);
  EXPECT_EQ(keys.join(QLatin1Char(',')).toStdString(), expected.join(QLatin1Char(',')).toStdString());
  EXPECT_TRUE(gdRow(r, "view_only")->isChecked());
  EXPECT_FALSE(gdRow(r, "i444")->isChecked());
  EXPECT_FALSE(gdRow(r, "disable_audio")->isChecked());
  EXPECT_FALSE(gdRow(r, "zoom-cursor")->isChecked());
  EXPECT_TRUE(gdRow(r, "allow-terminal-clipboard-write")->isChecked());
  // The key names the row, while its text comes from the label, and here the two differ.
  EXPECT_EQ(gdRow(r, "show_monitors_toolbar")->text(), QStringLiteral("show_monitors_tip"));
}

TEST(DisplayTabTest, EachChangeStoresItsFormThenRebuilds) {
  // Both builds are run because they store "off" differently for some keys: "disable_audio"
  // becomes "N" in a custom client and "" otherwise.
  for (bool custom : {false, true}) {
    SCOPED_TRACE(custom ? "custom" : "standard");
    GdRig r;
    r.flags["is_custom_client"] = custom;
    r.userDefault["disable_audio"] = "Y";
    r.userDefault["enable-file-copy-paste"] = "Y";
    r.openDisplay();
    // Kept for its address alone and not dereferenced later. A rebuild allocates the new body
    // before the old one is replaced, so the two addresses differ.
    QWidget* body = r.find<QWidget>(QStringLiteral("displayBody"));
    QTest::mouseClick(gdRow(r, "disable_audio"), Qt::LeftButton, {}, QPoint(8, 8));
    // Shown as stored until the store answers.
    EXPECT_TRUE(gdRow(r, "disable_audio")->isChecked());
    // Settling runs the write and the rebuild after it; from here on, rows have to be looked up
    // again.
    gdSettle();
    EXPECT_EQ(r.userDefault["disable_audio"], custom ? "N" : "");
    EXPECT_NE(r.find<QWidget>(QStringLiteral("displayBody")), body);
    EXPECT_FALSE(gdRow(r, "disable_audio")->isChecked());
    // A tap at the row's far end clears "Enable file copy and paste" to "N".
    DefaultOptionRow* copy = gdRow(r, "enable-file-copy-paste");
    // Five pixels from the right edge, far from the box and the text: this works because the row
    // accepts clicks over its whole rectangle.
    QTest::mouseClick(copy, Qt::LeftButton, {}, QPoint(copy->width() - 5, copy->height() / 2));
    gdSettle();
    EXPECT_EQ(r.userDefault["enable-file-copy-paste"], "N");
    QTest::mouseClick(gdRow(r, "privacy_mode"), Qt::LeftButton, {}, QPoint(8, 8));
    gdSettle();
    EXPECT_EQ(r.userDefault["privacy_mode"], "Y");
    EXPECT_TRUE(gdRow(r, "privacy_mode")->isChecked());
    // The terminal clipboard row writes the local store.
    QTest::mouseClick(gdRow(r, "allow-terminal-clipboard-write"), Qt::LeftButton);
    gdSettle();
    EXPECT_EQ(r.store->local["allow-terminal-clipboard-write"], "Y");
    QTest::mouseClick(gdRow(r, "allow-terminal-clipboard-write"), Qt::LeftButton);
    gdSettle();
    EXPECT_EQ(r.store->local["allow-terminal-clipboard-write"], "N");
    // Uses count, since indexing the map would insert the very key that must be absent.
    EXPECT_EQ(r.userDefault.count("allow-terminal-clipboard-write"), 0u);
  }
}

TEST(DisplayTabTest, FixedRowsAndTheTerminalRowWithDisabledSettingsAreInertAndUndimmed) {
  GdRig r;
  // Two separate reasons for a read-only row: the first option is fixed, the terminal row is
  // locked by the disabled settings.
  r.store->fixed.insert("i444");
  r.userDefault["i444"] = "Y";
  r.flags["is_disable_settings"] = true;
  r.openDisplay();
  for (const char* key : {"i444", "allow-terminal-clipboard-write"}) {
    SCOPED_TRACE(key);
    DefaultOptionRow* row = gdRow(r, key);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->readOnly());
    EXPECT_FALSE(row->isEnabled());
    // One click in the middle and one at the far end, to cover both the usual target and the
    // widened hit area.
    QTest::mouseClick(row, Qt::LeftButton);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 5, row->height() / 2));
  }
  gdSettle();
  // Both setters are checked because the two rows write to different stores.
  EXPECT_EQ(r.w.fake->countOf("main_set_user_default_option"), 0u);
  EXPECT_EQ(r.w.fake->countOf("main_set_local_option"), 0u);
  EXPECT_TRUE(gdRow(r, "i444")->isChecked());
  // The other rows stay changeable.
  EXPECT_TRUE(gdRow(r, "view_only")->isEnabled());
}

TEST(DisplayTabTest, AReadOnlyRowsLabelIsDrawnAsAnEnabledOnes) {
  GdRig r;
  const QString label = QStringLiteral("Mute");
  const QString key = QStringLiteral("disable_audio");
  // The two rows differ in the read-only flag alone, so a difference in the text area could come
  // from nothing else.
  DefaultOptionRow live(*r.w.ctx, label, key, true, false, [](bool) {});
  DefaultOptionRow fixed(*r.w.ctx, label, key, true, true, {});
  QCheckBox dimmed(label);
  dimmed.setChecked(true);
  dimmed.setEnabled(false);
  const QSize size(300, 24);
  // Equal sizes are needed for the images to be compared pixel by pixel.
  for (QWidget* w : std::initializer_list<QWidget*>{&live, &fixed, &dimmed}) w->resize(size);
  // The text, right of the box.
  const QRect text(32, 0, size.width() - 32, size.height());
  const QImage liveText = live.grab().toImage().copy(text);
  // Two blank images would be equal as well, so the text must first be shown to be there.
  EXPECT_TRUE(test::imageShowsSomething(liveText));
  EXPECT_EQ(fixed.grab().toImage().copy(text), liveText);
  // A disabled check box would draw it dimmed.
  EXPECT_NE(dimmed.grab().toImage().copy(text), liveText);
}

// ---- Pictures -------------------------------------------------------------

TEST(GeneralDisplayPicturesTest, BothTabsInBothThemes) {
  GdRig r;
  // The token brings up the Wayland card and the stopped flag the "Start" button, so the pictures
  // hold all sections of the tab.
  r.token = "token-1";
  r.stopped->set(true);
  r.store->local["lang"] = "de";
  r.userDefault["show_remote_cursor"] = "Y";
  r.userDefault["follow_remote_cursor"] = "Y";
  // Puts one read-only row among the changeable ones in the picture.
  r.store->fixed.insert("zoom-cursor");
  for (bool dark : {false, true}) {
    // The stored value decides which theme row is ticked, the live mode which colours are drawn;
    // both are set so that they agree.
    r.store->local["theme"] = dark ? "dark" : "light";
    themeMode(*r.w.ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
    const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
    r.openGeneral();
    ASSERT_NE(r.find<QPushButton>(QStringLiteral("clearWayland")), nullptr);
    EXPECT_TRUE(test::saveScreenshot(*r.host, QStringLiteral("settings_general_") + mode));
    r.openDisplay();
    EXPECT_TRUE(test::saveScreenshot(*r.host, QStringLiteral("settings_display_") + mode));
  }
}

}  // namespace
}  // namespace ui::settings

// ---- Over the stand-in core ------------------------------------------------

namespace ui::settings {
namespace {

TEST(GeneralDisplayStandInTest, TheEveryTabScenarioListsItsLanguagesAndClearsItsToken) {
  test::StandInSettings s("settings_all.jsonl", QSize(760, 820));
  auto& ctx = s.ctx;
  auto& overlay = s.overlay;
  const auto settleAll = [&s] { s.settleAll(); };
  // Without hooks the page falls back to actions that just write a log line.
  overlay->setContent(new General(*ctx, {}));
  settleAll();
  auto* combo = overlay->findChild<QComboBox*>(QStringLiteral("comboBox"));
  ASSERT_NE(combo, nullptr);
  // The scenario repeats "de": it keeps its place and its last name.
  EXPECT_EQ(gdComboTexts(combo), (QStringList{QStringLiteral("Default"), QStringLiteral("English"),
                                              QStringLiteral("Deutsch (Deutschland)"),
                                              QStringLiteral("Français"), QStringLiteral("Türkçe")}));
  auto* clear = overlay->findChild<QPushButton*>(QStringLiteral("clearWayland"));
  ASSERT_NE(clear, nullptr);
  QTest::mouseClick(clear, Qt::LeftButton);
  settleAll();
  auto* ok = overlay->findChild<QPushButton*>(QStringLiteral("waylandOk"));
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  settleAll();
  // The button is gone because the card read the token again after the clear and got an empty one.
  EXPECT_EQ(overlay->findChild<QPushButton*>(QStringLiteral("clearWayland")), nullptr);
  // Display over the stand-in's user defaults: a change reads back.
  overlay->setContent(new Display(*ctx));
  settleAll();
  auto* mute = dynamic_cast<DefaultOptionRow*>(overlay->findChild<QWidget*>(QStringLiteral("disable_audio")));
  ASSERT_NE(mute, nullptr);
  // Unticked at the start, so the tick found at the end must come from the click.
  EXPECT_FALSE(mute->isChecked());
  QTest::mouseClick(mute, Qt::LeftButton);
  settleAll();
  // The rebuild after the write replaced the clicked row, so the old pointer must not be used.
  mute = dynamic_cast<DefaultOptionRow*>(overlay->findChild<QWidget*>(QStringLiteral("disable_audio")));
  ASSERT_NE(mute, nullptr);
  EXPECT_TRUE(mute->isChecked());
}

}  // namespace
}  // namespace ui::settings
