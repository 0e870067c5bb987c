/*
 * Checks the window helpers against WindowFixture, whose fake window manager, multi-window
 * facility, hub and bridge record what they are asked to do. A test first pushes the bridge
 * answers a helper will read, then calls the helper, and for asynchronous ones calls run() before
 * looking at the recorded effects. Table-driven cases name the failing row through SCOPED_TRACE.
 * The last test exercises a token-based focus recovery class directly, without a fixture.
 */
#include "ui/windows/window_helpers.hpp"

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include "ui/windows/multi_window_manager.hpp"
#include "ui/windows/tab_window_events.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::WindowFixture;

TEST(WindowOnTopTest, MinimisedMainWindowIsRestoredRaisedAndRegisteredActive) {
  WindowFixture w;
  w.wm.minimized = true;
  test_support::LogCapture capture;
  bool done = false;
  // The flag turns true only if the continuation ran with a successful outcome, so it covers both
  // completion and result.
  windowOnTop(*w.ctx, std::nullopt).then([&](bridge::Outcome<void> r) { done = r.ok(); });
  w.run();
  EXPECT_TRUE(done);
  // Comparing the whole list fixes the order as well: restore comes before show and focus, and the
  // always-on-top pair comes last, on before off.
  EXPECT_EQ(w.wm.ops, (QStringList{QStringLiteral("restore"), QStringLiteral("show"), QStringLiteral("focus"),
                                   QStringLiteral("setAlwaysOnTop 1"), QStringLiteral("setAlwaysOnTop 0")}));
  EXPECT_FALSE(w.wm.minimized);
  EXPECT_EQ(pallorinWinManager(*w.ctx).activeWindows(), std::vector<int>{0});
  EXPECT_EQ(capture.count_containing("Bring window 'null' on top"), 1u);
}

TEST(WindowOnTopTest, SessionWindowIsShownAndReportedToTheMainWindow) {
  // The second argument is this window's own id, which reappears below as the sender of the hub
  // message.
  WindowFixture w(bridge::DesktopType::remote, 2);
  // Ids are handed out from 1, so two windows must be created before window 2 exists in the
  // facility.
  ASSERT_TRUE(w.facility.createWindow("{}").ok());
  ASSERT_TRUE(w.facility.createWindow("{}").ok());
  test_support::LogCapture capture;
  windowOnTop(*w.ctx, 2).then([](bridge::Outcome<void>) {});
  w.run();
  EXPECT_EQ(capture.count_containing("Bring window '2' on top"), 1u);
  EXPECT_TRUE(w.facility.windows[2].focused);
  EXPECT_TRUE(w.facility.windows[2].visible);
  ASSERT_EQ(w.hub.calls.size(), 1u);
  EXPECT_EQ(w.hub.calls[0].from, 2);
  EXPECT_EQ(w.hub.calls[0].to, 0);
  EXPECT_EQ(w.hub.calls[0].method, "show");
  EXPECT_EQ(w.hub.calls[0].argument, (nlohmann::ordered_json{{"id", 2}}));
}

// Registers id 2 directly on the manager; no hub message is sent or delivered here.
TEST(WindowOnTopTest, MainWindowAddsTheShownSessionWindowToItsActiveSet) {
  WindowFixture main;
  auto& manager = pallorinWinManager(*main.ctx);
  manager.registerActiveWindow(2).then([](bridge::Outcome<void>) {});
  main.run();
  EXPECT_EQ(manager.activeWindows(), std::vector<int>{2});
}

TEST(WindowNameTest, ByKind) {
  struct Case {
    std::optional<app::WindowType> own;
    std::optional<app::WindowType> override;
    const char* expected;
  };
  // Terminal, Main and Unknown have no prefix and give the bare name. The row with both values set
  // shows the override replacing the window's own type.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Tessaly"},
      {app::WindowType::Terminal, std::nullopt, "Tessaly"},
      {app::WindowType::FileTransfer, std::nullopt, "File Transfer - Tessaly"},
      {app::WindowType::ViewCamera, std::nullopt, "View Camera - Tessaly"},
      {app::WindowType::PortForward, std::nullopt, "Port Forward - Tessaly"},
      {app::WindowType::RemoteDesktop, std::nullopt, "Remote Desktop - Tessaly"},
      {app::WindowType::Terminal, app::WindowType::RemoteDesktop, "Remote Desktop - Tessaly"},
      {std::nullopt, app::WindowType::Main, "Tessaly"},
      {std::nullopt, app::WindowType::Unknown, "Tessaly"},
  };
  WindowFixture w;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // One fixture serves all rows, so the type is set each time, including back to none, to keep a
    // row from inheriting the previous one.
    setWindowType(*w.ctx, c.own);
    EXPECT_EQ(getWindowName(*w.ctx, c.override), QString::fromUtf8(c.expected));
  }
}

TEST(DesktopTabLabelTest, AliasAndStoredHostName) {
  WindowFixture w;
  struct Case {
    const char* alias;
    const char* peer;  // main_get_peer_sync's answer
    const char* expected;
  };
  // The rows cover an empty alias, an alias that already contains the host name in another case,
  // one that does not, and host names that are empty, missing or not text. The last three leave
  // the label without an "@" part.
  const Case cases[] = {
      {"", R"({"info":{"hostname":"Office"}})", "123456789@Office"},
      {"my OFFICE box", R"({"info":{"hostname":"Office"}})", "my OFFICE box"},
      {"Laptop", R"({"info":{"hostname":"Office"}})", "Laptop@Office"},
      {"", R"({"info":{"hostname":""}})", "123456789"},
      {"", R"({"info":{}})", "123456789"},
      {"", R"({"info":{"hostname":7}})", "123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    w.fake->push("main_get_peer_sync", FakeJson(c.peer));
    EXPECT_EQ(getDesktopTabLabel(*w.ctx, QStringLiteral("123456789"), QString::fromUtf8(c.alias)),
              QString::fromUtf8(c.expected));
  }
  // Capturing starts after the table, so the count of one belongs to the unparsable answer alone.
  // The label then falls back to the alias.
  test_support::LogCapture capture;
  w.fake->push("main_get_peer_sync", FakeJson("not json"));
  EXPECT_EQ(getDesktopTabLabel(*w.ctx, QStringLiteral("1"), QStringLiteral("a")), QStringLiteral("a"));
  EXPECT_EQ(capture.count_containing("Failed to get hostname:"), 1u);

  // The window title reads the peer's alias option.
  w.fake->push("main_get_peer_option_sync", FakeJson("Desk"));
  w.fake->push("main_get_peer_sync", FakeJson(R"({"info":{"hostname":"host1"}})"));
  // "Desk" does not contain "host1", so the label is "Desk@host1"; the separator and the prefixed
  // application name follow.
  EXPECT_EQ(getWindowNameWithId(*w.ctx, QStringLiteral("42"), app::WindowType::FileTransfer),
            QStringLiteral("Desk@host1 - File Transfer - Tessaly"));
  EXPECT_EQ(w.fake->callsOf("main_get_peer_option_sync").back()["key"], "alias");
}

TEST(StartServiceTest, InstalledProgramAsksTheAdministratorFirst) {
  struct Case {
    const char* name;
    bool installed;
    bool granted;
    bool start;
    std::vector<std::string> stored;  // "stop-service" values written
  };
  // Starting clears the option, stored as an empty string, and stopping stores "Y". A refusal
  // writes nothing, and a program that is not installed writes without asking.
  const Case cases[] = {
      {"refused", true, false, true, {}},
      {"granted start", true, true, true, {""}},
      {"granted stop", true, true, false, {"Y"}},
      {"not installed", false, false, false, {"Y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per row starts the recorded calls from zero, which the exact counts below
    // depend on.
    WindowFixture w;
    int shown = 0;
    w.ctx->showMainWindow = [&] {
      ++shown;
      return bridge::Future<void>::ready(bridge::Outcome<void>());
    };
    w.fake->push("main_is_installed", FakeJson(c.installed));
    // Pushed even for the row that is not installed; the count of zero at the end proves that the
    // answer was never requested.
    w.fake->push("main_check_super_user_permission", FakeJson(c.granted));
    startService(*w.ctx, c.start).then([](bridge::Outcome<void>) {});
    w.run();
    std::vector<std::string> stored;
    for (const auto& call : w.fake->callsOf("main_set_option")) {
      EXPECT_EQ(call["key"], "stop-service");
      stored.push_back(call["value"].get<std::string>());
    }
    EXPECT_EQ(stored, c.stored);
    // The refused row also expects one showing, since the main window appears before the refusal
    // ends the task.
    EXPECT_EQ(shown, c.installed ? 1 : 0);
    EXPECT_EQ(w.fake->countOf("main_check_super_user_permission"), c.installed ? 1u : 0u);
  }
}

TEST(WindowHelpersTest, SmallValues) {
  WindowFixture w;
  // Read before anything is stored, so this is the default 280 x 300 plus 2 and 38. After the
  // setter, 300 x 400 gives 302 x 438.
  EXPECT_EQ(getIncomingOnlyHomeSize(*w.ctx), QSizeF(282, 338));
  setIncomingOnlyHomeSize(*w.ctx, QSizeF(300, 400));
  EXPECT_EQ(getIncomingOnlyHomeSize(*w.ctx), QSizeF(302, 438));
  EXPECT_EQ(getIncomingOnlySettingsSize(), QSizeF(768, 600));
  // Leading and trailing spaces are replaced as well as the inner one.
  EXPECT_EQ(nonBreaking(QStringLiteral(" a b ")), QStringLiteral("\u00a0a\u00a0b\u00a0"));

  setResizable(*w.ctx, false);
  disableWindowMovable(*w.ctx, std::nullopt);
  // The first created window gets id 1, which the next call needs. The call without an id before
  // it acts on the context's own window manager instead.
  ASSERT_TRUE(w.facility.createWindow("{}").ok());
  disableWindowMovable(*w.ctx, 1);
  EXPECT_FALSE(w.wm.resizable);
  EXPECT_FALSE(w.wm.movable);
  EXPECT_FALSE(w.facility.windows[1].movable);
}

TEST(WindowHelpersTest, InHomePageWhileTheMainWindowsFirstTabIsSelected) {
  struct Tabs final : TabHost {
    int tabs = 0;
    int current = 0;
    int count() const override { return tabs; }
    int selected() const override { return current; }
    void clear() override { tabs = 0; }
    void rebuild() override {}
  };
  struct Case {
    const char* name;
    bridge::DesktopType role;
    bool registered;
    int tabs;
    int selected;
    bool expected;
  };
  // The first four rows vary the tabs of a registered main window, the fifth registers no host,
  // and the last two meet the tab condition but fail on the role.
  const Case cases[] = {
      {"home selected", bridge::DesktopType::main, true, 1, 0, true},
      {"settings selected", bridge::DesktopType::main, true, 2, 1, false},
      {"home selected beside settings", bridge::DesktopType::main, true, 2, 0, true},
      {"no tab yet", bridge::DesktopType::main, true, 0, 0, false},
      {"no tab page", bridge::DesktopType::main, false, 0, 0, false},
      {"a session window's first tab", bridge::DesktopType::remote, true, 1, 0, false},
      {"the connection manager's first tab", bridge::DesktopType::cm, true, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the remote role is given a window id of its own here; the other roles run without one.
    WindowFixture w(c.role, c.role == bridge::DesktopType::remote ? std::optional<int>(1) : std::nullopt);
    auto tabs = std::make_shared<Tabs>();
    tabs->tabs = c.tabs;
    tabs->current = c.selected;
    // Registered under the same empty tag that isInHomePage looks up. Skipping this makes the
    // lookup return null, which must read as not being on the home page.
    if (c.registered) w.ctx->registry().put<TabHost>(QString(), tabs);
    EXPECT_EQ(isInHomePage(*w.ctx), c.expected);
  }
}

// Each queue() replaces the pending token, so of the first three only the third can be consumed,
// and only once.
TEST(FullScreenFocusRecoveryTest, OnlyTheLatestTokenIsConsumedOnce) {
  MacOSFullScreenFocusRecovery r;
  r.queue();
  const auto second = r.queue();
  const auto third = r.queue();
  EXPECT_FALSE(r.consume(second));
  EXPECT_TRUE(r.consume(third));
  EXPECT_FALSE(r.consume(third));
  const auto fourth = r.queue();
  EXPECT_FALSE(r.consume(second));  // a stale token leaves the pending one
  EXPECT_TRUE(r.consume(fourth));
  const auto fifth = r.queue();
  r.cancel();
  // After cancel() even the newest token is refused, because nothing is pending any more.
  EXPECT_FALSE(r.consume(fifth));
}

}  // namespace
}  // namespace ui
