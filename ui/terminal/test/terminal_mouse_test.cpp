// Mouse report encodings and the wheel handler.
#include "ui/terminal/terminal_mouse.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

using Mode = TerminalMouseReportMode;

// Builds the expected report of the normal and utf modes: `ESC [ M`, then one character per code.
// The explicit length of 1 matters because some cases expect code 0, which would otherwise end the
// string.
QString chars(std::initializer_list<char32_t> codes) {
  QString s = QStringLiteral("\x1b[M");
  for (char32_t c : codes) {
    const char32_t one[1] = {c};
    s.append(QString::fromUcs4(one, 1));
  }
  return s;
}

TEST(TerminalMouseReport, Encodings) {
  // Cells count from 0 and reports from 1, so this one is "10;5" in the sgr and urxvt forms and
  // the characters 42 and 37 (32 + 10, 32 + 5) in the others.
  const TerminalScreenCell cell{9, 4};
  struct Case {
    const char* name;
    Mode mode;
    int code;
    // A column is sent as 33 plus its index. Index 223 gives 256, too large for normal mode, which
    // sends 0, but fine for utf; index 2015 gives 2048, where utf sends 0 as well.
    TerminalScreenCell cell;
    // Only sgr marks a release by a final "m" and keeps the button. The others put 3 in the button
    // bits and keep the modifiers: urxvt code 4 becomes 32 + 4 + 3 = 39, and normal code 48 loses
    // its motion bit to become 32 + 19.
    bool release;
    QString expected;
  } cases[] = {
      {"sgr press", Mode::sgr, 0, cell, false, QStringLiteral("\x1b[<0;10;5M")},
      {"sgr release", Mode::sgr, 0, cell, true, QStringLiteral("\x1b[<0;10;5m")},
      {"sgr shift motion", Mode::sgr, 36, cell, false, QStringLiteral("\x1b[<36;10;5M")},
      {"urxvt press", Mode::urxvt, 0, cell, false, QStringLiteral("\x1b[32;10;5M")},
      {"urxvt release", Mode::urxvt, 4, cell, true, QStringLiteral("\x1b[39;10;5M")},
      {"normal release", Mode::normal, 0, cell, true, chars({35, 42, 37})},
      {"normal motion release keeps modifiers", Mode::normal, 32 + 16, cell, true, chars({32 + 19, 42, 37})},
      {"normal column 224", Mode::normal, 0, {223, 0}, false, chars({32, 0, 33})},
      {"utf column 224", Mode::utf, 0, {223, 0}, false, chars({32, 256, 33})},
      {"utf column 2016", Mode::utf, 0, {2015, 0}, false, chars({32, 0, 33})},
      {"sgr wheel", Mode::sgr, 64, {2, 3}, false, QStringLiteral("\x1b[<64;3;4M")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeTerminalMouseReport(c.mode, c.code, c.cell, c.release), c.expected);
  }
}

TEST(WheelButtonFixMouseHandler, WheelAtThePointerCellOnlyWhileTracking) {
  TerminalEmulator t;
  const TerminalMouseEvent wheelUp{TerminalMouseButton::wheelUp, true, {1, 1}};
  WheelButtonFixMouseHandler own;
  // This handler's callback gives a fixed cell, which replaces the cell of the wheel events below.
  WheelButtonFixMouseHandler atPointer([] {
    return std::optional<TerminalScreenCell>(TerminalScreenCell{9, 4});
  });
  EXPECT_FALSE(own.call(t, wheelUp));  // no tracking: the view scrolls
  t.writeBytes("\x1b[?1000;1006h");
  EXPECT_EQ(own.call(t, wheelUp), QStringLiteral("\x1b[<64;2;2M"));
  EXPECT_EQ(atPointer.call(t, wheelUp), QStringLiteral("\x1b[<64;10;5M"));
  EXPECT_EQ(atPointer.call(t, {TerminalMouseButton::wheelDown, true, {0, 0}}),
            QStringLiteral("\x1b[<65;10;5M"));
  // A wheel step has no release, so nothing is sent for one.
  EXPECT_FALSE(atPointer.call(t, {TerminalMouseButton::wheelUp, false, {0, 0}}));
  // Other buttons do report their release, at the event's own cell.
  EXPECT_EQ(own.call(t, {TerminalMouseButton::primary, false, {0, 0}}), QStringLiteral("\x1b[<0;1;1m"));
}

}  // namespace
}  // namespace ui
