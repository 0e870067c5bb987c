// OSC 52 clipboard writes: selections, queries, parameter counts, the size
// bound, the permission rule, failing clipboards and the consent notice's
// bookkeeping.
#include "ui/terminal/pallorin_terminal.hpp"

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"
#include "ui/platform/fake_host_services.hpp"

namespace ui {
namespace {

using Permission = TerminalClipboardWritePermission;

// The hooks capture this and read permission and clipboardFails on each call, so a test may set
// them after construction. A copied Harness would still have hooks pointing at the original. The
// terminal is declared last, so the fields its hooks use are built before it and destroyed after
// it.
struct Harness {
  Permission permission = Permission::allowed;
  bool clipboardFails = false;
  QStringList written;
  QStringList blocked;
  QStringList succeeded;
  PallorinTerminal terminal{PallorinTerminal::Hooks{
      [this] { return permission; },
      [this](const QString& s) {
        // Returning before the append keeps written to successful writes only.
        if (clipboardFails) return false;
        written.append(s);
        return true;
      },
      [this](const QString& s) { blocked.append(s); },
      [this](const QString& s) { succeeded.append(s); },
  }};
};

// Each row sends one OSC sequence and lists what must reach the clipboard, what must be handed to
// the blocked hook and which debug line must appear. A payload is blocked both when permission is
// unconfigured and when an allowed write fails; a denied one reaches no hook.
TEST(PallorinTerminal, Osc52Table) {
  const QByteArray hello = QByteArray("hello").toBase64();
  struct Case {
    const char* name;
    QByteArray osc;
    Permission permission;
    bool clipboardFails;
    QStringList written;
    QStringList blocked;
    // Null means the row makes no check on the log, not that the log must be empty.
    const char* line;  // expected debug line, or null
  } cases[] = {
      {"c", "52;c;" + hello, Permission::allowed, false, {QStringLiteral("hello")}, {}, nullptr},
      {"empty selection", "52;;" + hello, Permission::allowed, false, {QStringLiteral("hello")}, {}, nullptr},
      {"p only", "52;p;" + hello, Permission::allowed, false, {}, {}, "Ignored unsupported OSC 52 selection"},
      {"cp",
       "52;cp;" + hello,
       Permission::allowed,
       false,
       {QStringLiteral("hello")},
       {},
       "Ignored unsupported OSC 52 selections"},
      {"x", "52;x;" + hello, Permission::allowed, false, {}, {}, "Rejected malformed OSC 52 command"},
      {"query", "52;c;?", Permission::allowed, false, {}, {}, "Rejected OSC 52 clipboard query"},
      {"one parameter", "52;c", Permission::allowed, false, {}, {}, "Rejected malformed OSC 52 command"},
      {"three parameters",
       "52;c;" + hello + ";x",
       Permission::allowed,
       false,
       {},
       {},
       "Rejected malformed OSC 52 command"},
      {"not base64", "52;c;@@@", Permission::allowed, false, {}, {}, "Rejected malformed OSC 52 payload"},
      {"not utf-8",
       "52;c;" + QByteArray("\xff\xfe").toBase64(),
       Permission::allowed,
       false,
       {},
       {},
       "Rejected malformed OSC 52 payload"},
      {"denied", "52;c;" + hello, Permission::denied, false, {}, {}, "Rejected unauthorized OSC 52 write"},
      {"unconfigured",
       "52;c;" + hello,
       Permission::unconfigured,
       false,
       {},
       {QStringLiteral("hello")},
       "Blocked OSC 52 write pending consent"},
      {"failing clipboard",
       "52;c;" + hello,
       Permission::allowed,
       true,
       {},
       {QStringLiteral("hello")},
       "OSC 52 clipboard write requires interaction"},
      {"other code", "2;title", Permission::allowed, false, {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture and Harness per row keep log lines and recorded strings from carrying over
    // into the next count.
    test_support::LogCapture capture;
    Harness h;
    h.permission = c.permission;
    h.clipboardFails = c.clipboardFails;
    // ESC ] opens the sequence and BEL ends it; the row supplies only what lies between.
    h.terminal.writeBytes("\x1b]" + c.osc + "\x07");
    EXPECT_EQ(h.written, c.written);
    EXPECT_EQ(h.blocked, c.blocked);
    // Comparing with c.written ties the success hook to real writes: it must stay silent for
    // blocked, denied and malformed input.
    EXPECT_EQ(h.succeeded, c.written);
    if (c.line) {
      EXPECT_EQ(capture.count_containing(std::string("[PallorinTerminal] ") + c.line), 1u);
    }
  }
}

TEST(PallorinTerminal, PayloadBoundIsTestedBeforeDecoding) {
  // 22,369,624 Base64 characters (16 MiB of "a") are decoded; one more is
  // refused with the oversized line.
  QByteArray payload = QByteArray(16 * 1024 * 1024, 'a').toBase64();
  // 16,777,216 bytes make 5,592,406 groups of three, the last one partial, and each group becomes
  // four characters. The cases below need this exact length to sit right at the bound.
  ASSERT_EQ(payload.size(), 22369624);
  {
    Harness h;
    h.terminal.writeBytes("\x1b]52;c;" + payload + "\x1b\\");
    ASSERT_EQ(h.written.size(), 1);
    EXPECT_EQ(h.written[0].size(), 16 * 1024 * 1024);
  }
  {
    test_support::LogCapture capture;
    Harness h;
    // The extra character follows the padding, so the text is no longer valid Base64 either.
    // Getting the oversized line instead of the malformed payload one shows that length is judged
    // first.
    h.terminal.writeBytes("\x1b]52;c;" + payload + "A\x07");
    EXPECT_TRUE(h.written.isEmpty());
    EXPECT_EQ(capture.count_containing("[PallorinTerminal] Rejected oversized OSC 52 payload"), 1u);
  }
  {
    // Past the bound the parameter count still holds: three parameters
    // stay malformed.
    test_support::LogCapture capture;
    Harness h;
    h.terminal.writeBytes("\x1b]52;c;" + payload + "AA;x\x07");
    EXPECT_EQ(capture.count_containing("[PallorinTerminal] Rejected malformed OSC 52 command"), 1u);
  }
}

// "Y" needs the peer flag, and an empty option needs both flags to become unconfigured. Any other
// text, such as "maybe", is denied just like "N".
TEST(PallorinTerminal, PermissionRule) {
  struct Case {
    const char* option;
    bool canAsk;
    bool peer;
    Permission expected;
  } cases[] = {
      {"Y", false, true, Permission::allowed},    {"Y", true, false, Permission::denied},
      {"", true, true, Permission::unconfigured}, {"", false, true, Permission::denied},
      {"N", true, true, Permission::denied},      {"maybe", true, true, Permission::denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.canAsk ? " ask" : "") + (c.peer ? " peer" : ""));
    EXPECT_EQ(terminalClipboardWritePermission(QString::fromLatin1(c.option), c.canAsk, c.peer), c.expected);
  }
  // Either being able to ask or a stored "Y" is enough; with neither, the request cannot be
  // handled.
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(true, QString()));
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(false, QStringLiteral("Y")));
  EXPECT_FALSE(canHandleTerminalClipboardWriteRequest(false, QString()));
}

TEST(PallorinTerminal, PlatformWriterAndHeldWriteCompletion) {
  test_support::LogCapture capture;
  test::FakeClipboard clipboard;
  EXPECT_TRUE(writeTerminalClipboardPlatform(clipboard, QStringLiteral("a")));
  clipboard.failing = true;
  EXPECT_FALSE(writeTerminalClipboardPlatform(clipboard, QStringLiteral("b")));
  // Counted before the failing write of "c" below, which could add to the same capture.
  EXPECT_EQ(capture.count_containing("[Terminal] Failed to write clipboard: clipboard unavailable"), 1u);

  // Counts runs of the completion callback, which needs both a passing permission check and a
  // successful write. "c" fails on the clipboard, "d" on the check, and only "e" passes both.
  int allowed = 0;
  EXPECT_FALSE(completeTerminalClipboardWrite(
      clipboard, [] { return true; }, QStringLiteral("c"), [&] { ++allowed; }));
  clipboard.failing = false;
  EXPECT_FALSE(completeTerminalClipboardWrite(
      clipboard, [] { return false; }, QStringLiteral("d"), [&] { ++allowed; }));
  EXPECT_EQ(allowed, 0);
  EXPECT_TRUE(completeTerminalClipboardWrite(
      clipboard, [] { return true; }, QStringLiteral("e"), [&] { ++allowed; }));
  EXPECT_EQ(allowed, 1);
  // The clipboard worked when "d" was refused, so its absence shows that the check stops the write
  // itself.
  EXPECT_EQ(clipboard.writes, (QStringList{QStringLiteral("a"), QStringLiteral("e")}));
}

// Equality compares tab, which is how the coordinator's source lookups below tell A from B.
struct Source {
  QString tab;
  bool operator==(const Source&) const = default;
};

TEST(TerminalClipboardNoticeCoordinator, StatesAndReplacement) {
  TerminalClipboardNoticeCoordinator<Source> c;
  int changes = 0;
  c.onChanged = [&] { ++changes; };
  const auto yes = [](const Source&) { return true; };
  const auto no = [](const Source&) { return false; };
  const Source a{QStringLiteral("A")};
  const Source b{QStringLiteral("B")};

  // A request is refused when the predicate returns false, and also under "N" when it returns
  // true. Both leave the coordinator idle, so there is nothing to claim or close.
  EXPECT_FALSE(c.recordBlocked(no, QString(), a, QStringLiteral("x")));
  EXPECT_FALSE(c.recordBlocked(yes, QStringLiteral("N"), a, QStringLiteral("x")));
  EXPECT_FALSE(c.claimCurrentAction());
  EXPECT_FALSE(c.beginClose());

  // idle → shown: the first request is answered, with canDecline from the
  // empty option.
  auto shown = c.recordBlocked(yes, QString(), a, QStringLiteral("first"));
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->canDecline);
  EXPECT_TRUE(c.visible());
  // A second write replaces it silently and keeps canDecline of the shown one.
  EXPECT_FALSE(c.recordBlocked(yes, QStringLiteral("Y"), b, QStringLiteral("second")));
  EXPECT_EQ(c.request()->payload, QStringLiteral("second"));
  EXPECT_TRUE(c.request()->canDecline);
  // Neither showing nor replacing calls onChanged; the caller learns of a new notice from the
  // returned request.
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(c.currentForSource(a));
  EXPECT_TRUE(c.currentForSource(b));

  // shown → acting: a held write is dropped meanwhile; a second claim gets
  // nothing.
  auto claimed = c.claimCurrentAction();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->payload, QStringLiteral("second"));
  EXPECT_FALSE(c.claimCurrentAction());
  EXPECT_FALSE(c.recordBlocked(yes, QString(), a, QStringLiteral("dropped")));
  EXPECT_EQ(c.request()->payload, QStringLiteral("second"));
  // Releasing returns to the shown state with the request still held, which is why beginClose
  // succeeds next.
  c.releaseAction();
  EXPECT_FALSE(c.actionInProgress());
  // Covers the claim, the refused second claim, the dropped write and the release; two calls fit
  // one for each step that changed state.
  EXPECT_EQ(changes, 2);

  // shown → closing → idle.
  EXPECT_TRUE(c.beginClose());
  // Closing also counts as an action in progress, so a claim is refused until clear.
  EXPECT_TRUE(c.actionInProgress());
  EXPECT_FALSE(c.claimCurrentAction());
  c.clear();
  EXPECT_FALSE(c.visible());
  EXPECT_FALSE(c.request());
  // A write held under "Y" (a failed direct write) cannot decline.
  auto oneTime = c.recordBlocked(yes, QStringLiteral("Y"), a, QStringLiteral("once"));
  ASSERT_TRUE(oneTime);
  EXPECT_FALSE(oneTime->canDecline);
}

}  // namespace
}  // namespace ui
