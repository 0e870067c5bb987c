// A terminal over the stand-in core whose peer runs a real shell: its
// output reaches the screen with its colours, resizes reach the shell, its
// exit code is shown and closing the terminal ends it. The shell answers in
// real time, so each step waits for its output with a bounded poll.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/terminal_model.hpp"

namespace ui {
namespace {

using bridge::test::StandIn;

constexpr int kShellLimitMs = 15000;

struct ShellTerminal {
  const StandIn& standIn = StandIn::get();
  QTemporaryDir home;
  std::unique_ptr<WindowContext> ctx;
  std::shared_ptr<FFI> ffi;
  std::unique_ptr<TerminalModel> model;
  const QString peer = QStringLiteral("123456789");

  ShellTerminal() {
    standIn.reset();
    setenv("CORE_STANDIN_HOME", home.path().toUtf8().constData(), 1);
    char err[256] = {};
    const auto load =
        reinterpret_cast<decltype(&standin_load_scenario)>(standIn.symbol("standin_load_scenario"));
    EXPECT_EQ(load(R"({"peer": {"id": "123456789", "terminal": "pty"}})", err, sizeof err), 0) << err;
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::terminal;
    o.windowId = 3;
    o.lookup = standIn.lookup();
    ctx = std::make_unique<WindowContext>(std::move(o), WindowContext::Services{});
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("terminal"))).ok());
    ffi = TerminalConnectionManager::of(*ctx).getConnection(peer);
    model = std::make_unique<TerminalModel>(*ffi, 1);
    ffi->registerTerminalModel(1, *model);
    model->setFrameScheduler([](std::function<void()> fn) { fn(); });
    model->terminal.resize(80, 24, 8, 16);
  }
  ~ShellTerminal() {
    if (model) {
      model->dispose();
      ffi->unregisterTerminalModel(1);
    }
    model.reset();
    ffi.reset();
    ctx.reset();
    standIn.reset();
    unsetenv("CORE_STANDIN_HOME");
  }
  bool waitFor(const std::function<bool()>& done) { return bridge::test::waitUntil(done, kShellLimitMs); }
  // The terminal is open and the shell has printed its first prompt ("$ ",
  // or "# " when the tests run as root). Input typed earlier is echoed ahead
  // of the prompt, so the output would share the prompt's row.
  bool waitForPrompt() {
    return waitFor([&] {
      if (!model->terminalOpened()) return false;
      const QString text = model->terminal.screenText().trimmed();
      return text.endsWith(QLatin1Char('$')) || text.endsWith(QLatin1Char('#'));
    });
  }
  // The stand-in's record of calls.
  std::string callLog() const {
    const auto read = reinterpret_cast<decltype(&standin_call_log)>(standIn.symbol("standin_call_log"));
    return standin_read_text(read);
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The connection ends (the last tab goes) and a new one opens the same
  // terminal, as after a reconnect of the window.
  void reconnect() {
    model->dispose();
    ffi->unregisterTerminalModel(1);
    model.reset();
    ffi.reset();
    TerminalConnectionManager::of(*ctx).releaseConnection(peer);
    EXPECT_TRUE(waitFor([&] { return count(callLog(), "session_close\"") >= 1; }));
    ffi = TerminalConnectionManager::of(*ctx).getConnection(peer);
    model = std::make_unique<TerminalModel>(*ffi, 1);
    ffi->registerTerminalModel(1, *model);
    model->setFrameScheduler([](std::function<void()> fn) { fn(); });
    model->terminal.resize(80, 24, 8, 16);
  }
  bool screenShows(const QString& text) {
    return waitFor([&] { return model->terminal.screenText().contains(text); });
  }
  void type(const char* line) { model->terminal.sendInput(QString::fromUtf8(line)); }
  // The screen row whose text is exactly `text`, or -1.
  int rowOf(const QString& text) const {
    const QStringList rows = model->terminal.screenText().split(QLatin1Char('\n'));
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i].trimmed() == text) return i;
    }
    return -1;
  }
};

TEST(TerminalShellTest, OutputColoursResizesAndExitCodeReachTheScreen) {
  ShellTerminal t;
  ASSERT_TRUE(t.waitForPrompt());

  t.type("printf '\\033[1;31mred\\033[0m\\n'\r");
  ASSERT_TRUE(t.waitFor([&] { return t.rowOf(QStringLiteral("red")) >= 0; }))
      << t.model->terminal.screenText().toStdString();
  const int row = t.rowOf(QStringLiteral("red"));
  const int top = t.model->terminal.scrollbackCount();
  const TerminalCell cell = t.model->terminal.cellAt(top + row, 0);
  EXPECT_EQ(cell.ch, U'r');
  EXPECT_TRUE(cell.attrs.flags & TerminalAttrs::bold);
  ASSERT_NE(cell.attrs.fg, kTerminalDefaultColor);
  EXPECT_GT((cell.attrs.fg >> 16) & 0xff, 0x80u);
  EXPECT_LT((cell.attrs.fg >> 8) & 0xff, 0x80u);
  EXPECT_LT(cell.attrs.fg & 0xff, 0x80u);

  // The shell starts at the asked size and follows a resize.
  t.type("stty size\r");
  EXPECT_TRUE(t.screenShows(QStringLiteral("24 80")));
  t.model->terminal.resize(100, 30, 8, 16);
  t.type("stty size\r");
  EXPECT_TRUE(t.screenShows(QStringLiteral("30 100"))) << t.model->terminal.screenText().toStdString();

  // Only the fixed environment, and a home of its own.
  t.type("echo \"[$TERM|$LANG|$PATH|${USER:-none}]\"; pwd\r");
  EXPECT_TRUE(t.screenShows(QStringLiteral("[xterm-256color|C.UTF-8|/usr/bin:/bin|none]")));
  EXPECT_TRUE(t.screenShows(t.home.path() + QStringLiteral("/shell-home-")));

  int closed = 0;
  t.model->onTerminalClosed = [&] { ++closed; };
  t.type("exit 3\r");
  EXPECT_TRUE(t.screenShows(QStringLiteral("Terminal closed with exit code: 3")));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(t.model->terminalOpened());
  // Its home is removed once it is reaped.
  EXPECT_TRUE(t.waitFor(
      [&] { return QDir(t.home.path()).entryList({QStringLiteral("shell-home-*")}, QDir::Dirs).isEmpty(); }));
}

TEST(TerminalShellTest, AKilledShellReportsTheSignal) {
  ShellTerminal t;
  ASSERT_TRUE(t.waitForPrompt());
  t.type("kill -9 $$\r");
  EXPECT_TRUE(t.screenShows(QStringLiteral("Terminal closed with exit code: 137")));
}

TEST(TerminalShellTest, ClosingTheTerminalEndsAShellThatIgnoresTheHangUp) {
  ShellTerminal t;
  ASSERT_TRUE(t.waitForPrompt());
  // Killed once the grace period after the hang-up has passed.
  t.type("trap '' HUP; echo \"pid:$$:\"\r");
  QRegularExpression re(QStringLiteral("pid:(\\d+):"));
  ASSERT_TRUE(t.waitFor([&] { return re.match(t.model->terminal.screenText()).hasMatch(); }));
  const pid_t shell = re.match(t.model->terminal.screenText()).captured(1).toInt();
  ASSERT_GT(shell, 0);
  ASSERT_EQ(kill(shell, 0), 0);

  (void)bridge::test::await(t.model->closeTerminal());
  EXPECT_TRUE(t.screenShows(QStringLiteral("Terminal closed with exit code: 0")));
  EXPECT_TRUE(t.waitFor([&] { return kill(shell, 0) != 0 && errno == ESRCH; }));
}

TEST(TerminalShellTest, AKeptShellSurvivesAReconnectAndItsReplayAnswersNoQuery) {
  ShellTerminal t;
  ASSERT_TRUE(t.waitForPrompt());
  t.type("echo \"pid:$$:\"\r");
  QRegularExpression re(QStringLiteral("pid:(\\d+):"));
  ASSERT_TRUE(t.waitFor([&] { return re.match(t.model->terminal.screenText()).hasMatch(); }));
  const pid_t shell = re.match(t.model->terminal.screenText()).captured(1).toInt();
  ASSERT_GT(shell, 0);
  ASSERT_TRUE(bridge::test::await(t.ctx->bridge().sessionToggleOption(t.ffi->sessionId,
                                                                      QStringLiteral("terminal-persistent")))
                  .ok());
  const std::size_t inputs = t.count(t.callLog(), "session_send_terminal_input");

  t.reconnect();
  ASSERT_TRUE(t.waitFor([&] { return t.model->terminalOpened(); }));
  // The replay shows the earlier output; its screen query is not answered.
  EXPECT_TRUE(t.screenShows(QStringLiteral("pid:%1:").arg(shell)))
      << t.model->terminal.screenText().toStdString();
  t.type("echo \"again:$$:\"\r");
  EXPECT_TRUE(t.screenShows(QStringLiteral("again:%1:").arg(shell)))
      << t.model->terminal.screenText().toStdString();
  EXPECT_EQ(t.count(t.callLog(), "session_send_terminal_input"), inputs + 1);
  EXPECT_EQ(kill(shell, 0), 0);
}

TEST(TerminalShellTest, EndingTheSessionEndsTheShell) {
  pid_t shell = 0;
  {
    ShellTerminal t;
    ASSERT_TRUE(t.waitForPrompt());
    t.type("echo \"pid:$$:\"\r");
    QRegularExpression re(QStringLiteral("pid:(\\d+):"));
    ASSERT_TRUE(t.waitFor([&] { return re.match(t.model->terminal.screenText()).hasMatch(); }));
    shell = re.match(t.model->terminal.screenText()).captured(1).toInt();
    ASSERT_GT(shell, 0);
  }  // the stand-in forgets the session
  EXPECT_TRUE(bridge::test::waitUntil([&] { return kill(shell, 0) != 0 && errno == ESRCH; }, kShellLimitMs));
}

}  // namespace
}  // namespace ui
