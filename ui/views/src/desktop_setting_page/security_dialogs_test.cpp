// The Security tab's dialogs offscreen over the fake core and virtual time:
// the whitelists (fixed too), the number rows, change ID, two-factor
// set-up, the bot token, the confirmation and the trusted devices; each
// pictured light and dark.
#include "ui/views/desktop_setting_page/security_dialogs.hpp"
#include "ui/views/desktop_setting_page/security_rows.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/security_settings.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/theme_style.hpp"

namespace ui::settings {
namespace {

using bridge::FakeJson;

// Fixture shared by the tests: it builds a window context over a scripted fake core, puts an
// OverlayHost on screen and registers the FFI whose dialog manager tracks the open dialogs. A test
// scripts core answers first, opens a dialog through the context or the manager, calls settle() so
// that queued work runs, and then finds widgets by object name. What reached the core is read back
// from the fake's call record. Time moves only when a test advances the virtual clock.
class SecurityDialogsTest : public ::testing::Test {
 protected:
  SecurityDialogsTest() {
    // Translation echoes the key it was given, so the texts expected below are keys such as
    // "whitelist_tip" and depend on no language table.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 640);
    host->show();
    // Qt reports a focus widget only inside the active window; without this the focusWidget()
    // checks would fail offscreen.
    QApplication::setActiveWindow(host.get());
    ffi = std::make_shared<FFI>(*w.ctx);
    // The context and mgr() share this one object, which is why a dialog opened through *w.ctx
    // shows up in isOpen().
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
  }
  ~SecurityDialogsTest() override {
    // Runs while host, ffi and w still exist, because members are destroyed only after this body.
    // Dialogs a test left open are thus torn down with their manager and context alive.
    mgr().dismissAll();
    settle();
  }
  OverlayDialogManager& mgr() { return ffi->dialogManager(); }
  // Flushes pending deleteLater() calls before searching, so a dialog that has just closed is not
  // found by mistake. A pointer obtained earlier may therefore be dead after this call. Hidden
  // widgets are found too, and nullptr means no match.
  template <class W>
  W* find(const char* name) const {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return host->findChild<W*>(QString::fromLatin1(name));
  }
  // The order matters: drained work may itself call deleteLater(), and those deletions need the
  // explicit send because no event loop is running to deliver them.
  void settle() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Asks the manager's tags, not the widgets, so a dialog counts as closed once its tag is gone,
  // even if its widgets still await deletion.
  bool isOpen() const { return !ffi->dialogManager().tags().empty(); }
  // The ASSERT leaves only this helper when the button is missing; the calling test records the
  // failure and carries on with its next line.
  void click(const char* button) {
    auto* b = find<QPushButton>(button);
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
    settle();
  }
  // A missing label and a hidden one both give a null string, which compares equal to QString().
  // Use find() where the difference matters.
  QString shown(const char* label) const {
    auto* l = find<QLabel>(label);
    return l != nullptr && l->isVisible() ? l->text() : QString();
  }
  // The light picture uses whatever palette the host has now, so a test that changed it must
  // restore it first. The default palette is put back at the end for the checks that follow.
  void pictures(const char* name) {
    EXPECT_TRUE(test::saveScreenshot(*host, QString::fromLatin1(name) + QStringLiteral("_light")));
    host->setPalette(test::screenshotPalette(true));
    EXPECT_TRUE(test::saveScreenshot(*host, QString::fromLatin1(name) + QStringLiteral("_dark")));
    host->setPalette(QPalette());
  }
  // Lists writes as "key=value" in call order. The record spans the whole test and is not cleared
  // between dialogs, so comparing the full vector also proves that no other write happened.
  std::vector<std::string> setOptions() const {
    std::vector<std::string> out;
    for (const FakeJson& a : w.fake->callsOf("main_set_option")) {
      out.push_back(a["key"].get<std::string>() + "=" + a["value"].get<std::string>());
    }
    return out;
  }

  // Declared first so that it is built first and destroyed last: host and ffi are both constructed
  // from its context.
  test::TestWindow w{bridge::DesktopType::main};
  std::unique_ptr<OverlayHost> host;
  std::shared_ptr<FFI> ffi;
};

TEST_F(SecurityDialogsTest, IpWhitelistShowsTheStoredListRefusesABadEntryAndStoresAGoodOne) {
  // The answer has to be queued before the dialog asks. The core stores a comma-separated list,
  // while the box shows one entry per line.
  w.fake->push("main_get_option", FakeJson("10.0.0.1,::1"));
  int refreshed = 0;
  changeWhiteList(*w.ctx, [&refreshed] { ++refreshed; });
  settle();
  auto* field = find<QPlainTextEdit>("whitelistField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("10.0.0.1\n::1"));
  EXPECT_TRUE(field->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(find<QLabel>("dialogTitle")->text(), QStringLiteral("IP Whitelisting"));
  // Enter starts a new line; it submits nothing.
  QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Return);
  // An IPv4 prefix ends at 32, so /33 is the bad entry. The two good lines above it must not be
  // stored on their own.
  QTest::keyClicks(field, QStringLiteral("1.2.3.4/33"));
  settle();
  EXPECT_TRUE(setOptions().empty());
  click("whitelistOk");
  // The message names the offending entry, and the dialog stays open with the text in place for
  // correction.
  EXPECT_EQ(shown("whitelistError"), QStringLiteral("Invalid IP 1.2.3.4/33"));
  EXPECT_TRUE(isOpen());
  pictures("security_ip_whitelist");

  field->setPlainText(QStringLiteral("1.2.3.4; 5.6.7.8"));
  click("whitelistOk");
  // Exactly one write in the record also shows that the refused attempt above stored nothing;
  // likewise the single refresh came from the good save.
  EXPECT_EQ(setOptions(), std::vector<std::string>{"whitelist=1.2.3.4,5.6.7.8"});
  EXPECT_EQ(refreshed, 1);
  EXPECT_FALSE(isOpen());

  // Clear stores the empty list at once.
  w.fake->push("main_get_option", FakeJson("1.2.3.4"));
  changeWhiteList(*w.ctx, [&refreshed] { ++refreshed; });
  settle();
  click("whitelistClear");
  // back() is needed because the record still holds the earlier save at index 0.
  EXPECT_EQ(setOptions().back(), "whitelist=");
  EXPECT_EQ(refreshed, 2);
  EXPECT_FALSE(isOpen());
}

TEST_F(SecurityDialogsTest, FixedIdWhitelistOpensDisabledWithCancelOnly) {
  w.fake->push("main_get_option", FakeJson("123,45*"));
  w.fake->setHandler("main_is_option_fixed",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  changeIdWhiteList(*w.ctx, {});
  settle();
  auto* field = find<QPlainTextEdit>("whitelistField");
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(field->isEnabled());
  EXPECT_EQ(field->toPlainText(), QStringLiteral("123\n45*"));
  EXPECT_EQ(find<QPushButton>("whitelistOk"), nullptr);
  EXPECT_EQ(find<QPushButton>("whitelistClear"), nullptr);
  EXPECT_NE(find<QPushButton>("whitelistCancel"), nullptr);
  EXPECT_EQ(find<QLabel>("dialogTitle")->text(), QStringLiteral("ID whitelisting"));
  pictures("security_id_whitelist_fixed");
  // Escape is sent to the disabled box and still closes the dialog, so a fixed list can be left
  // from the keyboard as well.
  QTest::keyClick(field, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(isOpen());
  EXPECT_TRUE(setOptions().empty());
}

TEST_F(SecurityDialogsTest, NumberRowRefusesBadTextAndAppliesAfterAnEdit) {
  w.fake->push("main_get_option_sync", FakeJson("21118"));
  auto row = std::make_shared<NumberRow>(*w.ctx, QStringLiteral("direct-access-port"));
  // This widget has no parent and is not inside host, so the test owns it and searches it directly
  // instead of through find().
  std::unique_ptr<QWidget> box(numberRowField(*w.ctx, row, true, QStringLiteral("21118")));
  box->show();
  auto* field = box->findChild<QLineEdit*>(QStringLiteral("numberField"));
  auto* apply = box->findChild<QPushButton*>(QStringLiteral("numberApply"));
  ASSERT_NE(field, nullptr);
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("21118"));
  EXPECT_FALSE(apply->isEnabled());
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("65536"));
  // The limit is enforced per keystroke: "6553" is accepted, and the final 6 would make 65536, one
  // above the highest port 65535, so it is dropped.
  EXPECT_EQ(field->text(), QStringLiteral("6553"));
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("01"));
  // A leading zero cannot be extended: "0" is taken, the following "1" is refused.
  EXPECT_EQ(field->text(), QStringLiteral("0"));
  EXPECT_TRUE(apply->isEnabled());
  // An emptied field is a legal value. Apply stays usable and writes the key with nothing after
  // the equals sign, then disables itself until the next edit.
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(field->text(), QString());
  QTest::mouseClick(apply, Qt::LeftButton);
  settle();
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_EQ(setOptions(), std::vector<std::string>{"direct-access-port="});

  // Disabled by the tab's lock: no edit, no Apply.
  std::unique_ptr<QWidget> locked(numberRowField(*w.ctx, row, false, QStringLiteral("10")));
  EXPECT_FALSE(locked->findChild<QLineEdit*>(QStringLiteral("numberField"))->isEnabled());
  EXPECT_FALSE(locked->findChild<QPushButton*>(QStringLiteral("numberApply"))->isEnabled());
}

TEST_F(SecurityDialogsTest, ChangeIdDialogFollowsTypingAndClosesWhenTheJobEnds) {
  changeIdDialog(*w.ctx);
  settle();
  auto* field = find<QLineEdit>("changeIdField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), field);
  // The chips come in the order of the rules in the message below: first letter, length, allowed
  // characters. The indexes used later rely on that.
  const auto chips = find<QWidget>("changeIdRules")->findChildren<QLabel*>(QStringLiteral("changeIdRule"));
  ASSERT_EQ(chips.size(), 3);
  // With no text all three rules count as unmet, even the one about allowed characters.
  for (QLabel* chip : chips) EXPECT_FALSE(chip->property("met").toBool());
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(shown("changeIdMessage"),
            QStringLiteral("Prompt:  starts with a letter, length 6 to 16, allowed characters"));
  // The leading space is typed on purpose. It stays in the field but is ignored by the counter and
  // the rules: five letters give 5/16, the first letter and characters pass, and only the minimum
  // length of 6 fails. Typing also clears the earlier message.
  QTest::keyClicks(field, QStringLiteral(" abcde"));
  EXPECT_EQ(shown("changeIdMessage"), QString());
  EXPECT_EQ(find<QLabel>("changeIdCounter")->text(), QStringLiteral("5/16"));
  EXPECT_TRUE(chips[0]->property("met").toBool());
  EXPECT_FALSE(chips[1]->property("met").toBool());
  EXPECT_TRUE(chips[2]->property("met").toBool());
  pictures("security_change_id");
  QTest::keyClicks(field, QStringLiteral("fghijklmnopqrstu"));
  // The field's cap does count the space: one space plus "abcdefghijklmno" makes 16, so the rest
  // of the typed letters are cut off.
  EXPECT_EQ(field->text().size(), 16);

  // Two poll answers: the first keeps the job running, so the progress bar can be seen after the
  // click; the second, read 100 ms of virtual time later, ends it.
  w.fake->push("main_get_async_status", FakeJson(" "));
  w.fake->push("main_get_async_status", FakeJson(""));
  click("changeIdOk");
  EXPECT_TRUE(find<QProgressBar>("changeIdProgress")->isVisible());
  w.clock->advance(100);
  settle();
  // The space is trimmed before sending, which leaves 15 of the field's 16 characters.
  EXPECT_EQ(w.fake->callsOf("main_change_id").at(0)["newId"], "abcdefghijklmno");
  EXPECT_FALSE(isOpen());
}

TEST_F(SecurityDialogsTest, ClosingTheChangeIdDialogStopsThePoll) {
  // A handler answers every poll with "still running", so the job never ends by itself and only
  // closing the dialog can stop the reads.
  w.fake->setHandler("main_get_async_status",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(" "); });
  changeIdDialog(*w.ctx);
  settle();
  QTest::keyClicks(find<QLineEdit>("changeIdField"), QStringLiteral("abcdef"));
  click("changeIdOk");
  w.clock->advance(100);
  settle();
  const std::size_t reads = w.fake->countOf("main_get_async_status");
  // One read comes right after OK and one after the first 100 ms step.
  EXPECT_EQ(reads, 2u);
  click("changeIdCancel");
  EXPECT_FALSE(isOpen());
  // Separate steps with settle() between them give a surviving poll five chances to read the
  // status and arm itself again; a changed count would expose it.
  for (int i = 0; i < 5; ++i) {
    w.clock->advance(100);
    settle();
  }
  EXPECT_EQ(w.fake->countOf("main_get_async_status"), reads);
}

TEST_F(SecurityDialogsTest, EnablingTwoFactorShowsTheCodeAndVerifiesTheSixthDigit) {
  w.fake->push("main_generate2fa", FakeJson("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&issuer=y"));
  int changed = 0;
  change2fa(*w.ctx, [&changed] { ++changed; });
  settle();
  auto* qr = find<QLabel>("twoFactorQr");
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(qr->pixmap().size(), QSize(160, 160));
  // The text beside the picture is the secret parameter alone, taken out of the URL the core
  // generated, for typing into an app by hand.
  EXPECT_EQ(find<QLabel>("twoFactorSecret")->text(), QStringLiteral("JBFHX9CSUMMI2IFV"));
  auto* ok = find<QPushButton>("twoFactorOk");
  EXPECT_FALSE(ok->isEnabled());
  auto* code = find<QWidget>("dialog2FaField")->findChild<QLineEdit*>();
  ASSERT_NE(code, nullptr);
  // Queued before typing, because the sixth digit sends the code without any click on OK. This
  // first answer refuses it.
  w.fake->push("main_verify2fa", FakeJson(false));
  QTest::keyClicks(code, QStringLiteral("123456"));
  settle();
  EXPECT_EQ(w.fake->countOf("main_verify2fa"), 1u);
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_TRUE(isOpen());
  EXPECT_NE(find<QWidget>("enable2faDialog")->findChildren<QLabel*>().size(), 0);
  bool wrongShown = false;
  // The error is searched by text among the field's labels, and only a visible one counts.
  for (QLabel* l : find<QWidget>("dialog2FaField")->findChildren<QLabel*>()) {
    if (l->isVisible() && l->text() == QStringLiteral("wrong-2fa-code")) wrongShown = true;
  }
  EXPECT_TRUE(wrongShown);
  pictures("security_enable_2fa");
  // Enter does nothing; OK sends again.
  QTest::keyClick(code, Qt::Key_Return);
  settle();
  EXPECT_EQ(w.fake->countOf("main_verify2fa"), 1u);
  w.fake->push("main_verify2fa", FakeJson(true));
  click("twoFactorOk");
  // One call in total: the refused code did not report a change, the accepted one did.
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(isOpen());
}

TEST_F(SecurityDialogsTest, TurningTwoFactorOffNeedsNoDialog) {
  // A valid two-factor set-up makes change2fa() take the switch-off path, which itself asks
  // nothing.
  w.fake->push("main_has_valid_2fa_sync", FakeJson(true));
  // The fake's handler and the callback write to the same list, so it proves that the trusted
  // devices are cleared before the caller is told to refresh.
  std::vector<std::string> order;
  w.fake->setHandler("main_clear_trusted_devices", [&order](const FakeJson&) -> bridge::FakeAnswer {
    order.push_back("clear");
    return FakeJson(nullptr);
  });
  change2fa(*w.ctx, [&order] { order.push_back("callback"); });
  settle();
  EXPECT_FALSE(isOpen());
  EXPECT_EQ(setOptions(), std::vector<std::string>{"2fa="});
  EXPECT_EQ(order, (std::vector<std::string>{"clear", "callback"}));
}

TEST_F(SecurityDialogsTest, ConfirmationRunsItsActionAfterClosing) {
  // Starts as true so that the check below passes only if the action really ran and saw no open
  // dialog. Closing first means an action can open a dialog of its own.
  bool openAtConfirm = true;
  int confirmed = 0;
  commonConfirmDialog(mgr(), QStringLiteral("cancel-2fa-confirm-tip"), [&] {
    ++confirmed;
    openAtConfirm = isOpen();
  });
  settle();
  EXPECT_EQ(find<QLabel>("confirmText")->text(), QStringLiteral("cancel-2fa-confirm-tip"));
  pictures("security_confirm");
  QTest::keyClick(find<QWidget>("confirmOk"), Qt::Key_Return);
  settle();
  EXPECT_EQ(confirmed, 1);
  EXPECT_FALSE(openAtConfirm);
  commonConfirmDialog(mgr(), QStringLiteral("x"), [&] { ++confirmed; });
  settle();
  QTest::keyClick(find<QWidget>("confirmOk"), Qt::Key_Escape);
  settle();
  // Escape on the focused OK button closes without confirming, so the count stays at 1 from the
  // first dialog.
  EXPECT_EQ(confirmed, 1);
  EXPECT_FALSE(isOpen());
}

TEST_F(SecurityDialogsTest, BotTokenIsHiddenRefusalsShowInRedAndClosingEmptiesTheBox) {
  int changed = 0;
  changeBot(*w.ctx, [&changed] { ++changed; });
  settle();
  auto* token = find<QLineEdit>("botToken");
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), token);
  EXPECT_EQ(token->echoMode(), QLineEdit::Password);
  // The masking character comes from the style, so the hint is asked with an option filled from
  // this very field; U+2022 is the bullet.
  QStyleOptionFrame opt;
  opt.initFrom(token);
  EXPECT_EQ(token->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &opt, token), 0x2022);
  click("botOk");
  // OK on an empty box sends nothing to the core.
  EXPECT_EQ(w.fake->countOf("main_verify_bot"), 0u);

  QTest::keyClicks(token, QStringLiteral("123:secret"));
  // Holding the answer freezes the dialog in its busy state, with the progress bar in place of OK,
  // until release() lets the reply through.
  w.fake->hold("main_verify_bot");
  w.fake->push("main_verify_bot", FakeJson("Bad token 123:secret"));
  click("botOk");
  EXPECT_FALSE(find<QPushButton>("botOk")->isVisible());
  EXPECT_TRUE(find<QProgressBar>("botBusy")->isVisible());
  w.fake->release("main_verify_bot");
  settle();
  // The core's reply repeats the token, and the dialog masks that part before showing it.
  EXPECT_EQ(shown("botError"), QStringLiteral("Bad token ***"));
  // The theme's error red, and the box's colours, follow a dark palette.
  const auto errorRed = [](ThemeMode m) { return themePalette(m).color(QPalette::BrightText); };
  EXPECT_EQ(find<QLabel>("botError")->palette().color(QPalette::WindowText), errorRed(ThemeMode::light));
  // The palette changes under an open dialog: the error label and the box must recolour without
  // being rebuilt.
  host->setPalette(test::screenshotPalette(true));
  EXPECT_EQ(find<QLabel>("botError")->palette().color(QPalette::WindowText), errorRed(ThemeMode::dark));
  EXPECT_EQ(token->palette().color(QPalette::Base), test::screenshotPalette(true).color(QPalette::Base));
  // Restored before pictures(), which takes its light shot with the current palette.
  host->setPalette(QPalette());
  EXPECT_EQ(token->text(), QStringLiteral("123:secret"));
  pictures("security_bot_token");

  // Becomes null if the field is deleted, so the checks after closing cannot read a dead widget.
  QPointer<QLineEdit> tokenView(token);
  QTest::keyClick(token, Qt::Key_Escape);
  // Only drain() here: settle() and find() would also carry out the deferred deletion, and the
  // field would be gone before its text could be read. The text must be emptied at closing, not
  // merely vanish with the widget.
  test::drain();
  ASSERT_FALSE(tokenView.isNull());
  EXPECT_EQ(tokenView->text(), QString());
  settle();
  EXPECT_FALSE(isOpen());
  EXPECT_EQ(changed, 0);
}

// Builds one device as the core's JSON: hwid is an array holding a single byte value, time is in
// milliseconds. The id is pasted in unescaped, so it must contain no quotes or backslashes.
std::string device(int hwid, int64_t time, const char* id) {
  return R"({"hwid":[)" + std::to_string(hwid) + R"(],"time":)" + std::to_string(time) + R"(,"id":")" + id +
         R"(","name":"user)" + id + R"(","platform":"Mac OS"})";
}

TEST_F(SecurityDialogsTest, TrustedDevicesTableSelectsAndDeletesAfterConfirmation) {
  // Ages are measured from the virtual wall clock, so the days left come out exact on any run.
  const int64_t now = w.clock->wallMs();
  const int64_t day = 86'400'000;
  w.fake->push("main_get_trusted_devices",
               FakeJson("[" + device(1, now - 10 * day, "111") + "," + device(2, now - day, "222") + "," +
                        device(3, now - 89 * day, "333") + "]"));
  manageTrustedDeviceDialog(*w.ctx);
  settle();
  auto* all = find<QCheckBox>("trustedSelectAll");
  ASSERT_NE(all, nullptr);
  // Looks the table up anew on each call, so the same helper can read it again after the deletion.
  auto cells = [this] {
    QStringList out;
    for (QLabel* l :
         find<QWidget>("trustedDevicesTable")->findChildren<QLabel*>(QStringLiteral("trustedCell"))) {
      out << l->text();
    }
    return out;
  };
  // Four cells a row: platform, id, name, days left. The rows run newest first although the input
  // did not, and the last cell is 90 minus the age: 1 day old gives 89, 10 gives 80, 89 gives 1.
  EXPECT_EQ(cells(), (QStringList{QStringLiteral("Mac OS"), QStringLiteral("222"), QStringLiteral("user222"),
                                  QStringLiteral("89"), QStringLiteral("Mac OS"), QStringLiteral("111"),
                                  QStringLiteral("user111"), QStringLiteral("80"), QStringLiteral("Mac OS"),
                                  QStringLiteral("333"), QStringLiteral("user333"), QStringLiteral("1")}));
  EXPECT_FALSE(find<QPushButton>("trustedDelete")->isEnabled());
  QTest::mouseClick(all, Qt::LeftButton);
  settle();
  EXPECT_TRUE(find<QCheckBox>("trustedSelectAll")->isChecked());
  EXPECT_TRUE(find<QPushButton>("trustedDelete")->isEnabled());
  auto rows = find<QWidget>("trustedDevicesTable")->findChildren<QCheckBox*>(QStringLiteral("trustedRow"));
  ASSERT_EQ(rows.size(), 3);
  // Row 1 in display order is device 111 with hwid 1. Unticking it leaves 222 and 333 selected and
  // also clears the select-all box.
  QTest::mouseClick(rows[1], Qt::LeftButton);
  settle();
  EXPECT_FALSE(find<QCheckBox>("trustedSelectAll")->isChecked());
  pictures("security_trusted_devices");

  click("trustedDelete");
  EXPECT_EQ(find<QLabel>("confirmText")->text(), QStringLiteral("Confirm Delete?"));
  click("confirmOk");
  ASSERT_EQ(w.fake->countOf("main_remove_trusted_devices"), 1u);
  // One hwid array per selected device. Only the row of 111 remains, hence the four cells, and
  // with no selection left Delete is disabled again.
  EXPECT_EQ(w.fake->callsOf("main_remove_trusted_devices")[0]["json"], "[[2],[3]]");
  EXPECT_EQ(cells().size(), 4);
  EXPECT_FALSE(find<QPushButton>("trustedDelete")->isEnabled());
  click("trustedClose");
  EXPECT_FALSE(isOpen());
}

// Long names and platforms do not widen the table past its dialog: the
// cells are cut with an ellipsis and carry the whole text as a tooltip.
TEST_F(SecurityDialogsTest, TrustedDevicesTableFitsItsDialog) {
  const int64_t now = w.clock->wallMs();
  const std::string name(120, 'n');
  const std::string platform(80, 'p');
  w.fake->push("main_get_trusted_devices",
               FakeJson(R"([{"hwid":[1],"time":)" + std::to_string(now) + R"(,"id":")" + std::string(40, '9') +
                        R"(","name":")" + name + R"(","platform":")" + platform + R"("}])"));
  manageTrustedDeviceDialog(*w.ctx);
  settle();
  auto* table = find<QWidget>("trustedDevicesTable");
  ASSERT_NE(table, nullptr);
  EXPECT_LE(table->width(), 500);
  for (QLabel* cell : table->findChildren<QLabel*>()) {
    SCOPED_TRACE(cell->text().toStdString());
    // geometry() is relative to a label's direct parent, so this comparison assumes the labels sit
    // directly in the table.
    EXPECT_TRUE(table->rect().contains(cell->geometry())) << cell->geometry().right() << " > " << table->width();
  }
  QLabel* nameCell = nullptr;
  for (QLabel* cell : table->findChildren<QLabel*>(QStringLiteral("trustedCell")))
    if (cell->text() == QString::fromStdString(name)) nameCell = cell;
  ASSERT_NE(nameCell, nullptr);
  // The cell was matched by its full 120 characters, so shortening affects only what is painted;
  // text() and the tooltip keep the whole name.
  EXPECT_EQ(nameCell->toolTip(), QString::fromStdString(name));
  EXPECT_TRUE(find<QWidget>("trustedClose")->isVisibleTo(host.get()));
  pictures("security_trusted_devices_long");
}

TEST_F(SecurityDialogsTest, WhitelistRowsFollowTheStoredListAndOpenTheirDialogs) {
  QString stored;
  // The handlers share one stored string, so a save in the dialog is what the next read returns.
  // The row reads through the sync call, the dialog through the other.
  w.fake->setHandler("main_get_option_sync", [&stored](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson(a["key"] == "whitelist" ? stored.toStdString() : std::string());
  });
  w.fake->setHandler("main_get_option", [&stored](const FakeJson&) -> bridge::FakeAnswer {
    return FakeJson(stored.toStdString());
  });
  w.fake->setHandler("main_set_option", [&stored](const FakeJson& a) -> bridge::FakeAnswer {
    if (a["key"] == "whitelist") stored = QString::fromStdString(a["value"].get<std::string>());
    return FakeJson(nullptr);
  });
  std::unique_ptr<QWidget> row(whitelist(*w.ctx, true));
  // A known size makes the point (300, 15) clicked below fall inside the row, at half its height.
  row->resize(400, 30);
  row->show();
  auto* box = row->findChild<QCheckBox*>(QStringLiteral("whitelistBox"));
  auto* warning = row->findChild<QLabel*>(QStringLiteral("whitelistWarning"));
  EXPECT_EQ(row->toolTip(), QStringLiteral("whitelist_tip"));
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(warning->isVisible());
  // Ticking the box opens the dialog; the box waits for the stored list.
  QTest::mouseClick(box, Qt::LeftButton);
  settle();
  EXPECT_FALSE(box->isChecked());
  ASSERT_NE(find<QPlainTextEdit>("whitelistField"), nullptr);
  find<QPlainTextEdit>("whitelistField")->setPlainText(QStringLiteral("10.0.0.0/8"));
  click("whitelistOk");
  // The same box is now ticked: the row read the list again after the save, without being rebuilt.
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(warning->isVisible());
  // A click on the row opens it again; Clear empties the list.
  QTest::mouseClick(row.get(), Qt::LeftButton, {}, QPoint(300, 15));
  settle();
  EXPECT_EQ(find<QPlainTextEdit>("whitelistField")->toPlainText(), QStringLiteral("10.0.0.0/8"));
  click("whitelistClear");
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(warning->isVisible());

  // Locked: the box is inert and the row opens nothing.
  std::unique_ptr<QWidget> locked(idWhitelist(*w.ctx, false));
  locked->resize(400, 30);
  locked->show();
  EXPECT_FALSE(locked->findChild<QCheckBox*>(QStringLiteral("whitelistBox"))->isEnabled());
  EXPECT_FALSE(locked->findChild<QLabel*>(QStringLiteral("rowText"))->isEnabled());
  QTest::mouseClick(locked.get(), Qt::LeftButton, {}, QPoint(300, 15));
  settle();
  EXPECT_FALSE(isOpen());

  // Fixed: the box is disabled, yet the row opens the dialog.
  w.fake->setHandler("main_is_option_fixed",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  std::unique_ptr<QWidget> fixed(idWhitelist(*w.ctx, true));
  fixed->resize(400, 30);
  fixed->show();
  // Unlike the locked row, a fixed one stays clickable so that the list can still be viewed, in a
  // field that takes no edits.
  EXPECT_FALSE(fixed->findChild<QCheckBox*>(QStringLiteral("whitelistBox"))->isEnabled());
  QTest::mouseClick(fixed.get(), Qt::LeftButton, {}, QPoint(300, 15));
  settle();
  EXPECT_TRUE(isOpen());
  EXPECT_FALSE(find<QPlainTextEdit>("whitelistField")->isEnabled());
}

TEST_F(SecurityDialogsTest, OpeningAndClosingEveryDialogLeavesNothingBehind) {
  // Baselines for objects under host and for pending timers. Over 200 rounds even one object left
  // per round would add 200 to the final count.
  const auto before = host->findChildren<QObject*>().size();
  const std::size_t timers = w.clock->pending();
  for (int i = 0; i < 200; ++i) {
    showWhitelistDialog(
        mgr(), std::make_shared<WhitelistForm>(*w.ctx, WhitelistKind::ip, QStringLiteral("a"), false), {});
    showChangeIdDialog(mgr());
    showBotTokenDialog(mgr(), {});
    showEnable2faDialog(
        mgr(), std::make_shared<TwoFactorEnableForm>(*w.ctx, QStringLiteral("otpauth://x?secret=A")), {});
    TrustedDevice d;
    // The explicit length makes this a one-byte id.
    d.hwid = QByteArray("\x01", 1);
    showTrustedDevicesDialog(mgr(), {d});
    commonConfirmDialog(mgr(), QStringLiteral("?"), {});
    settle();
    // The six dialogs are open together, so each must have a tag of its own and replace none of
    // the others.
    EXPECT_EQ(mgr().tags().size(), 6u);
    mgr().dismissAll();
    // Deferred deletions must run before the counts below, or closed dialogs would still be
    // counted.
    settle();
  }
  EXPECT_FALSE(isOpen());
  EXPECT_EQ(host->findChildren<QObject*>().size(), before);
  EXPECT_EQ(w.clock->pending(), timers);
  EXPECT_EQ(w.ctx->tasks().pending(), 0u);
}

TEST_F(SecurityDialogsTest, RdpRowIsReadButHidden) {
  w.fake->push("main_is_share_rdp", FakeJson(true));
  std::unique_ptr<QWidget> row(shareRdp(*w.ctx, true, {}));
  // Building the row already reads the state, once, and sets the box from it even though the row
  // is not shown.
  EXPECT_EQ(w.fake->countOf("main_is_share_rdp"), 1u);
  EXPECT_TRUE(row->findChild<QCheckBox*>(QStringLiteral("shareRdpBox"))->isChecked());
  EXPECT_TRUE(row->isHidden());
}

}  // namespace
}  // namespace ui::settings
