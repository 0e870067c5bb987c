/*
 * Drives the multi-window manager against fakes and checks which windows it opens, reuses, asks
 * and closes. A test calls the manager, pumps the event loop with run() so that the returned
 * future can settle, then reads two records: facility for what was done to windows, and hub for
 * the calls sent to them. Session windows get ids from 1 in the order they open, and 0 is the main
 * window. Fake answers are set before the call that needs them. Both records grow during a test
 * unless it clears them, so an expected count depends on the earlier steps.
 */
#include "ui/windows/multi_window_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <test_support/log_capture.hpp>

#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using app::WindowType;
using bridge::FakeJson;
using test::WindowFixture;

// The main window with its manager; session windows answer through the
// fake hub.
struct MainWindow : WindowFixture {
  // The base fixture is built before this member, so ctx already exists when the manager is looked
  // up.
  PallorinMultiWindowManager& manager = pallorinWinManager(*ctx);

  // Runs the loop once and hands back the value. A failed outcome fails the test, but a future
  // that has not settled just gives nullopt, so a caller that reads the value should assert on it
  // first.
  template <class T>
  std::optional<T> settle(bridge::Future<T> f) {
    std::optional<T> out;
    f.then([&](bridge::Outcome<T> r) {
      // error() is read only when the outcome failed; the message is built lazily by the
      // conditional.
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().toString().toStdString());
      if (r.ok()) out = std::move(r).value();
    });
    run();
    return out;
  }
  // There is no value whose absence could show an unsettled future, so done is checked here: an
  // operation that hangs fails the test.
  void settleVoid(bridge::Future<void> f) {
    bool done = false;
    f.then([&](bridge::Outcome<void> r) {
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().toString().toStdString());
      done = true;
    });
    run();
    EXPECT_TRUE(done);
  }
  // One handler serves every key: the named option gets value and all others read as empty text.
  // The lambda keeps the raw pointers, so pass literals or strings that outlive the fixture.
  void setLocalOption(const char* key, const char* value) {
    fake->setHandler("main_get_local_option", [key, value](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(a["key"] == key ? value : "");
    });
  }
};

TEST(MultiWindowManagerTest, FirstRemoteSessionOpensASizedCentredTitledWindow) {
  MainWindow w;
  // The host name from this peer answer ends up in the title, as 123456789@Office.
  w.fake->push("main_get_peer_sync", FakeJson(R"({"info":{"hostname":"Office"}})"));
  w.settle(w.manager.newRemoteDesktop(QStringLiteral("123456789"), {}));
  ASSERT_EQ(w.facility.windows.size(), 1u);
  // Unset password and forceRelay are written as null, while the other unset options leave no key
  // at all.
  EXPECT_EQ(w.facility.windows[1].argument,
            R"({"type":1,"id":"123456789","password":null,"forceRelay":null})");
  // The whole list is compared, so the order counts too: the window gets its frame, position and
  // title before it is shown.
  EXPECT_EQ(w.facility.ops,
            (QStringList{QStringLiteral("create 1"), QStringLiteral("setFrame 1 0,0 1300x740"),
                         QStringLiteral("center 1"),
                         QStringLiteral("setTitle 1 123456789@Office - Remote Desktop - Tessaly"),
                         QStringLiteral("show 1")}));
  EXPECT_EQ(w.manager.activeWindows(), std::vector<int>{1});
  EXPECT_EQ(w.manager.windows(WindowType::RemoteDesktop), std::vector<int>{1});
}

// These texts are compared character for character, so key order and the choice between null and a
// missing key are part of the contract with the window that reads them.
TEST(MultiWindowManagerTest, WindowArgumentTexts) {
  SessionOptions all;
  all.password = QStringLiteral("pw");
  all.forceRelay = true;
  all.switchUuid = QStringLiteral("u-1");
  all.isRDP = true;
  all.isSharedPassword = false;
  all.connToken = QStringLiteral("tok");
  EXPECT_EQ(PallorinMultiWindowManager::newSessionArgument(WindowType::PortForward, QStringLiteral("9"), all),
            R"({"type":4,"id":"9","password":"pw","forceRelay":true,"switch_uuid":"u-1","isRDP":true,)"
            R"("isSharedPassword":false,"connToken":"tok"})");
  // Unlike a session argument, a terminal argument keeps isSharedPassword and connToken as null
  // when they are unset.
  EXPECT_EQ(
      PallorinMultiWindowManager::newTerminalArgument(QStringLiteral("9"), {}),
      R"({"type":5,"id":"9","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})");
  SessionOptions some;
  some.password = QStringLiteral("x");
  some.forceRelay = false;
  some.isSharedPassword = true;
  // A false forceRelay is written as false and stays distinct from null, which means unset.
  EXPECT_EQ(
      PallorinMultiWindowManager::newTerminalArgument(QStringLiteral("7"), some),
      R"({"type":5,"id":"7","password":"x","forceRelay":false,"isSharedPassword":true,"connToken":null})");
}

TEST(MultiWindowManagerTest, RemoteSessionsAsTabsOrWindows) {
  {
    // No option is set in this block, so this is the default behaviour.
    SCOPED_TRACE("tabs on: a second peer becomes a tab of the first active window");
    MainWindow w;
    w.settle(w.manager.newRemoteDesktop(QStringLiteral("a"), {}));
    w.settle(w.manager.newRemoteDesktop(QStringLiteral("b"), {}));
    EXPECT_EQ(w.facility.windows.size(), 1u);
    ASSERT_EQ(w.hub.callsOf("new_remote_desktop").size(), 1u);
    EXPECT_EQ(w.hub.callsOf("new_remote_desktop")[0].to, 1);
    EXPECT_EQ(w.hub.callsOf("new_remote_desktop")[0].argument,
              R"({"type":1,"id":"b","password":null,"forceRelay":null})");
    // In tab mode the manager does not ask whether the peer is already open; it hands the argument
    // straight to window 1.
    EXPECT_TRUE(w.hub.callsOf("active_session").empty());
  }
  {
    SCOPED_TRACE("tabs off: a peer already open comes to the front");
    MainWindow w;
    w.setLocalOption("enable-open-new-connections-in-tabs", "N");
    w.settle(w.manager.newRemoteDesktop(QStringLiteral("a"), {}));
    // Window 1 claims peer a, so the second request must end there, with the window's own answer
    // as the reply.
    w.hub.answer(1, "active_session", true);
    auto r = w.settle(w.manager.newRemoteDesktop(QStringLiteral("a"), {}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reply, true);
    EXPECT_EQ(w.facility.windows.size(), 1u);
    EXPECT_EQ(w.hub.callsOf("active_session")[0].argument, "a");
    EXPECT_TRUE(w.hub.callsOf("new_remote_desktop").empty());
  }
  {
    SCOPED_TRACE("tabs off: a new peer reuses a hidden window, else opens one");
    MainWindow w;
    w.setLocalOption("enable-open-new-connections-in-tabs", "N");
    w.settle(w.manager.newRemoteDesktop(QStringLiteral("a"), {}));
    w.hub.answer(1, "active_session", false);
    w.settle(w.manager.newRemoteDesktop(QStringLiteral("b"), {}));
    EXPECT_EQ(w.facility.windows.size(), 2u);  // window 1 is still on screen
    // Dropping a window from the active list is what makes it hidden for the manager: its id moves
    // to the inactive list and the window itself stays alive.
    w.settleVoid(w.manager.unregisterActiveWindow(1));
    EXPECT_EQ(w.manager.inactiveWindows(), std::vector<int>{1});
    w.facility.ops.clear();
    // The saved frame has a size but no offsets, and restoring it shows up as a centring with no
    // setFrame.
    w.peerUi["c"]["wm_RemoteDesktop"] = R"({"width":800.0,"height":600.0})";
    w.settle(w.manager.newRemoteDesktop(QStringLiteral("c"), {}));
    EXPECT_EQ(w.facility.windows.size(), 2u);
    ASSERT_EQ(w.hub.callsOf("new_remote_desktop").size(), 1u);
    EXPECT_EQ(w.hub.callsOf("new_remote_desktop")[0].to, 1);
    EXPECT_EQ(w.facility.ops, QStringList{QStringLiteral("center 1")});  // restored for peer c; no show
    // A reused window is appended at the end, so the list follows the order of activation and not
    // the ids: 2 stayed active, then 1 came back.
    EXPECT_EQ(w.manager.activeWindows(), (std::vector<int>{2, 1}));
    EXPECT_TRUE(w.manager.inactiveWindows().empty());
  }
  {
    SCOPED_TRACE("tabs off: a hidden window of another kind is not reused");
    MainWindow w;
    w.setLocalOption("enable-open-new-connections-in-tabs", "N");
    // Window 1 is now a file transfer. Once hidden it is the one inactive window, yet the remote
    // session for b has to open window 2.
    w.settle(w.manager.newFileTransfer(QStringLiteral("a"), {}));
    w.settleVoid(w.manager.unregisterActiveWindow(1));
    w.settle(w.manager.newRemoteDesktop(QStringLiteral("b"), {}));
    EXPECT_EQ(w.facility.windows.size(), 2u);
    EXPECT_EQ(w.manager.windows(WindowType::RemoteDesktop), std::vector<int>{2});
    EXPECT_EQ(w.manager.inactiveWindows(), std::vector<int>{1});
    EXPECT_TRUE(w.hub.callsOf("new_remote_desktop").empty());
  }
}

// File transfers share a window by default, just like remote sessions, and again without an
// active_session question.
TEST(MultiWindowManagerTest, FileTransferTabsAndReusedWindowsAreShown) {
  MainWindow w;
  w.settle(w.manager.newFileTransfer(QStringLiteral("a"), {}));
  w.settle(w.manager.newFileTransfer(QStringLiteral("b"), {}));
  EXPECT_EQ(w.facility.windows.size(), 1u);
  EXPECT_EQ(w.hub.callsOf("new_file_transfer").size(), 1u);
  EXPECT_TRUE(w.hub.callsOf("active_session").empty());

  // A moved camera tab reuses a hidden camera window and shows it.
  w.settle(w.manager.newViewCamera(QStringLiteral("c"), {}));
  w.settleVoid(w.manager.unregisterActiveWindow(2));
  w.facility.ops.clear();
  // Window 5 is where the tab comes from. Its id and the session id travel in the argument in
  // place of password and forceRelay, so the receiving window gets the existing session named.
  w.settleVoid(
      w.manager.moveTabToNewWindow(5, QStringLiteral("c"), QStringLiteral("s-1"), WindowType::ViewCamera));
  ASSERT_EQ(w.hub.callsOf("new_view_camera").size(), 1u);
  EXPECT_EQ(w.hub.callsOf("new_view_camera")[0].argument,
            R"({"type":3,"id":"c","tab_window_id":5,"session_id":"s-1"})");
  // Reusing a hidden window for a remote session records no show, but here the show is expected.
  EXPECT_TRUE(w.facility.ops.contains(QStringLiteral("show 2")));
}

TEST(MultiWindowManagerTest, TerminalsAreNeverTabs) {
  MainWindow w;
  SessionOptions options;
  options.password = QStringLiteral("pw");
  options.connToken = QStringLiteral("t");
  w.settleVoid(w.manager.newTerminal(QStringLiteral("p"), options));
  EXPECT_EQ(
      w.facility.windows[1].argument,
      R"({"type":5,"id":"p","password":"pw","forceRelay":null,"isSharedPassword":null,"connToken":"t"})");
  // Window 1 has no answer set for active_session, so the same peer gets a second terminal window
  // instead of a tab.
  w.settleVoid(w.manager.newTerminal(QStringLiteral("p"), {}));
  EXPECT_EQ(w.facility.windows.size(), 2u);
  EXPECT_EQ(w.facility.windows[2].title, QStringLiteral("p - Tessaly"));  // terminals: the bare name
  // The newest answers first; one that shows the peer opens nothing.
  w.hub.calls.clear();
  w.hub.answer(2, "active_session", true);
  w.hub.answer(1, "active_session", false);
  w.settleVoid(w.manager.newTerminal(QStringLiteral("p"), {}));
  EXPECT_EQ(w.facility.windows.size(), 2u);
  // Window 2 says yes, so window 1 is not asked: the search goes from the newest id down and stops
  // at the first match.
  const auto asked = w.hub.callsOf("active_session");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].to, 2);
}

// Arming raises a flag that has to last until the new terminal has taken its session. The manager
// sees that moment by polling the session count, and then clears the environment variable once.
TEST(MultiWindowManagerTest, TerminalAdminIsResetOnceTheTerminalTookItsSession) {
  MainWindow w;
  uint64_t sessions = 0;
  w.fake->setHandler("peer_get_sessions_count",
                     [&](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(sessions); });
  // Counts every main_set_env call. Arming makes none of its own, as the zero further down shows,
  // so the number equals the number of resets.
  auto resets = [&] { return w.fake->callsOf("main_set_env").size(); };

  w.manager.armTerminalAdmin();
  w.settleVoid(w.manager.newTerminal(QStringLiteral("p"), {}));
  EXPECT_EQ(w.fake->callsOf("peer_get_sessions_count")[0]["connType"], 5);
  // The count is still 0 after 300 ms, so the flag must stay; clearing it now would take it away
  // before the terminal's session exists.
  w.run(300);
  EXPECT_EQ(resets(), 0u);
  // The count rises from 0 to 1, and the next poll, due within 100 ms, does the reset.
  sessions = 1;
  w.run(100);
  ASSERT_EQ(resets(), 1u);
  EXPECT_EQ(w.fake->callsOf("main_set_env")[0], (FakeJson{{"key", "IS_TERMINAL_ADMIN"}, {"value", ""}}));
  // A full minute later there is no second reset, so the poll ended with the first one.
  w.run(60'000);
  EXPECT_EQ(resets(), 1u);

  // An open window took the session: reset at once.
  w.hub.answer(1, "active_session", true);
  w.manager.armTerminalAdmin();
  w.settleVoid(w.manager.newTerminal(QStringLiteral("p"), {}));
  EXPECT_EQ(resets(), 2u);

  // Never taken within 30 s: left set, and reset before a later terminal.
  w.hub.answer(1, "active_session", false);
  // sessions is still 1 from the first part, and that does not trigger a reset for q. The count
  // has to rise above what it was when the terminal opened; being non-zero is not enough.
  test_support::LogCapture capture;
  w.manager.armTerminalAdmin();
  w.settleVoid(w.manager.newTerminal(QStringLiteral("q"), {}));
  // Just past the 30 s limit, so the poll has given up and logged its line.
  w.run(31'000);
  EXPECT_EQ(resets(), 2u);
  EXPECT_EQ(capture.count_containing("IS_TERMINAL_ADMIN left set"), 1u);
  // This terminal was not armed, so the flag left over from q is cleared here before r could pick
  // it up.
  w.settleVoid(w.manager.newTerminal(QStringLiteral("r"), {}));
  EXPECT_EQ(resets(), 3u);
  // Nothing armed, nothing set: a terminal touches nothing.
  w.settleVoid(w.manager.newTerminal(QStringLiteral("s"), {}));
  EXPECT_EQ(resets(), 3u);

  // A second admin terminal while the first one's poll runs: the flag stays
  // for it, and its own session resets it.
  w.manager.armTerminalAdmin();
  w.settleVoid(w.manager.newTerminal(QStringLiteral("t"), {}));
  w.run(200);
  // Armed again 200 ms into the poll for t. This must not be taken for a leftover flag, which the
  // next newTerminal would clear at once.
  w.manager.armTerminalAdmin();
  w.settleVoid(w.manager.newTerminal(QStringLiteral("u"), {}));
  EXPECT_EQ(resets(), 3u);
  w.run(1000);
  EXPECT_EQ(resets(), 3u);
  // The rise from 1 to 2 gives a single reset although two terminals were armed, and the 31 s that
  // follow add no other.
  sessions = 2;
  w.run(100);
  EXPECT_EQ(resets(), 4u);
  w.run(31'000);
  EXPECT_EQ(resets(), 4u);
}

TEST(MultiWindowManagerTest, CallPicksTheFirstActiveWindowOfTheKind) {
  MainWindow w;
  // With no window of the kind the call still succeeds, with an empty window list and nothing
  // sent.
  auto none = w.settle(w.manager.call(WindowType::PortForward, "x", nullptr));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->windows.empty());
  EXPECT_TRUE(w.hub.calls.empty());

  w.settle(w.manager.newPortForward(QStringLiteral("a"), {}));
  w.settle(w.manager.newFileTransfer(QStringLiteral("b"), {}));
  w.settle(w.manager.newPortForward(QStringLiteral("c"), {}));  // a tab of window 1
  EXPECT_EQ(w.hub.callsOf("new_port_forward").size(), 1u);
  // Opened directly, so it does not become a tab. Port forwards are now windows 1 and 3, and
  // window 2 is the file transfer.
  w.settle(w.manager.newSessionWindow(WindowType::PortForward, QStringLiteral("d"), "{}", false));
  w.hub.answer(1, "m", "from 1");
  w.hub.answer(3, "m", "from 3");
  w.settleVoid(w.manager.unregisterActiveWindow(1));
  // With window 1 hidden the active list is 2 and 3. Window 2 is of another kind, so 3 answers,
  // while the reply's window list still names hidden window 1.
  auto r = w.settle(w.manager.call(WindowType::PortForward, "m", "x"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reply, "from 3");  // the first active one
  EXPECT_EQ(r->windows, (std::vector<int>{1, 3}));
  w.settleVoid(w.manager.unregisterActiveWindow(3));
  r = w.settle(w.manager.call(WindowType::PortForward, "m", "x"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reply, "from 1");  // no active window of the kind: the first one
  // The main kind has no entry among the session windows; it stands for id 0.
  auto main = w.settle(w.manager.call(WindowType::Main, "m", nullptr));
  ASSERT_TRUE(main);
  EXPECT_EQ(main->windows, std::vector<int>{0});
}

TEST(MultiWindowManagerTest, MonitorsOpenAsTheirOwnSessions) {
  MainWindow w;
  // Display -1 means all displays, so a count of 3 expands to [0,1,2]. A single display such as 2
  // below gives just [2].
  w.settleVoid(w.manager.openMonitorSession(1, QStringLiteral("p"), -1, 3, std::nullopt, 1));
  ASSERT_EQ(w.facility.windows.size(), 1u);
  EXPECT_EQ(w.facility.windows[1].argument,
            R"({"type":1,"id":"p","tab_window_id":1,"display":-1,"displays":[0,1,2]})");

  w.facility.ops.clear();
  w.settleVoid(
      w.manager.openMonitorSession(1, QStringLiteral("p"), 2, 3, ScreenRect{1920, 0, 3840, 1080}, 1));
  ASSERT_EQ(w.facility.windows.size(), 2u);
  EXPECT_EQ(w.facility.windows[2].argument,
            R"({"type":1,"id":"p","tab_window_id":1,"display":2,"displays":[2],)"
            R"("screen_rect":{"l":1920.0,"t":0.0,"r":3840.0,"b":1080.0}})");
  // A screen rectangle decides where the window goes, so it must not be centred afterwards.
  EXPECT_FALSE(w.facility.ops.contains(QStringLiteral("center 2")));

  // Two windows of the kind: each is asked whether it shows the display.
  w.hub.answer(2, "active_display_session", true);
  w.settleVoid(w.manager.openMonitorSession(1, QStringLiteral("p"), 2, 3, std::nullopt, 1));
  EXPECT_EQ(w.facility.windows.size(), 2u);
  // The record covers the whole test, so two questions in total mean that the first two calls,
  // made with no window and with one window of the kind, asked nothing.
  ASSERT_EQ(w.hub.callsOf("active_display_session").size(), 2u);
  EXPECT_EQ(w.hub.callsOf("active_display_session")[0].argument, R"({"id":"p","display":2})");

  // From a camera window: a camera window.
  w.settleVoid(w.manager.openMonitorSession(4, QStringLiteral("p"), 0, 1, std::nullopt, 3));
  EXPECT_EQ(w.manager.windows(WindowType::ViewCamera), std::vector<int>{3});
}

TEST(MultiWindowManagerTest, MainWindowMethodsRefuseBadArguments) {
  MainWindow w;
  test_support::LogCapture capture;
  // A move request is one text: window id, peer, session and kind, split by commas. The id has to
  // fit an int, which 99999999999 does not, and the kind is matched with its exact case. A missing
  // field fails like a wrong one.
  struct Case {
    const char* arg;
    const char* line;
  };
  for (const Case& c :
       {Case{"x,p,s,RemoteDesktop", "Failed to parse window id 'x,p,s,RemoteDesktop'"},
        Case{"99999999999,p,s,RemoteDesktop", "Failed to parse window id '99999999999,p,s,RemoteDesktop'"},
        Case{"1,p,s,remotedesktop", "Failed to parse window type '1,p,s,remotedesktop'"},
        Case{"1,p,s", "Failed to parse window type '1,p,s'"}, Case{"", "Failed to parse window id ''"}}) {
    SCOPED_TRACE(c.arg);
    w.settleVoid(w.manager.onMoveTabToNewWindow(c.arg));
    EXPECT_EQ(capture.count_containing(c.line), 1u);
  }
  for (const char* kind : {"FileTransfer", "PortForward", "Terminal", "Main", "Unknown"}) {
    SCOPED_TRACE(kind);  // parsed; not a movable kind
    w.settleVoid(w.manager.onMoveTabToNewWindow(std::string("1,p,s,") + kind));
  }
  EXPECT_EQ(capture.count_containing("Failed to parse"), 6u);  // the six lines above, no more
  EXPECT_TRUE(w.facility.windows.empty());
  EXPECT_TRUE(w.hub.calls.empty());
  // The accepted form, as a check that the refusals above come from the arguments and not from the
  // setup.
  w.settleVoid(w.manager.onMoveTabToNewWindow("1,p,s,RemoteDesktop"));
  EXPECT_EQ(w.facility.windows[1].argument, R"({"type":1,"id":"p","tab_window_id":1,"session_id":"s"})");

  // Refused input is an array, text that is not JSON, a bare number, or a display given as text.
  // Each logs one line and opens nothing, and the future still succeeds.
  for (const FakeJson& bad : {FakeJson("[1]"), FakeJson("nope"), FakeJson(7),
                              FakeJson(R"({"window_id":1,"peer_id":"p","display":"0","display_count":1,)"
                                       R"("window_type":1})")}) {
    SCOPED_TRACE(bad.dump());
    // Cleared on each pass so that the exact counts below hold for one bad value at a time.
    capture.clear();
    w.settleVoid(w.manager.onOpenMonitorSession(bad));
    EXPECT_EQ(capture.count_containing("Failed to parse open_monitor_session arguments: "), 1u);
    EXPECT_EQ(capture.messages().size(), 1u);
  }
  EXPECT_EQ(w.facility.windows.size(), 1u);
  // The rectangle here has the integer 0 for l and does not reach the window's argument, yet the
  // rest of the request goes through.
  w.settleVoid(w.manager.onOpenMonitorSession(
      R"({"window_id":1,"peer_id":"p","display":0,"display_count":1,"window_type":3,)"
      R"("screen_rect":{"l":0,"t":0.0,"r":1.0,"b":1.0}})"));
  EXPECT_EQ(w.facility.windows[2].argument,
            R"({"type":3,"id":"p","tab_window_id":1,"display":0,"displays":[0]})");

  // Coordinates of the other active remote windows, for a caller that names itself.
  for (const FakeJson& bad : {FakeJson("x"), FakeJson(2), FakeJson("")}) {
    // The caller's id must arrive as text: the number 2 is refused just like "x" and the empty
    // text. Refusal is a null reply, not an error.
    auto r = w.settle(w.manager.onRemoteWindowCoords(bad));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
  }
  w.settle(w.manager.newRemoteDesktop(QStringLiteral("q"), {}));  // a tab of window 1
  w.hub.answer(1, "remote_window_coords", R"({"x":1})");
  auto coords = w.settle(w.manager.onRemoteWindowCoords("3"));
  ASSERT_TRUE(coords);
  // The reply is an array encoded as text whose elements are themselves JSON texts, hence the
  // double escaping. Camera window 2 adds no entry.
  EXPECT_EQ(*coords, R"(["{\"x\":1}"])");
  // Window 1 asks for itself and is left out, so nothing remains.
  auto self = w.settle(w.manager.onRemoteWindowCoords("1"));
  EXPECT_EQ(*self, "[]");
  w.settleVoid(w.manager.unregisterActiveWindow(1));
  auto hidden = w.settle(w.manager.onRemoteWindowCoords("3"));
  EXPECT_EQ(*hidden, "[]");
}

TEST(MultiWindowManagerTest, WindowsOpenedWhileCoordinatesAreAskedDoNotDisturbTheAnswer) {
  MainWindow w;
  w.setLocalOption("enable-open-new-connections-in-tabs", "N");
  w.settle(w.manager.newRemoteDesktop(QStringLiteral("a"), {}));
  w.settle(w.manager.newRemoteDesktop(QStringLiteral("b"), {}));
  ASSERT_EQ(w.manager.windows(WindowType::RemoteDesktop).size(), 2u);
  // Window 1 answers late; window 2 at once.
  bridge::Promise<nlohmann::ordered_json> late;
  // This handler takes every method sent to window 1. Anything but the coordinates question gets
  // null at once, so active_session is not a yes and the later peers open their own windows.
  w.hub.setMethodHandler(1, [&](const std::string& m, const nlohmann::ordered_json&, int) {
    return m == "remote_window_coords" ? late.future()
                                       : bridge::Future<nlohmann::ordered_json>::ready(nlohmann::ordered_json());
  });
  w.hub.answer(2, "remote_window_coords", R"({"y":2})");

  std::optional<Json> coords;
  // settle() would not do here: the future has to stay pending while other windows open, and
  // coords must outlive the wait.
  w.manager.onRemoteWindowCoords("9").then([&](bridge::Outcome<Json> r) { coords = r.value(); });
  w.run();
  ASSERT_FALSE(coords);
  // The list grows from two windows to six during the wait. Growth can move a vector's storage, so
  // a loop that kept references into it across the wait would break.
  for (const char* peer : {"c", "d", "e", "f"}) w.settle(w.manager.newRemoteDesktop(QString::fromLatin1(peer), {}));
  ASSERT_EQ(w.manager.windows(WindowType::RemoteDesktop).size(), 6u);
  late.settle(nlohmann::ordered_json(R"({"x":1})"));
  w.run();
  ASSERT_TRUE(coords);
  // Window 2 answered first but comes second: results follow the window order, not the order of
  // arrival, and the four later windows add nothing.
  EXPECT_EQ(*coords, R"(["{\"x\":1}","{\"y\":2}"])");
}

TEST(MultiWindowManagerTest, SessionWindowReadsCoordinatesFromMain) {
  WindowFixture w(bridge::DesktopType::remote, 2);
  auto& manager = pallorinWinManager(*w.ctx);
  // Four elements, two usable: "bad" is not JSON and 5 is not text. Both are skipped without
  // losing the others.
  w.hub.answer(0, "remote_window_coords", R"(["{\"a\":1}","bad",5,"{\"b\":2}"])");
  std::vector<Json> got;
  manager.getOtherRemoteWindowCoordsFromMain().then(
      [&](bridge::Outcome<std::vector<Json>> r) { got = r.value(); });
  w.run();
  // The window sends its own id as text, which lets the main window leave it out.
  EXPECT_EQ(w.hub.calls[0].argument, "2");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (Json{{"b", 2}}));
}

TEST(MultiWindowManagerTest, ClosingTheLastWindowWhileMainIsHiddenEndsTheProgram) {
  MainWindow w;
  w.wm.preventClose = true;
  // The manager does not react to its own list changes here until this listener is registered; the
  // listener is what leads to the shutdown.
  w.manager.registerActiveWindowListener([&] { return w.manager.onActiveWindowChanged(); });
  w.settle(w.manager.newRemoteDesktop(QStringLiteral("a"), {}));
  w.settleVoid(w.manager.newTerminal(QStringLiteral("b"), {}));
  w.settleVoid(w.manager.newTerminal(QStringLiteral("c"), {}));
  // Each frame's position equals its window id, so a saved offsetWidth tells which window it came
  // from: 1.0 is window 1 and 3.0 is window 3.
  for (int id : {1, 2, 3}) w.facility.windows[id].frame = QRectF(id, id, 800, 600);
  w.hub.answer(1, "get_remote_list", "a");
  w.settleVoid(w.manager.unregisterActiveWindow(1));
  w.settleVoid(w.manager.unregisterActiveWindow(2));
  // Terminal 3 is still active, so hiding the first two closes nothing.
  EXPECT_EQ(w.facility.closedIds, std::vector<int>{});

  test_support::LogCapture capture;
  w.manager.unregisterActiveWindow(3).then([](bridge::Outcome<void>) {});
  w.run();
  EXPECT_EQ(capture.count_containing("[MultiWindowHandler] active window changed: {}"), 1u);
  EXPECT_EQ(capture.count_containing("closing multi window, type: WindowType.RemoteDesktop id: 1"), 1u);
  EXPECT_EQ(capture.count_containing("closing multi window, type: WindowType.Terminal id: 3"), 1u);
  EXPECT_EQ(capture.count_containing("Start closing Pallorin..."), 1u);
  // Hidden windows 1 and 2 are closed as well, not just the one whose hiding emptied the active
  // list.
  EXPECT_EQ(w.facility.closedIds.size(), 3u);
  EXPECT_TRUE(w.facility.windows.empty());
  // Frames: the remote window and its peer, and only the last terminal.
  EXPECT_NE(w.localUi["wm_RemoteDesktop"].find(R"("offsetWidth":1.0)"), std::string::npos);
  EXPECT_NE(w.peerUi["a"]["wm_RemoteDesktop"].find(R"("offsetWidth":1.0)"), std::string::npos);
  EXPECT_NE(w.localUi["wm_Terminal"].find(R"("offsetWidth":3.0)"), std::string::npos);
  EXPECT_EQ(capture.count_containing("Saving frame: 2: "), 0u);
  EXPECT_EQ(capture.count_containing("Saving frame: 3: "), 1u);
  const auto destroyed = w.hub.callsOf("onDestroy");
  ASSERT_EQ(destroyed.size(), 3u);
  EXPECT_TRUE(destroyed[0].argument.is_null());
  // Each window: its line, "onDestroy", then prevent-close off and closed.
  const auto lines = capture.messages();
  const auto closing = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("closing multi window, type: WindowType.RemoteDesktop id: 1") != std::string::npos;
  });
  const auto saving = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Saving frame: 1: ") != std::string::npos;
  });
  // The frame has to be saved while the window still exists, so its line comes before the closing
  // line.
  EXPECT_LT(saving - lines.begin(), closing - lines.begin());
  const int preventOff = static_cast<int>(w.facility.ops.indexOf(QStringLiteral("setPreventClose 1 0")));
  // indexOf gives -1 when the entry is missing, and the next check would then look at entry 0 and
  // mislead.
  EXPECT_GE(preventOff, 0);
  EXPECT_EQ(w.facility.ops.value(preventOff + 1), QStringLiteral("close 1"));
  EXPECT_FALSE(w.wm.preventClose);
  EXPECT_TRUE(w.wm.closed);
  EXPECT_TRUE(w.manager.windows(WindowType::Terminal).empty());

  // The comparison adds 1 for each matching call, so other host calls do not count.
  auto terminates = [&] {
    std::size_t n = 0;
    for (const auto& c : w.host->calls()) n += c.method == QStringLiteral("terminate");
    return n;
  };
  // The first terminate comes at once and is repeated every 30 ms: none after 29 ms, the second at
  // 30 and the third at 60.
  EXPECT_EQ(terminates(), 1u);
  w.run(29);
  EXPECT_EQ(terminates(), 1u);
  w.run(1);
  EXPECT_EQ(terminates(), 2u);
  w.run(30);
  EXPECT_EQ(terminates(), 3u);
}

TEST(MultiWindowManagerTest, ShownMainWindowKeepsTheProgram) {
  MainWindow w;
  w.manager.registerActiveWindowListener([&] { return w.manager.onActiveWindowChanged(); });
  // The main window counts as active under id 0, so the list does not become empty when window 1
  // is hidden.
  w.settleVoid(w.manager.registerActiveWindow(0));
  w.settle(w.manager.newFileTransfer(QStringLiteral("a"), {}));
  w.settleVoid(w.manager.unregisterActiveWindow(1));
  EXPECT_TRUE(w.facility.closedIds.empty());
  EXPECT_FALSE(w.wm.closed);
  EXPECT_TRUE(w.host->calls().empty());
  // The main window is never kept for reuse.
  w.settleVoid(w.manager.unregisterActiveWindow(0));
  EXPECT_EQ(w.manager.inactiveWindows(), std::vector<int>{1});
  // With 0 gone too the list is empty, and the same listener now closes the main window.
  EXPECT_TRUE(w.wm.closed);
}

TEST(MultiWindowManagerTest, ClosingGoesOnPastSaveAndDestroyFailuresAndStopsAtAFailedClose) {
  MainWindow w;
  w.settle(w.manager.newFileTransfer(QStringLiteral("a"), {}));
  w.settle(w.manager.newSessionWindow(WindowType::FileTransfer, QStringLiteral("b"), "{}", false));
  w.settle(w.manager.newPortForward(QStringLiteral("c"), {}));
  w.fake->setHandler("set_local_ui_option", [](const FakeJson&) -> bridge::FakeAnswer {
    return bridge::BridgeError::bridge({}, QStringLiteral("store refused"));
  });
  w.hub.known.erase(1);  // its instance is gone: "onDestroy" fails
  w.facility.failClose = {2};
  test_support::LogCapture capture;
  // The failures are logged rather than passed on: the returned future still has to succeed.
  w.settleVoid(w.manager.closeAllSubWindows());
  EXPECT_EQ(capture.count_containing("Failed to save window position of 1, "), 1u);
  // Three windows are open and three saves are refused.
  EXPECT_EQ(capture.count_containing("store refused"), 3u);
  EXPECT_EQ(capture.count_containing("onDestroy of window 1 failed: "), 1u);
  EXPECT_EQ(capture.count_containing("Failed to close window 2"), 1u);
  // Window 1 closed; the failed close ends the kind's work, its list stays.
  std::vector<int> closed = w.facility.closedIds;  // the kinds close side by side
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<int>{1, 3}));
  // Window 1 is closed but still in its kind's list, which is cleared after the whole kind has
  // closed. The active list dropped it already, and port forwards are unaffected by the failure.
  EXPECT_EQ(w.manager.windows(WindowType::FileTransfer), (std::vector<int>{1, 2}));
  EXPECT_EQ(w.manager.activeWindows(), std::vector<int>{2});
  EXPECT_TRUE(w.manager.windows(WindowType::PortForward).empty());
}

TEST(MultiWindowManagerTest, ListenersRunInOrderEachAwaited) {
  MainWindow w;
  std::vector<std::string> ran;
  // The promise is created when the listener runs and kept out here, so the test decides when the
  // first listener finishes.
  std::optional<bridge::Promise<void>> first;
  w.manager.registerActiveWindowListener([&] {
    ran.push_back("first");
    first.emplace();
    return first->future();
  });
  w.manager.registerActiveWindowListener([&] {
    ran.push_back("second");
    return bridge::Future<void>::ready(bridge::Outcome<void>());
  });
  bool done = false;
  w.manager.registerActiveWindow(4).then([&](bridge::Outcome<void>) { done = true; });
  // Time alone must not move things on: after 100 ms the second listener still waits for the first
  // one's future.
  w.run(100);
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  EXPECT_FALSE(done);
  first->settle(bridge::Outcome<void>());
  w.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  // The caller's future settles after the last listener, so whoever awaits a registration sees all
  // listeners finished.
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace ui
