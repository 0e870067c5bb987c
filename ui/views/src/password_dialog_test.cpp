// The permanent-password dialog on the offscreen platform: what the
// buttons and keys do with empty, refused and accepted passwords, Remove
// and the tip by what is set, and the checklist following the typing.
#include "ui/views/password_dialog.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/password_form.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Runs the real form and dialog against a fake core. The handlers capture the fixture and read its
// flags at the time of each call, so a test can flip `accept` or the two "set" flags between steps
// and the next answer follows.
class PasswordDialogTest : public ::testing::Test {
 protected:
  PasswordDialogTest() {
    // Answers with the name it was asked for, so the tests compare with the untranslated keys.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // The local flag answers for its one key; a query for any other key gets `anySet`.
    w.fake->setHandler("main_get_common", [this](const FakeJson& a) -> bridge::FakeAnswer {
      if (a["key"] == "local-permanent-password-set") return FakeJson(localSet ? "true" : "false");
      return FakeJson(anySet ? "true" : "false");
    });
    w.fake->setHandler("main_max_encrypt_len", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(24); });
    w.fake->setHandler("main_set_permanent_password_with_result",
                       [this](const FakeJson& a) -> bridge::FakeAnswer {
                         // Recorded before the answer is given, so `stored` counts refused
                         // attempts as well as accepted ones.
                         stored.push_back(QString::fromStdString(a["password"].get<std::string>()));
                         return FakeJson(accept);
                       });
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 640);
    host->show();
    // Keyboard focus belongs to the active window; without this QApplication::focusWidget() would
    // not report the password field.
    QApplication::setActiveWindow(host.get());
  }
  // Opens the dialog the way the settings do: the form read from the core first.
  void open() {
    PermanentPasswordForm::load(*w.ctx).then([this](bridge::Outcome<std::shared_ptr<PermanentPasswordForm>> r) {
      // A fatal assertion in a lambda leaves only the lambda. The test itself goes on, which is
      // why tests check isOpen() after opening.
      ASSERT_TRUE(r);
      showPasswordDialog(mgr, r.value(), [this] { ++callbacks; });
    });
    settle();
  }
  template <class W>
  W* find(const char* name) const {
    return host->findChild<W*>(QString::fromLatin1(name));
  }
  // Runs the queued work first and then deletes what it released, so that find() cannot return a
  // widget of a dialog already closed.
  void settle() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  bool isOpen() const { return !mgr.tags().empty(); }
  // Sends real key events, so the text passes through textChanged into the form. It is added to
  // what the field already holds, not put in its place.
  void type(const char* field, const QString& text) {
    auto* edit = find<QLineEdit>(field);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, text);
    settle();
  }
  // A missing label, a hidden one and one without text all give an empty string; a leftover text
  // on a hidden label does not count as an error.
  QString errorOf(const char* label) const {
    auto* l = find<QLabel>(label);
    return l != nullptr && l->isVisible() ? l->text() : QString();
  }

  // Comes first so that the host and the manager, both built on its context, are destroyed before
  // it.
  test::TestWindow w{bridge::DesktopType::main};
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
  bool localSet = false;
  bool anySet = false;
  bool accept = true;
  QStringList stored;
  int callbacks = 0;
};

TEST_F(PasswordDialogTest, FieldsHideTheirTextAndOkAndEnterAreInertWhileBothAreEmpty) {
  open();
  ASSERT_TRUE(isOpen());
  auto* password = find<QLineEdit>("passwordField");
  auto* confirmation = find<QLineEdit>("confirmationField");
  ASSERT_NE(password, nullptr);
  ASSERT_NE(confirmation, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), password);
  for (QLineEdit* edit : {password, confirmation}) {
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->maxLength(), 24);
    // The bullet is set by a style sheet, so it has to be asked of the style with this very field;
    // 8226 in the sheet must come back as 0x2022.
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &opt, edit), 0x2022);
  }
  EXPECT_EQ(find<QLabel>("passwordTitle")->text(), QStringLiteral("Set Password"));
  EXPECT_EQ(find<QPushButton>("passwordRemove"), nullptr);
  EXPECT_EQ(find<QWidget>("passwordTip"), nullptr);

  auto* ok = find<QPushButton>("passwordOk");
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->isEnabled());
  // Return does not go through the disabled button, so this checks the guard inside submit itself.
  QTest::keyClick(password, Qt::Key_Return);
  settle();
  EXPECT_TRUE(isOpen());
  // Blanks alone are empty too.
  type("passwordField", QStringLiteral("   "));
  EXPECT_FALSE(ok->isEnabled());
  QTest::keyClick(password, Qt::Key_Return);
  settle();
  EXPECT_TRUE(stored.isEmpty());
  // Enter on blanks is ignored, not refused: nothing is sent and no error appears.
  EXPECT_TRUE(errorOf("passwordError").isEmpty());

  // Escape closes without storing.
  QTest::keyClick(password, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(isOpen());
  EXPECT_TRUE(stored.isEmpty());
}

TEST_F(PasswordDialogTest, RulesAndConfirmationShowUnderTheirFieldsAndTypingClearsThem) {
  open();
  // The checklist follows the first field: pink, then green per met rule.
  const auto chips = find<QWidget>("passwordRules")->findChildren<QLabel*>(QStringLiteral("passwordRule"));
  // A fixed count, so that the indexed checks below cannot run past the list.
  ASSERT_EQ(chips.size(), 4);
  EXPECT_EQ(chips[0]->text(), QStringLiteral("digit"));
  EXPECT_EQ(chips[1]->text(), QStringLiteral("uppercase"));
  for (QLabel* chip : chips) EXPECT_FALSE(chip->property("met").toBool());
  type("passwordField", QStringLiteral("abcdefg1"));
  // "abcdefg1" has a digit but no capital, so the uppercase chip alone stays unmet.
  EXPECT_TRUE(chips[0]->property("met").toBool());
  EXPECT_FALSE(chips[1]->property("met").toBool());
  EXPECT_TRUE(chips[2]->property("met").toBool());
  EXPECT_TRUE(chips[3]->property("met").toBool());

  // One filled field is enough to submit. The unmet rule then stops the attempt before it reaches
  // the core, so `stored` stays empty.
  QTest::keyClick(find<QLineEdit>("passwordField"), Qt::Key_Return);
  settle();
  EXPECT_EQ(errorOf("passwordError"), QStringLiteral("Prompt: uppercase"));
  EXPECT_TRUE(stored.isEmpty());
  // Typing in the first field clears its error.
  type("passwordField", QStringLiteral("X"));
  EXPECT_TRUE(errorOf("passwordError").isEmpty());

  // An empty password with a confirmation is a differing confirmation.
  find<QLineEdit>("passwordField")->clear();
  type("confirmationField", QStringLiteral("Abcdefg1"));
  // click() does nothing on a disabled button, so the error below also shows that a confirmation
  // alone enables OK.
  find<QPushButton>("passwordOk")->click();
  settle();
  EXPECT_EQ(errorOf("confirmationError"), QStringLiteral("Prompt: The confirmation is not identical."));
  EXPECT_TRUE(stored.isEmpty());
  EXPECT_TRUE(isOpen());
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("password_dialog_errors")));
}

TEST_F(PasswordDialogTest, ARefusalKeepsTheTextsAndAStoreRunsTheCallbackThenCloses) {
  accept = false;
  open();
  type("passwordField", QStringLiteral("  Abcdefg1 "));
  type("confirmationField", QStringLiteral("Abcdefg1"));
  find<QPushButton>("passwordOk")->click();
  settle();
  // The blanks around the password are cut before it is sent, yet the field keeps them, as checked
  // below. The trimmed form also equals the confirmation, so no mismatch is reported.
  EXPECT_EQ(stored, QStringList{QStringLiteral("Abcdefg1")});
  EXPECT_TRUE(isOpen());
  EXPECT_EQ(errorOf("passwordError"), QStringLiteral("Prompt: Failed"));
  EXPECT_EQ(find<QLineEdit>("passwordField")->text(), QStringLiteral("  Abcdefg1 "));
  EXPECT_EQ(find<QLineEdit>("confirmationField")->text(), QStringLiteral("Abcdefg1"));
  EXPECT_EQ(callbacks, 0);

  accept = true;
  // Submits again with the texts that were kept. It works only if the refusal released the busy
  // flag.
  QTest::keyClick(find<QLineEdit>("confirmationField"), Qt::Key_Return);
  settle();
  // One refused attempt and one accepted.
  EXPECT_EQ(stored.size(), 2);
  // The callback ran for the accepted store alone, not for the refusal before it.
  EXPECT_EQ(callbacks, 1);
  EXPECT_FALSE(isOpen());
}

TEST_F(PasswordDialogTest, RemoveOnlyWithALocalPasswordAndNeverTheCallback) {
  struct Case {
    const char* name;
    bool localSet;
    bool anySet;
    const char* tip;
  };
  const Case cases[] = {
      {"local password", true, true, "password-hidden-tip"},
      {"preset password", false, true, "preset-password-in-use-tip"},
  };
  for (const Case& c : cases) {
    // Names the case in each failure message, since both pass through the same lines.
    SCOPED_TRACE(c.name);
    localSet = c.localSet;
    anySet = c.anySet;
    // Starts the record afresh, as the fixture is shared by both rounds of the loop.
    stored.clear();
    open();
    ASSERT_TRUE(isOpen());
    auto* tip = find<QLabel>("passwordTipText");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QString::fromLatin1(c.tip));
    auto* remove = find<QPushButton>("passwordRemove");
    // A preset password counts as set but not as local, so it gives a tip and no Remove button.
    EXPECT_EQ(remove != nullptr, c.localSet);
    if (remove == nullptr) {
      EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("password_dialog_preset")));
      // Nothing here can be removed, so the dialog is dismissed and its widgets deleted before the
      // round ends.
      mgr.dismissAll();
      settle();
      continue;
    }
    EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("password_dialog")));
    // A refused removal keeps the dialog with "Failed"; an accepted one closes it.
    accept = false;
    // Both fields are empty at this point: Remove works where OK would be disabled.
    remove->click();
    settle();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(errorOf("passwordError"), QStringLiteral("Prompt: Failed"));
    accept = true;
    find<QPushButton>("passwordRemove")->click();
    settle();
    // A removal goes through the same core call as a store, with an empty password. There are two
    // entries because the refused attempt was recorded too.
    EXPECT_EQ(stored, (QStringList{QString(), QString()}));
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(callbacks, 0);
  }
}

TEST_F(PasswordDialogTest, SetPasswordDialogReadsTheCoreThenShowsOnTheWindowsDialogManager) {
  auto ffi = std::make_shared<FFI>(*w.ctx);
  // Without this entry the loading task finds no manager and ends without a dialog.
  w.ctx->registry().putPermanent<FFI>(QString(), ffi);
  localSet = true;
  setPasswordDialog(*w.ctx);
  settle();
  // Asked of the FFI object's own manager; the fixture's `mgr` plays no part here, so isOpen()
  // would not see this dialog.
  EXPECT_FALSE(ffi->dialogManager().tags().empty());
  EXPECT_NE(find<QPushButton>("passwordRemove"), nullptr);
  // The length limit is fetched once for the whole opening, though two fields use it.
  EXPECT_EQ(w.fake->countOf("main_max_encrypt_len"), 1u);
}

}  // namespace
}  // namespace ui
