/*
 * Drives the tab window events with fake windows and a simulated clock, and checks what gets
 * hidden, cleared, saved and reported. Main windows take their events from the fake window
 * manager, session windows from the facility. Most cases emit an event, run the pending work, then
 * advance the clock to one millisecond before a deadline and over it, so that both an early and a
 * late reaction fail the test.
 */
#include "ui/windows/tab_window_events.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <test_support/log_capture.hpp>

#include "ui/models/shared_states.hpp"
#include "ui/windows/multi_window_manager.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using app::WindowEvent;
using app::WindowType;
using test::WindowFixture;

// Counts the calls it gets. Clearing also sets the tab count to 0, so a second close sees an empty
// window.
struct FakeTabs final : TabHost {
  int tabs = 2;
  int clears = 0;
  int rebuilds = 0;
  int count() const override { return tabs; }
  void clear() override {
    ++clears;
    tabs = 0;
  }
  void rebuild() override { ++rebuilds; }
};

// A remote desktop window with id 1, visible and with a known frame, plus the fake tabs and a
// close hook whose answer the test chooses.
struct SessionWindow : WindowFixture {
  SessionWindow() : WindowFixture(bridge::DesktopType::remote, 1) {
    EXPECT_TRUE(facility.createWindow("{}").ok());
    facility.windows[1].frame = QRectF(10, 10, 800, 600);
    facility.windows[1].visible = true;
  }
  FakeTabs tabs;
  std::optional<bool> hookAnswer;
  int hookCalls = 0;
  std::unique_ptr<DesktopTabWindowEvents> make(bool withHook = false) {
    DesktopTabWindowEvents::Options o;
    o.kind = TabWindowKind::session;
    o.windowType = WindowType::RemoteDesktop;
    o.windowId = 1;
    if (withHook) {
      // The hook reads hookAnswer when it is called, so a test can set the answer before or after
      // make().
      o.onWindowCloseButton = [this] {
        ++hookCalls;
        return bridge::Future<std::optional<bool>>::ready(hookAnswer);
      };
    }
    return std::make_unique<DesktopTabWindowEvents>(*ctx, tabs, std::move(o));
  }
  std::size_t hides() const { return hub.callsOf("hide").size(); }
};

TEST(TabWindowEventsTest, ClosingTheMainWindowHidesIt) {
  WindowFixture w;
  FakeTabs tabs;
  w.wm.visible = true;
  w.wm.preventClose = true;
  auto& manager = pallorinWinManager(*w.ctx);
  // Registered first, so that the empty list at the end proves that closing unregistered window 0.
  manager.registerActiveWindow(0).then([](bridge::Outcome<void>) {});
  w.run();
  DesktopTabWindowEvents events(*w.ctx, tabs, {});
  w.wm.close();  // the close control, with prevent-close on
  w.run();
  EXPECT_FALSE(w.wm.visible);
  // Prevent-close turns the close control into an event; the window ends up hidden but not closed.
  EXPECT_FALSE(w.wm.closed);
  EXPECT_EQ(tabs.clears, 0);
  EXPECT_TRUE(manager.activeWindows().empty());
  EXPECT_EQ(w.localUi.count("wm_Main"), 1u);  // flushed at once
}

// A window that leaves at once is seen at the first poll, 30 ms, and hidden 700 ms later, at 730
// ms. One that never reports uses up 30 polls, 900 ms, and is hidden at 1600 ms.
TEST(TabWindowEventsTest, MainWindowInFullScreenLeavesItFirst) {
  struct Case {
    const char* name;
    bool windowLeaves;  // reports leaving full screen at the first poll
    int64_t hiddenAt;   // from the close event
  };
  for (const Case& c :
       {Case{"leaves at once", true, 30 + 700}, Case{"never reports", false, 30 * 30 + 700}}) {
    SCOPED_TRACE(c.name);
    WindowFixture w;
    FakeTabs tabs;
    w.wm.visible = true;
    w.wm.fullScreen = true;
    // The fake stays in full screen when asked to leave, which forces the poll limit.
    w.wm.refuseToLeaveFullScreen = !c.windowLeaves;
    DesktopTabWindowEvents events(*w.ctx, tabs, {});
    w.wm.emitEvent(WindowEvent::close);
    w.run();
    EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("setFullScreen 0")));
    EXPECT_TRUE(w.wm.visible);
    // Stops one millisecond before the deadline; the next step crosses it.
    w.run(c.hiddenAt - 1);
    EXPECT_TRUE(w.wm.visible);
    w.run(1);
    EXPECT_FALSE(w.wm.visible);
    EXPECT_EQ(tabs.clears, 0);
  }
}

// Tabs left in the window are cleared, the window is hidden, and window 0 gets the id in a "hide"
// message.
TEST(TabWindowEventsTest, SessionWindowCloseEmptiesHidesAndTellsTheMainWindow) {
  SessionWindow w;
  auto events = w.make();
  test_support::LogCapture capture;
  w.facility.emitEvent(1, WindowEvent::close);
  w.run();
  EXPECT_EQ(w.tabs.clears, 1);
  EXPECT_FALSE(w.facility.windows[1].visible);
  ASSERT_EQ(w.hides(), 1u);
  EXPECT_EQ(w.hub.callsOf("hide")[0].argument, (nlohmann::ordered_json{{"id", 1}}));
  EXPECT_EQ(w.hub.callsOf("hide")[0].to, 0);
  EXPECT_EQ(capture.count_containing("close not empty multiwindow from taskbar"), 1u);
  EXPECT_EQ(w.localUi.count("wm_RemoteDesktop"), 1u);

  // Without tabs: no line, no clear.
  capture.clear();
  // The first close set the tab count to 0, so this one takes the path for an empty window.
  w.facility.emitEvent(1, WindowEvent::close);
  w.run();
  EXPECT_EQ(w.tabs.clears, 1);
  EXPECT_EQ(capture.count_containing("close not empty"), 0u);
}

// False keeps the window and its tabs; true and an empty answer both close it.
TEST(TabWindowEventsTest, CloseHookDecides) {
  for (std::optional<bool> answer :
       {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>()}) {
    SCOPED_TRACE(answer ? (*answer ? "true" : "false") : "null");
    SessionWindow w;
    w.hookAnswer = answer;
    auto events = w.make(true);
    w.facility.emitEvent(1, WindowEvent::close);
    w.run();
    EXPECT_EQ(w.hookCalls, 1);
    EXPECT_EQ(w.localUi.count("wm_RemoteDesktop"), 1u);  // saved all the same
    const bool closes = answer != std::optional<bool>(false);
    EXPECT_EQ(w.facility.windows[1].visible, !closes);
    EXPECT_EQ(w.tabs.tabs, closes ? 0 : 2);
    EXPECT_EQ(w.hides(), closes ? 1u : 0u);
  }
}

// The window may leave full screen at once, later or never. In the 100 ms case the polls at 30, 60
// and 90 ms still see full screen and the one at 120 ms does not, so the window closes at 120 +
// 700 = 820 ms.
TEST(TabWindowEventsTest, SessionWindowInFullScreenWaitsForTheWindow) {
  struct Case {
    const char* name;
    std::optional<int64_t> leavesAt;  // when the window has left full screen; none: never
    int64_t closesAt;                 // from the close event
  };
  for (const Case& c : {Case{"leaves at once", 0, 30 + 700},
                        Case{"leaves after 100 ms: seen at the 4th poll", 100, 4 * 30 + 700},
                        Case{"never reports", std::nullopt, 30 * 30 + 700}}) {
    SCOPED_TRACE(c.name);
    SessionWindow w;
    // An empty leavesAt also differs from 0, so the "never" case refuses as well.
    w.facility.refuseToLeaveFullScreen = c.leavesAt != 0;
    w.facility.windows[1].fullScreen = true;
    stateGlobal(*w.ctx).setFullscreen(true, false);
    auto events = w.make();
    w.facility.emitEvent(1, WindowEvent::close);
    w.run();
    // The stored flag drops as soon as the close starts, before the window itself has left full
    // screen.
    EXPECT_FALSE(stateGlobal(*w.ctx).fullscreen.get());
    EXPECT_TRUE(w.facility.ops.contains(QStringLiteral("setFullScreen 1 0")));
    int64_t elapsed = 0;
    if (c.leavesAt && *c.leavesAt > 0) {
      w.run(*c.leavesAt);
      elapsed = *c.leavesAt;
      EXPECT_TRUE(events->closePollRunning());
      // The test plays the window leaving full screen late; the next poll has to notice it.
      w.facility.windows[1].fullScreen = false;
    }
    // Time already spent counts towards the deadline: in the 100 ms case this runs 820 - 1 - 100 =
    // 719 ms.
    w.run(c.closesAt - 1 - elapsed);
    EXPECT_EQ(w.hides(), 0u);
    EXPECT_EQ(w.tabs.clears, 0);
    EXPECT_TRUE(w.facility.windows[1].visible);
    // Polling is over by now and the single 700 ms timer is what remains.
    EXPECT_FALSE(events->closePollRunning());
    w.run(1);
    EXPECT_EQ(w.hides(), 1u);
    EXPECT_EQ(w.tabs.clears, 1);
    EXPECT_FALSE(w.facility.windows[1].visible);
  }
}

// The main window stores its frame under "wm_Main", while the connection manager stores nothing
// but still hides on close.
TEST(TabWindowEventsTest, FrameIsSavedByKind) {
  struct Case {
    const char* name;
    bridge::DesktopType role;
    TabWindowKind kind;
    const char* key;  // the stored frame; none for the connection manager
  };
  for (const Case& c : {Case{"main", bridge::DesktopType::main, TabWindowKind::main, "wm_Main"},
                        Case{"connection manager", bridge::DesktopType::cm, TabWindowKind::cm, nullptr}}) {
    SCOPED_TRACE(c.name);
    WindowFixture w(c.role);
    FakeTabs tabs;
    w.wm.visible = true;
    DesktopTabWindowEvents::Options o;
    o.kind = c.kind;
    DesktopTabWindowEvents events(*w.ctx, tabs, o);
    w.wm.pos = QPointF(40, 40);
    w.wm.emitEvent(WindowEvent::moved);
    w.run(999);
    EXPECT_TRUE(w.localUi.empty());  // a move waits a second
    w.run(1);
    EXPECT_EQ(w.localUi.size(), c.key ? 1u : 0u);
    if (c.key) {
      EXPECT_EQ(w.localUi.count(c.key), 1u);
    }
    // Emptied so that the next check sees just what the close writes.
    w.localUi.clear();
    w.wm.pos = QPointF(60, 60);  // moved again, the close comes first
    w.wm.emitEvent(WindowEvent::close);
    w.run();
    EXPECT_EQ(w.localUi.size(), c.key ? 1u : 0u);  // closing writes at once
    EXPECT_FALSE(w.wm.visible);
  }
}

// The number of option writes tells whether a save happened: it goes to 1, 2 and 3 with the three
// maximize changes, stays at 3 on minimize and reaches 4 with the move.
TEST(TabWindowEventsTest, StateEventsAndFrameSaving) {
  SessionWindow w;
  auto events = w.make();
  w.run(kStartupCheckDelayMs);  // past the start-up check
  // The frame reports its new state with each event; a save writes what
  // changed since the last one.
  w.facility.windows[1].maximized = true;
  w.facility.emitEvent(1, WindowEvent::maximize);
  w.run();
  EXPECT_TRUE(stateGlobal(*w.ctx).maximize.get());
  EXPECT_EQ(w.tabs.rebuilds, 1);
  w.run(1000);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 1u);

  w.facility.windows[1].maximized = false;
  w.facility.emitEvent(1, WindowEvent::unmaximize);
  w.run(1000);
  EXPECT_FALSE(stateGlobal(*w.ctx).maximize.get());
  EXPECT_EQ(w.tabs.rebuilds, 2);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 2u);
  w.facility.windows[1].maximized = true;
  w.facility.emitEvent(1, WindowEvent::maximize);
  w.run(1000);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 3u);

  // Minimising a maximised window clears the flag without saving, though
  // the frame changed.
  w.facility.windows[1].maximized = false;
  w.facility.windows[1].frame = QRectF(20, 20, 800, 600);
  w.facility.emitEvent(1, WindowEvent::minimize);
  // Twice the save delay, so a save that was merely late would show up here.
  w.run(2000);
  EXPECT_FALSE(stateGlobal(*w.ctx).maximize.get());
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 3u);
  EXPECT_EQ(w.tabs.rebuilds, 3);

  w.facility.emitEvent(1, WindowEvent::focus);
  EXPECT_TRUE(stateGlobal(*w.ctx).isFocused.get());
  w.facility.emitEvent(1, WindowEvent::blur);
  EXPECT_FALSE(stateGlobal(*w.ctx).isFocused.get());

  w.facility.windows[1].frame = QRectF(50, 50, 800, 600);
  w.facility.emitEvent(1, WindowEvent::moved);
  w.run(1000);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 4u);
}

// The state must not change at 499 ms and must be there at 500 ms.
TEST(TabWindowEventsTest, StartupCheckFollowsTheWindowAfterHalfASecond) {
  SessionWindow w;
  w.facility.windows[1].maximized = true;
  test_support::LogCapture capture;
  auto events = w.make();
  w.run(499);
  EXPECT_FALSE(stateGlobal(*w.ctx).maximize.get());
  w.run(1);
  EXPECT_TRUE(stateGlobal(*w.ctx).maximize.get());
  EXPECT_EQ(w.tabs.rebuilds, 1);
  EXPECT_EQ(capture.count_containing("isMaximized true"), 1u);

  // The main window asks its window manager and writes no line.
  for (bool maximized : {true, false}) {
    SCOPED_TRACE(maximized);
    capture.clear();
    WindowFixture main;
    main.wm.maximized = maximized;
    FakeTabs tabs;
    DesktopTabWindowEvents mainEvents(*main.ctx, tabs, {});
    main.run(1000);
    EXPECT_EQ(stateGlobal(*main.ctx).maximize.get(), maximized);
    // A window that is not maximised matches the initial state, so the check ends without a
    // rebuild.
    EXPECT_EQ(tabs.rebuilds, maximized ? 1 : 0);  // the same state: nothing to do
    EXPECT_EQ(capture.count_containing("isMaximized"), 0u);
  }
}

// The window refuses to leave full screen, so the poll would run to its limit if nothing stopped
// it.
TEST(TabWindowEventsTest, GoingAwayUnregistersAndStopsPendingWork) {
  SessionWindow w;
  w.facility.refuseToLeaveFullScreen = true;
  w.facility.windows[1].fullScreen = true;
  auto events = w.make();
  w.facility.emitEvent(1, WindowEvent::close);
  // Three polls, at 30, 60 and 90 ms, have run and the wait is still on.
  w.run(100);
  EXPECT_TRUE(events->closePollRunning());
  events.reset();
  EXPECT_TRUE(w.facility.windows[1].listeners.empty());
  // Well past the 1600 ms at which the close would have finished, so a surviving timer would be
  // caught.
  w.run(5000);
  EXPECT_EQ(w.hides(), 0u);
  EXPECT_EQ(w.tabs.clears, 0);
}

}  // namespace
}  // namespace ui
