// The dialog input fields offscreen: typing, pasting, focus and errors.
#include "ui/views/dialog_fields.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

// Fixture shared by the field tests: a fake bridge, a host window and a text controller for the
// code. `place` hands a field to the host, the tests type into its line edit, and the results are
// read back from the controller, the labels and the callback counters.
class DialogFieldsTest : public ::testing::Test {
 protected:
  DialogFieldsTest() {
    // The "T:" prefix lets a test tell a translated text from its raw key; an empty name stays
    // empty instead of turning into "T:".
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      const std::string name = a["name"];
      return bridge::FakeJson(name.empty() ? std::string() : "T:" + name);
    });
    host.resize(400, 300);
  }
  template <class F>
  F* place(std::unique_ptr<F> field) {
    // The host takes over ownership through setParent and deletes the field at its own end, unless
    // a test deletes it sooner.
    F* f = field.release();
    f->setParent(&host);
    f->setGeometry(0, 0, 400, 200);
    host.show();
    // setParent leaves a widget hidden, so the field has to be shown itself even under a visible
    // host.
    f->show();
    // Keyboard focus goes to widgets of the active window, so the focus checks depend on this.
    QApplication::setActiveWindow(&host);
    return f;
  }
  static void type(QLineEdit* edit, const QString& text) { QTest::keyClicks(edit, text); }
  // One key click per character, so the field also sees each length in between.
  static void erase(QLineEdit* edit, int n) {
    for (int i = 0; i < n; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
  }

  // Declared first and so destroyed last, after the controller and the host.
  test::TestWindow w;
  QWidget host;
  DialogTextController code;
};

TEST_F(DialogFieldsTest, TwoFactorFieldFiltersDigitsAndIsReadyAtSix) {
  int ready = 0, changed = 0;
  auto* f = place(std::make_unique<Dialog2FaField>(*w.ctx, code, [&] { ++changed; },
                                                     Dialog2FaField::Options{.readyCallback = [&] { ++ready; }}));
  QLineEdit* edit = f->field()->edit();
  EXPECT_EQ(f->field()->caption()->text(), QStringLiteral("T:2FA code"));
  EXPECT_TRUE(f->isAllDigits());
  EXPECT_FALSE(f->isReady());
  // Five digits are one short, so nothing is reported yet.
  type(edit, QStringLiteral("12345"));
  EXPECT_EQ(ready, 0);
  type(edit, QStringLiteral("6"));
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(f->isReady());
  // The seventh digit is accepted and shown as an error; it does not count as ready again.
  type(edit, QStringLiteral("7"));
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(f->field()->errorLabel()->isVisible());
  EXPECT_EQ(f->field()->errorLabel()->text(), QStringLiteral("T:2FA code must be 6 digits."));
  // "1234567" passes through "123456", which raises `ready` to 2, and ends at "12345".
  erase(edit, 2);  // six again on the way to five
  EXPECT_FALSE(f->field()->errorLabel()->isVisible());
  EXPECT_EQ(ready, 2);
  // Cleared and typed again: ready again.
  erase(edit, 5);
  // The letters are dropped as they are typed, so the sixth digit is the twelfth key and brings
  // the third call.
  type(edit, QStringLiteral("a1b2c3d4e5f6"));
  EXPECT_EQ(code.text(), QStringLiteral("123456"));
  EXPECT_EQ(ready, 3);

  // A paste keeps only the digits.
  edit->selectAll();
  QApplication::clipboard()->setText(QStringLiteral("1a2b3c4d5e6f"));
  // Emptied first, so the six digits read afterwards can only come from the paste.
  code.setText(QString());
  edit->paste();
  EXPECT_EQ(code.text(), QStringLiteral("123456"));
  EXPECT_EQ(ready, 4);
  EXPECT_GT(changed, 0);
  EXPECT_TRUE(edit->inputMethodHints() & Qt::ImhDigitsOnly);
}

TEST_F(DialogFieldsTest, EmailCodeFieldAnySixCharactersAndDialogErrorFirst) {
  int ready = 0, changed = 0;
  auto* f = place(std::make_unique<DialogEmailCodeField>(*w.ctx, code, std::nullopt, [&] { ++changed; },
                                                         [&] { ++ready; }));
  QLineEdit* edit = f->field()->edit();
  EXPECT_EQ(f->field()->caption()->text(), QStringLiteral("T:Verification code"));
  EXPECT_EQ(f->field()->helperLabel()->text(), QStringLiteral("T:verification_tip"));
  type(edit, QStringLiteral("abc123"));
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(f->isReady());
  // How often typing reported a change does not matter here, only that the blanks below add
  // nothing to it.
  const int before = changed;
  // Blanks at either end are no change.
  edit->home(false);
  type(edit, QStringLiteral(" "));
  edit->end(false);
  type(edit, QStringLiteral("  "));
  EXPECT_EQ(changed, before);
  EXPECT_EQ(ready, 1);
  // Set through the controller and not typed: the length check has to follow both ways in.
  code.setText(QStringLiteral("abc1234"));
  EXPECT_EQ(f->errorCell(), QStringLiteral("T:Email verification code must be 6 characters."));
  // The dialog's own message goes before the field's length error; taking it back with nullopt
  // brings the length error out again.
  f->setDialogError(QStringLiteral("Wrong code"));
  EXPECT_EQ(f->field()->errorLabel()->text(), QStringLiteral("Wrong code"));
  f->setDialogError(std::nullopt);
  EXPECT_EQ(f->field()->errorLabel()->text(), QStringLiteral("T:Email verification code must be 6 characters."));
  // Too short is unfinished, not wrong, so no error is shown.
  code.setText(QStringLiteral("abc"));
  EXPECT_FALSE(f->errorCell().has_value());
  EXPECT_FALSE(f->field()->errorLabel()->isVisible());
  // Any Unicode goes through.
  code.setText(QStringLiteral("äö😀€x"));
  // Five characters but six UTF-16 units, as the emoji takes a surrogate pair; it must come
  // through unsplit.
  EXPECT_EQ(edit->text(), QStringLiteral("äö😀€x"));
}

TEST_F(DialogFieldsTest, PasswordFieldDefaultsEyeAndDelayedFocus) {
  // Holds the focus at the start, so the moment at which the field takes it can be seen.
  auto* other = new QLineEdit(&host);
  host.show();
  QApplication::setActiveWindow(&host);
  other->setFocus();
  DialogTextController password;
  auto* f = place(std::make_unique<PasswordField>(*w.ctx, password, PasswordField::Options{.autoFocus = true}));
  QLineEdit* edit = f->field()->edit();
  EXPECT_EQ(f->field()->caption()->text(), QStringLiteral("T:Password"));
  EXPECT_EQ(edit->placeholderText(), QStringLiteral("T:Enter your password"));
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(f->passwordVisible());
  EXPECT_TRUE(edit->inputMethodHints() & Qt::ImhSensitiveData);
  // Asked for the focus 50 ms after it showed.
  EXPECT_TRUE(other->hasFocus());
  // The clock moves by hand: 49 ms is the last moment before the request, one more makes the 50.
  w.clock->advance(49);
  EXPECT_FALSE(edit->hasFocus());
  w.clock->advance(1);
  EXPECT_TRUE(edit->hasFocus());

  // The eye switches the echo mode and the hidden-text hint together, and a second click puts the
  // password mode back.
  QTest::mouseClick(f->eyeButton(), Qt::LeftButton);
  EXPECT_TRUE(f->passwordVisible());
  EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
  EXPECT_FALSE(edit->inputMethodHints() & Qt::ImhHiddenText);
  QTest::mouseClick(f->eyeButton(), Qt::LeftButton);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  type(edit, QStringLiteral("s3cr3t"));
  EXPECT_EQ(password.text(), QStringLiteral("s3cr3t"));

  // Without the flag nothing asks later; the hint "" shows none.
  other->setFocus();
  DialogTextController second;
  auto* noFlag = place(std::make_unique<PasswordField>(*w.ctx, second, PasswordField::Options{.hintText = QString()}));
  EXPECT_TRUE(noFlag->field()->edit()->placeholderText().isEmpty());
  // 60 ms is past the 50 ms at which a request would have run.
  w.clock->advance(60);
  EXPECT_TRUE(other->hasFocus());
}

TEST_F(DialogFieldsTest, CodeFieldsAskForTheFocus50MsAfterShowingAndNotOnceGone) {
  struct CodeFocusCase {
    const char* name;
    // A factory and not a field, because the loop needs two fields of each kind: one that lives
    // and one deleted early.
    std::function<std::unique_ptr<ValidationField>(WindowContext&, DialogTextController&)> make;
  };
  const CodeFocusCase cases[] = {
      {"2fa",
       [](WindowContext& ctx, DialogTextController& c) -> std::unique_ptr<ValidationField> {
         return std::make_unique<Dialog2FaField>(ctx, c, [] {}, Dialog2FaField::Options{});
       }},
      {"email",
       [](WindowContext& ctx, DialogTextController& c) -> std::unique_ptr<ValidationField> {
         return std::make_unique<DialogEmailCodeField>(ctx, c, std::nullopt, [] {}, [] {});
       }},
  };
  auto* other = new QLineEdit(&host);
  host.show();
  QApplication::setActiveWindow(&host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    other->setFocus();
    DialogTextController text;
    ValidationField* f = place(c.make(*w.ctx, text));
    // Found by type, so that the loop handles both kinds through their common base.
    QLineEdit* edit = f->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(other->hasFocus());
    w.clock->advance(49);
    EXPECT_TRUE(other->hasFocus());
    w.clock->advance(1);
    EXPECT_TRUE(edit->hasFocus());
    // Deleted before `text` leaves the scope, since the field was built on that controller and the
    // host would otherwise keep it.
    delete f;

    // Gone before its time: the request goes with it.
    other->setFocus();
    DialogTextController early;
    ValidationField* gone = place(c.make(*w.ctx, early));
    // 20 ms before the deletion and 100 after it make 120, well past the 50 at which the focus
    // would have moved.
    w.clock->advance(20);
    delete gone;
    w.clock->advance(100);
    EXPECT_TRUE(other->hasFocus());
  }
}

}  // namespace
}  // namespace ui
