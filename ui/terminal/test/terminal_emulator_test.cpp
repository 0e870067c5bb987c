// The emulator over libvterm: big writes, writes split anywhere, the modes
// libvterm keeps to itself, the scroll-back ring and replies.
#include "ui/terminal/terminal_emulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/terminal/pallorin_terminal.hpp"

namespace ui {
namespace {

// Records every OSC handed out and every reply.
class RecordingTerminal : public TerminalEmulator {
 public:
  RecordingTerminal() {
    onOutput = [this](const QString& s) { replies += s; };
  }
  std::vector<std::string> oscs;
  QString replies;

 protected:
  // Each OSC becomes one string, its code first and a "|" before each argument: `ESC ] 52 ; c ;
  // aGVsbG8=` is recorded as "52|c|aGVsbG8=". The oversized flag adds a last field, so a test can
  // tell such a call from an ordinary one.
  void handlePrivateOsc(const QByteArray& code, const QList<QByteArray>& args, bool oversized) override {
    std::string line = code.toStdString();
    for (const QByteArray& a : args) line += "|" + a.toStdString();
    if (oversized) line += "|oversized";
    oscs.push_back(line);
  }
};

struct Snapshot {
  QString screen;
  int scrollback;
  TerminalMouseTracking tracking;
  TerminalMouseReportMode report;
  bool bracketed;
  bool alt;
  int cursorRow;
  int cursorColumn;
  std::vector<std::string> oscs;
  QString replies;
  // The defaulted comparison covers each field, so a field added here also counts when split and
  // whole writes are compared.
  bool operator==(const Snapshot&) const = default;
};

// The values are matched to the fields by position. The cursor's row and column are both int, so
// swapping them would still compile; keep this order in step with the struct.
Snapshot snapshot(const RecordingTerminal& t) {
  return Snapshot{t.screenText(),
                  t.scrollbackCount(),
                  t.mouseTracking(),
                  t.mouseReportMode(),
                  t.bracketedPasteMode(),
                  t.isAltScreen(),
                  t.cursorRow(),
                  t.cursorColumn(),
                  t.oscs,
                  t.replies};
}

// A slice's screen and cursor changes are told once, after it; a switch of
// screens is told as it happens, so a switch there and back inside one slice
// is still seen.
TEST(TerminalEmulator, ChangesAreToldOncePerSliceScreenSwitchesAtOnce) {
  TerminalEmulator t;
  t.resize(80, 24);
  std::vector<bool> told;  // whether the alternate screen was shown at each
  t.onChanged = [&] { told.push_back(t.isAltScreen()); };
  QByteArray lines;
  // Just over one slice, so that the full text needs two slices while its first 20000 bytes fit in
  // one.
  while (lines.size() < TerminalEmulator::kSliceBytes + 1000) {
    lines += "line " + QByteArray::number(lines.size()) + "\r\n";
  }
  t.writeBytes(lines.left(20000));
  EXPECT_EQ(told.size(), 1u);
  told.clear();
  t.writeBytes(lines);  // two slices
  EXPECT_EQ(told.size(), 2u);
  told.clear();
  t.writeBytes(
      "\x1b[?1049h"
      "full screen"
      "\x1b[?1049l");
  // At least three calls are due: one for the switch to the alternate screen, one for the switch
  // back and one after the slice. Searching for a true and then for a false behind it proves the
  // order without fixing the exact count.
  ASSERT_GE(told.size(), 3u);
  const auto shown = std::find(told.begin(), told.end(), true);
  ASSERT_NE(shown, told.end());
  EXPECT_NE(std::find(shown, told.end(), false), told.end());
  EXPECT_FALSE(told.back());
}

TEST(TerminalEmulator, FiveMegabytesInOneWriteKeepTheRightScreen) {
  RecordingTerminal t;
  QByteArray big;
  int n = 0;
  while (big.size() < 5 * 1024 * 1024) big += "line " + QByteArray::number(n++) + " \xc3\xa9\xe2\x82\xac\r\n";
  // Without a line break after it, "end" stays on the cursor's row, which makes it the last line;
  // the line before it carries the number n - 1.
  big += "end";
  t.writeBytes(big);
  EXPECT_EQ(t.lineText(t.lineCount() - 1), QStringLiteral("end"));
  EXPECT_EQ(t.lineText(t.lineCount() - 2), QStringLiteral("line %1 é€").arg(n - 1));
  EXPECT_EQ(t.scrollbackCount(), TerminalEmulator::kScrollbackLimit);
  EXPECT_NE(t.screenText().indexOf(QChar(0xFFFD)), 0) << "no character was cut between slices";
  // Every line holds a two-byte and a three-byte character, so a decoder that forgot its state
  // between slices would leave replacement characters.
  EXPECT_EQ(t.screenText().count(QChar(0xFFFD)), 0);
}

TEST(TerminalEmulator, AStreamSplitAtEveryOffsetGivesTheSameResult) {
  const QByteArray stream =
      "caf\xc3\xa9 \xf0\x9f\x98\x80\r\n"     // two- and four-byte characters
      "\x1b]0;a title\x07"                   // OSC ended by BEL
      "\x1b]52;c;aGVsbG8=\x1b\\"             // OSC 52 ended by ST
      "\x1b]52;c;cut\x1b[1mX"                // an OSC ended by another escape: dropped
      "\x1b[0m\x1bP$qm\x1b\\"                // DCS query (DECRQSS)
      "\x1b[?1003;1006h\x1b[?2004h"          // modes
      "\x1b[31mred\x1b[0m \x1b[2;5H\x1b[6n"  // SGR, cursor move, position request
      "\x1b[?1049hALT\x1b[?1049l"            // alternate screen and back
      "tail \xe4\xb8\xad";
  RecordingTerminal whole;
  whole.writeBytes(stream);
  const Snapshot expected = snapshot(whole);
  // The stream holds three OSCs, but the one cut short by `ESC [` must not be handed out, which
  // leaves two.
  ASSERT_EQ(expected.oscs.size(), 2u);
  EXPECT_EQ(expected.oscs[0], "0|a title");
  EXPECT_EQ(expected.oscs[1], "52|c|aGVsbG8=");
  // The cursor was just moved to row 2, column 5, and the report counts from 1 as the move does.
  EXPECT_TRUE(expected.replies.contains(QStringLiteral("\x1b[2;5R")));
  EXPECT_TRUE(expected.replies.contains(QStringLiteral("\x1bP1$r")));
  EXPECT_EQ(expected.tracking, TerminalMouseTracking::move);
  EXPECT_EQ(expected.report, TerminalMouseReportMode::sgr);
  EXPECT_TRUE(expected.bracketed);
  EXPECT_TRUE(expected.screen.contains(QStringLiteral("café 😀")));
  EXPECT_TRUE(expected.screen.contains(QStringLiteral("tail 中")));
  EXPECT_FALSE(expected.screen.contains(QChar(0xFFFD)));

  // Both parts are non-empty at each cut. The cuts fall inside UTF-8 characters, between ESC and
  // the byte after it, inside parameters and between the two bytes of ST, so whatever state the
  // parser holds must survive the end of a write.
  for (qsizetype cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    RecordingTerminal split;
    split.writeBytes(stream.left(cut));
    split.writeBytes(stream.mid(cut));
    EXPECT_EQ(snapshot(split), expected);
  }
  // Byte by byte.
  RecordingTerminal bytes;
  for (char c : stream) bytes.writeBytes(QByteArray(1, c));
  EXPECT_EQ(snapshot(bytes), expected);
}

TEST(TerminalEmulator, EndlessParametersAreDroppedWithoutHarm) {
  TerminalEmulator t;
  QByteArray many = "\x1b[1";
  // With the leading 1 this makes 33 parameters.
  for (int i = 2; i <= 33; ++i) many += ";" + QByteArray::number(i);
  many += "mA";
  t.writeBytes(many);
  // 600 semicolons and the final 31 make 601 parameters, nearly all of them empty.
  t.writeBytes("\x1b[" + QByteArray(600, ';') + "31mB");
  t.writeBytes("\x1b[1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18mC\x1b[0mD");
  t.feedAll();
  EXPECT_TRUE(t.screenText().startsWith(QStringLiteral("ABCD")));
  // Default attributes on "A" and "B" show that both long sequences were dropped whole: had their
  // first or last values been applied, "A" could be bold or "B" red. Lines count from the oldest
  // one kept, so the line at `scrollbackCount()` is the screen's top row.
  EXPECT_EQ(t.cellAt(t.scrollbackCount(), 0).attrs, TerminalAttrs{});
  EXPECT_EQ(t.cellAt(t.scrollbackCount(), 1).attrs, TerminalAttrs{});
}

TEST(TerminalEmulator, ModesFollowTheStream) {
  RecordingTerminal t;
  // The write ends inside the number 1003, so the mode is known only once the second write brings
  // its last digit.
  t.writeBytes("\x1b[?100");
  t.writeBytes("3;1006h");
  EXPECT_EQ(t.mouseTracking(), TerminalMouseTracking::move);
  EXPECT_EQ(t.mouseReportMode(), TerminalMouseReportMode::sgr);
  t.writeBytes("\x1b[?1006l\x1b[?1015h");
  EXPECT_EQ(t.mouseReportMode(), TerminalMouseReportMode::urxvt);
  t.writeBytes("\x1b[?1015;1005h");
  // Turning 1015 off must leave 1005 in force and not fall back to the normal encoding.
  t.writeBytes("\x1b[?1015l");
  EXPECT_EQ(t.mouseReportMode(), TerminalMouseReportMode::utf);
  t.writeBytes("\x1b[?1002h");
  EXPECT_EQ(t.mouseTracking(), TerminalMouseTracking::drag);
  t.writeBytes("\x1b[?2004h");
  EXPECT_TRUE(t.bracketedPasteMode());
  t.writeBytes("\x1b[?1049h");
  EXPECT_TRUE(t.isAltScreen());
  EXPECT_EQ(t.bufferId(), 1);
  // The literal is in two pieces because "c" is a hex digit: written together, `\x1bc` would be
  // read as one escape. ESC c is the full reset, which must clear the modes and leave the
  // alternate screen too.
  t.writeBytes(
      "\x1b"
      "c");
  EXPECT_FALSE(t.bracketedPasteMode());
  EXPECT_EQ(t.mouseTracking(), TerminalMouseTracking::none);
  EXPECT_EQ(t.mouseReportMode(), TerminalMouseReportMode::normal);
  EXPECT_FALSE(t.isAltScreen());
}

TEST(TerminalEmulator, ScrollbackKeepsTenThousandLinesWithAbsoluteNumbers) {
  RecordingTerminal t;
  QByteArray lines;
  // Of the 10024 lines, 23 stay on the 24-row screen above the empty cursor row. The other 10001
  // scroll off, one more than the ring holds, so only "L0" is lost.
  for (int i = 0; i < 10001 + 23; ++i) lines += "L" + QByteArray::number(i) + "\r\n";
  t.writeBytes(lines);
  EXPECT_EQ(t.scrollbackCount(), 10000);
  EXPECT_EQ(t.firstLineNumber(), 1);  // line 0 fell off the ring
  EXPECT_EQ(t.lineText(0), QStringLiteral("L1"));
  EXPECT_EQ(t.lineText(9999), QStringLiteral("L10000"));
}

TEST(TerminalEmulator, ScrollbackRingWrapsAndGivesLinesBackWithTheirColours) {
  TerminalEmulator t;
  t.resize(20, 5);
  QByteArray lines;
  // Every third line red, past the ring's limit so that it wraps.
  for (int i = 0; i < 12345; ++i) {
    lines += (i % 3 == 0 ? "\x1b[31mL" : "L") + QByteArray::number(i) + "\x1b[0m\r\n";
  }
  t.writeBytes(lines);
  ASSERT_EQ(t.scrollbackCount(), TerminalEmulator::kScrollbackLimit);
  // A line's text carries its absolute number, so number, text and colour can be checked against
  // each other. On 5 rows L0 to L12340 have scrolled off and the ring keeps the last 10000, so
  // index 0 is L2341 and index 2 is L2343, a red one.
  const auto lineOk = [&t](int line) {
    const int64_t n = t.firstLineNumber() + line;
    const bool red = n % 3 == 0;
    return t.lineText(line) == QStringLiteral("L%1").arg(n) &&
           (t.cellAt(line, 0).attrs.fg != kTerminalDefaultColor) == red &&
           t.cellAt(line, 0).attrs == t.cellAt(line, 1).attrs;
  };
  // The indexes cover both ends of the ring and, with 10000, the first row of the screen right
  // behind it.
  for (int line : {0, 1, 2, 5000, 9998, 9999, 10000}) EXPECT_TRUE(lineOk(line)) << line;

  // Growing the screen takes the newest lines back from the ring.
  const int64_t first = t.firstLineNumber();
  // Seven more rows take seven lines from the ring's newest end, so its oldest line and the
  // absolute numbers stay as they were.
  t.resize(20, 12);
  EXPECT_EQ(t.scrollbackCount(), TerminalEmulator::kScrollbackLimit - 7);
  EXPECT_EQ(t.firstLineNumber(), first);
  // The last line is the empty cursor row and is left out. The range starts in the ring and runs
  // on into the screen, so it crosses the lines just moved.
  for (int line = 9990; line < t.lineCount() - 1; ++line) EXPECT_TRUE(lineOk(line)) << line;

  // And the ring takes new lines after that.
  t.writeBytes("\x1b[12;1Hmore\r\nlast");
  // The line break on the bottom row scrolls one line into the ring: 9993 becomes 9994.
  EXPECT_EQ(t.scrollbackCount(), TerminalEmulator::kScrollbackLimit - 6);
  EXPECT_EQ(t.lineText(t.lineCount() - 2), QStringLiteral("more"));
  EXPECT_EQ(t.lineText(t.lineCount() - 1), QStringLiteral("last"));
}

TEST(TerminalEmulator, CursorPositionReportAndSuppressedReplies) {
  RecordingTerminal t;
  t.writeBytes("\x1b[6n");
  EXPECT_EQ(t.replies, QStringLiteral("\x1b[1;1R"));
  t.replies.clear();
  t.writeBytes("\x1b[6n", true);
  EXPECT_TRUE(t.replies.isEmpty());
  // A suppressed write fed over several slices stays suppressed.
  QByteArray big(3 * TerminalEmulator::kSliceBytes, 'x');
  big += "\x1b[6n";
  int requests = 0;
  t.requestFeed = [&] { ++requests; };
  t.writeBytes(big, true);
  EXPECT_EQ(requests, 1);
  int slices = 0;
  while (t.feedSlice()) ++slices;
  EXPECT_EQ(slices, 3);
  EXPECT_TRUE(t.replies.isEmpty());
  t.writeBytes("\x1b[6n");
  // `requestFeed` is now set and only counts, so the test must feed the bytes itself. The reply
  // shows that suppression belongs to one write and not to the terminal.
  t.feedAll();
  EXPECT_FALSE(t.replies.isEmpty());
}

TEST(TerminalEmulator, EraseSavedLinesDropsOnlyTheLinesAboveTheScreen) {
  RecordingTerminal t;
  QByteArray lines;
  // The last line gets no line break, so 30 lines fill the 24 rows and leave exactly 6 above them.
  for (int i = 0; i < 30; ++i) lines += "L" + QByteArray::number(i) + (i < 29 ? "\r\n" : "");
  t.writeBytes(lines);
  ASSERT_EQ(t.lineCount(), 30);
  const QString screen = t.screenText();
  t.writeBytes("\x1b[3J");
  EXPECT_EQ(t.lineCount(), 24);
  EXPECT_EQ(t.scrollbackCount(), 0);
  EXPECT_EQ(t.firstLineNumber(), 6);
  EXPECT_EQ(t.screenText(), screen);

  RecordingTerminal none;
  none.writeBytes("a\r\nb\x1b[3J");
  EXPECT_EQ(none.lineCount(), 24);
  EXPECT_EQ(none.lineText(1), QStringLiteral("b"));
}

TEST(TerminalEmulator, SizeIsReportedAsGivenAndResizeCallbackRuns) {
  RecordingTerminal t;
  EXPECT_EQ(t.viewWidth(), 80);
  EXPECT_EQ(t.viewHeight(), 24);
  std::vector<std::vector<int>> resizes;
  t.onResize = [&](int c, int r, int w, int h) { resizes.push_back({c, r, w, h}); };
  // The view size is reported as given, 0, while the grid is held to at least one row and one
  // column.
  t.resize(0, 0);
  EXPECT_EQ(t.viewWidth(), 0);
  EXPECT_EQ(t.rows(), 1);
  EXPECT_EQ(t.columns(), 1);
  t.writeBytes("hello\r\nworld");  // no crash on a 1 × 1 screen
  t.resize(100, 30, 8, 16);
  EXPECT_EQ(t.columns(), 100);
  EXPECT_EQ(resizes.back(), (std::vector<int>{100, 30, 8, 16}));
}

TEST(TerminalEmulator, HostileBytesStayBounded) {
  RecordingTerminal t;
  // Endless parameters, an unterminated DCS, and an OSC of another code over
  // its limit: nothing crashes and nothing is held past the limits.
  t.writeBytes("\x1b[" + QByteArray(100000, '1') + "m ok");
  t.writeBytes("\x1bP" + QByteArray(100000, 'q'));
  // ST ends the DCS left open by the write before; "after" on the screen shows that the parser
  // went back to plain text.
  t.writeBytes("\x1b\\after");
  t.writeBytes("\x1b]7;" + QByteArray(100000, 'x') + "\x07");
  // The overlong OSC 7 must not arrive at all, not even with the oversized mark.
  EXPECT_TRUE(t.oscs.empty());
  EXPECT_TRUE(t.screenText().contains(QStringLiteral("after")));
}

TEST(TerminalEmulator, PasteMarkersAreRemoved) {
  EXPECT_EQ(stripBracketedPasteMarkers(QStringLiteral("a\x1b[201~b\x1b[200~c")), QStringLiteral("abc"));
  // Taking out the inner marker joins the text around it into a new `ESC [201~`, so removal has to
  // go on until no marker is left.
  EXPECT_EQ(stripBracketedPasteMarkers(QStringLiteral("\x1b[20\x1b[201~1~x")), QStringLiteral("x"));
}

}  // namespace
}  // namespace ui
