/*
 * Tests two input helpers: the password strength bars and the field that groups the digits of an
 * ID. The strength view is driven through an observable password and an estimator whose answer the
 * test picks, while the ID field gets real key presses and is checked for text, caret and the
 * controller's ungrouped value.
 */
#include "ui/views/input_views.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include "ui/core/test_window.hpp"
#include "ui/models/palette.hpp"

namespace ui {
namespace {

// Ignores the password and returns whatever the test has set, so bar levels can be chosen
// directly.
class InputViewsStrength final : public PasswordStrength {
 public:
  double estimate(const QString&) const override { return value; }
  double value = 0;
};

TEST(InputViewsTest, StrengthViewRedrawsOnEveryPasswordChange) {
  test::TestWindow w;
  w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
    return bridge::FakeJson(a["name"].get<std::string>());
  });
  Observable<QString> password;
  InputViewsStrength strength;
  PasswordStrengthIndicator indicator(*w.ctx, password, strength);
  PasswordStrengthView view(indicator);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(view.barColor(i), QColor::fromRgba(palette::grey));
  EXPECT_FALSE(view.wordVisible());

  // Set before the password, because the password change is what makes the view ask for a new
  // estimate. 0.33 lights two of the three bars.
  strength.value = 0.33;
  password.set(QStringLiteral("abc"));
  EXPECT_EQ(view.barColor(0), QColor::fromRgba(palette::blue));
  EXPECT_EQ(view.barColor(1), QColor::fromRgba(palette::blue));
  EXPECT_EQ(view.barColor(2), QColor::fromRgba(palette::grey));
  EXPECT_TRUE(view.wordVisible());
  EXPECT_EQ(view.word(), QStringLiteral("Medium"));

  strength.value = 0.9;
  password.set(QStringLiteral("abcd"));
  EXPECT_EQ(view.barColor(2), QColor::fromRgba(palette::green));
  EXPECT_EQ(view.word(), QStringLiteral("Strong"));
}

TEST(InputViewsTest, IdFieldRegroupsWhileTypingAndKeepsTheCaretFromTheEnd) {
  QLineEdit edit;
  IDTextEditingController controller;
  new IdFieldAdapter(&edit, &controller);
  edit.setFocus();
  QTest::keyClicks(&edit, QStringLiteral("123456789"));
  EXPECT_EQ(edit.text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(edit.cursorPosition(), edit.text().size());
  EXPECT_EQ(controller.id(), QStringLiteral("123456789"));

  // A digit typed after "123 4": regrouped, the caret stays 6 from the end.
  edit.setCursorPosition(5);
  // The caret at 5 of 11 has 6 characters after it. The new digit makes the text 13 long, so the
  // caret lands at 7, just after "1 234 0".
  QTest::keyClick(&edit, Qt::Key_0);
  EXPECT_EQ(edit.text(), QStringLiteral("1 234 056 789"));
  EXPECT_EQ(edit.text().size() - edit.cursorPosition(), 6);

  // Deleting back to three digits ungroups; an alias passes unchanged.
  edit.selectAll();
  // Typing replaces the selection. Letters stop the grouping, and the typed space is kept.
  QTest::keyClicks(&edit, QStringLiteral("abc 12"));
  EXPECT_EQ(edit.text(), QStringLiteral("abc 12"));
  edit.selectAll();
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), QString());
}

}  // namespace
}  // namespace ui
