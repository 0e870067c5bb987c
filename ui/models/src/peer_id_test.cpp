/*
 * Pins down how ids are grouped and trimmed, and what happens to caret, selection and composing
 * range when the text changes. The cases work on plain values and models, without a window.
 */
#include "ui/models/peer_id.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(FormatIdTest, GroupsIntegersInThreesAndPassesOtherIdsThrough) {
  struct Case {
    QString in;
    QString want;
  };
  // Twenty digits do not fit a signed 64-bit integer, so that id passes through. A minus sign
  // counts as a character when grouping: "-1234" has five, so its first group is "-1".
  const Case cases[] = {
      {QStringLiteral("123456789"), QStringLiteral("123 456 789")},
      {QStringLiteral("1234567890"), QStringLiteral("1 234 567 890")},
      {QStringLiteral("1234"), QStringLiteral("1 234")},
      {QStringLiteral("123"), QStringLiteral("123")},
      {QStringLiteral("12"), QStringLiteral("12")},
      {QStringLiteral("1 234 567 890"), QStringLiteral("1 234 567 890")},
      {QStringLiteral("123456789/r"), QStringLiteral("123 456 789/r")},
      {QStringLiteral("123456789\\r"), QStringLiteral("123 456 789\\r")},
      {QStringLiteral("my alias"), QStringLiteral("my alias")},
      {QStringLiteral("10.0.0.1:21118"), QStringLiteral("10.0.0.1:21118")},
      {QStringLiteral("12345678901234567890"), QStringLiteral("12345678901234567890")},
      {QStringLiteral("-1234"), QStringLiteral("-1 234")},
      {QString(), QString()},
  };
  for (const auto& c : cases) {
    // Puts the input into the failure message, since all cases share one expectation.
    SCOPED_TRACE(c.in.toStdString());
    EXPECT_EQ(formatID(c.in), c.want);
  }
  EXPECT_EQ(trimID(QStringLiteral("1 234 567")), QStringLiteral("1234567"));
  // Only the space character is removed; a tab stays.
  EXPECT_EQ(trimID(QStringLiteral("a\tb")), QStringLiteral("a\tb"));
}

TEST(IdControllerTest, StoresGroupedAndAnswersTrimmed) {
  IDTextEditingController c;
  c.setId(QStringLiteral("123456789"));
  EXPECT_EQ(c.text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(c.id(), QStringLiteral("123456789"));
}

TEST(IdFormatterTest, ADigitTypedMidIdKeepsTheCaretsDistanceFromTheEnd) {
  IDTextInputFormatter f;
  // "123 456 789", caret after "4"; the user types "0" there.
  const TextFieldValue before{QStringLiteral("123 456 789"), TextSelection::collapsed(5), {}};
  // Ten digits start with a group of one, so every group boundary moves; a caret left at index 6
  // would sit one unit too far left.
  const TextFieldValue typed{QStringLiteral("123 4056 789"), TextSelection::collapsed(6), TextRange{2, 4}};
  const TextFieldValue out = f.formatEditUpdate(before, typed);
  EXPECT_EQ(out.text, QStringLiteral("1 234 056 789"));
  // 6 units from the end before and after.
  EXPECT_EQ(out.text.size() - out.selection.extent, typed.text.size() - typed.selection.extent);
  EXPECT_EQ(out.selection.base, out.selection.extent);
  EXPECT_EQ(out.composing, (TextRange{2, 4}));

  // Unchanged text: caret moves and selections pass through.
  const TextFieldValue moved{QStringLiteral("123 456 789"), TextSelection{0, 3}, {}};
  // Equal text returns early, so the range 0 to 3 is not collapsed to a caret.
  EXPECT_EQ(f.formatEditUpdate(before, moved), moved);
  // Cleared text.
  EXPECT_TRUE(
      f.formatEditUpdate(before, TextFieldValue{QString(), TextSelection::collapsed(0), {}}).text.isEmpty());
}

TEST(TextFieldTest, UpdateTextAndPreserveSelectionSelectsAllOnlyAfterARealSelection) {
  TextFieldModel field;
  field.setValue({QStringLiteral("abc"), TextSelection{1, 3}, TextRange{0, 1}});
  updateTextAndPreserveSelection(field, QStringLiteral("wxyz"));
  // The range 1 to 3 was a real selection, so all four units of the new text are selected; the old
  // composing range is dropped.
  EXPECT_EQ(field.value(), (TextFieldValue{QStringLiteral("wxyz"), TextSelection{0, 4}, {}}));

  field.setValue({QStringLiteral("abc"), TextSelection::collapsed(2), {}});
  updateTextAndPreserveSelection(field, QStringLiteral("wxyz"));
  // A bare caret is no selection: the value gets the default one, and the caret at 2 is not
  // carried over.
  EXPECT_EQ(field.value(), (TextFieldValue{QStringLiteral("wxyz"), {}, {}}));
}

}  // namespace
}  // namespace ui
