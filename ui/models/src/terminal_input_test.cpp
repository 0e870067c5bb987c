/*
 * Checks the input functions as tables of cases: keyboard modifiers on single and multiple
 * characters, bracketing of pastes, and the key state that counts as the paste shortcut. Each
 * table row carries a name that a failure message shows through SCOPED_TRACE.
 */
#include "ui/models/terminal_input.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

QString esc(const QString& rest) { return QChar(27) + rest; }
QString code(int c) { return QString(QChar(static_cast<char16_t>(c))); }

TEST(TerminalInputTest, ControlAndAltOnOneCharacter) {
  struct Case {
    const char* name;
    QString text;
    bool alt;
    bool ctrl;
    QString want;
  };
  // Several code points that form one grapheme. It passes the single-grapheme test, so Alt puts
  // ESC in front, but Ctrl leaves it alone because it is more than one code point.
  const QString family =
      QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  // Ctrl leaves both "?" and DEL unchanged, by different routes: "?" has no control character in
  // the table, while 127 is refused before modifiers are applied. "ab" is two graphemes, so Alt
  // does not touch it.
  const Case cases[] = {
      {"ctrl A", QStringLiteral("A"), false, true, code(1)},
      {"ctrl a", QStringLiteral("a"), false, true, code(1)},
      {"ctrl z", QStringLiteral("z"), false, true, code(26)},
      {"ctrl space", QStringLiteral(" "), false, true, code(0)},
      {"ctrl /", QStringLiteral("/"), false, true, code(31)},
      {"ctrl _", QStringLiteral("_"), false, true, code(31)},
      {"ctrl [", QStringLiteral("["), false, true, code(27)},
      {"ctrl backslash", QStringLiteral("\\"), false, true, code(28)},
      {"ctrl ]", QStringLiteral("]"), false, true, code(29)},
      {"ctrl ^", QStringLiteral("^"), false, true, code(30)},
      {"ctrl ?", QStringLiteral("?"), false, true, QStringLiteral("?")},
      {"alt x", QStringLiteral("x"), true, false, esc(QStringLiteral("x"))},
      {"alt ab", QStringLiteral("ab"), true, false, QStringLiteral("ab")},
      {"ctrl alt c", QStringLiteral("c"), true, true, esc(code(3))},
      {"ctrl emoji", family, false, true, family},
      {"alt emoji", family, true, false, esc(family)},
      {"ctrl DEL", code(127), false, true, code(127)},
      {"none", QStringLiteral("c"), false, false, QStringLiteral("c")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prepareTerminalInputPayload(c.text, c.alt, false, c.ctrl, TerminalInputSource::keyboard),
              c.want);
  }
}

TEST(TerminalInputTest, PasteIsBracketedOnlyInThatModeAndNeverModified) {
  // Alt and Ctrl are both set here and must have no effect, since the paste branch is taken before
  // the modifiers are looked at.
  EXPECT_EQ(prepareTerminalInputPayload(QStringLiteral("c"), true, false, true, TerminalInputSource::paste),
            QStringLiteral("c"));
  // The newline stays inside the markers, and each marker starts with its own ESC.
  EXPECT_EQ(prepareTerminalInputPayload(QStringLiteral("ls\n"), true, true, true, TerminalInputSource::paste),
            esc(QStringLiteral("[200~ls\n")) + esc(QStringLiteral("[201~")));
}

TEST(TerminalInputTest, PasteShortcutIsCommandVDownOrRepeatAlone) {
  struct Case {
    const char* name;
    bool alt, ctrl, down, repeat;
    int key;
    bool meta, enabled, shift, want;
  };
  // Every rejected row differs from "cmd v down" in a single field, so a failure points at the one
  // condition that was lost. The repeat row has down false and shows that either flag is enough.
  const Case cases[] = {
      {"cmd v down", false, false, true, false, 118, true, true, false, true},
      {"cmd v repeat", false, false, false, true, 118, true, true, false, true},
      {"cmd v up", false, false, false, false, 118, true, true, false, false},
      {"cmd shift v", false, false, true, false, 118, true, true, true, false},
      {"cmd option v", true, false, true, false, 118, true, true, false, false},
      {"cmd ctrl v", false, true, true, false, 118, true, true, false, false},
      {"v alone", false, false, true, false, 118, false, true, false, false},
      {"cmd c", false, false, true, false, 99, true, true, false, false},
      {"disabled", false, false, true, false, 118, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        shouldHandleTerminalPasteShortcut(c.alt, c.ctrl, c.down, c.repeat, c.key, c.meta, c.enabled, c.shift),
        c.want);
  }
}

}  // namespace
}  // namespace ui
