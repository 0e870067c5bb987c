/*
 * Checks display switching, screen lists, rectangle parsing, video refresh and host window
 * geometry against fakes. All but the parsing test build a WindowFixture, and calls that return a
 * future are driven to their end by settle or settleVoid. The tests then compare results with the
 * traffic the fakes recorded: bridge calls, hub calls, hook calls and the number of captured log
 * lines.
 */
#include "ui/windows/screens.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <test_support/log_capture.hpp>

#include "ui/windows/host_window_geometry.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::WindowFixture;

// Writes the hook calls into one list, so a test can compare their order as well as their
// arguments.
struct RecordingHooks final : SessionDisplayHooks {
  std::vector<std::string> calls;
  void recordDisplaySelection(int display) override { calls.push_back("record " + std::to_string(display)); }
  void cancelPendingMonitorRestore() override { calls.push_back("cancel restore"); }
  void dropCurrentImage() override { calls.push_back("drop image"); }
  void switchToNewDisplay(int display, const bridge::SessionId&, const QString& peerId,
                          bool updateCursorPos) override {
    calls.push_back("switch " + std::to_string(display) + " " + peerId.toStdString() +
                    (updateCursorPos ? " cursor" : ""));
  }
};

// The callback captures a local by reference, so the run has to finish the future before this
// returns; an unanswered one fails the expectation and gives a default T.
template <class T>
T settle(WindowFixture& w, bridge::Future<T> f) {
  std::optional<T> out;
  f.then([&](bridge::Outcome<T> r) { out = r.value(); });
  w.run();
  EXPECT_TRUE(out);
  return out.value_or(T{});
}

void settleVoid(WindowFixture& w, bridge::Future<void> f) {
  bool done = false;
  // A future that completes with an error leaves done false and fails just as one that never
  // completes.
  f.then([&](bridge::Outcome<void> r) { done = r.ok(); });
  w.run();
  EXPECT_TRUE(done);
}

TEST(MonitorTest, SameTabSwitchesTheDisplayList) {
  struct Case {
    const char* name;
    int display;
    int current;
    SameTabOptions options;
    FakeJson list;
    std::vector<std::string> hooks;
  };
  // With three displays, -1 becomes the list 0, 1, 2. The image is dropped only in the row that
  // goes from -1 to 1, and the last row, with both options off, must leave the switch as the sole
  // hook call.
  const Case cases[] = {
      {"all of three", -1, 0, {}, FakeJson{0, 1, 2}, {"record -1", "cancel restore", "switch -1 p cursor"}},
      {"from all to one drops the image",
       1,
       -1,
       {},
       FakeJson{1},
       {"record 1", "cancel restore", "drop image", "switch 1 p cursor"}},
      {"from one to another keeps it",
       1,
       0,
       {},
       FakeJson{1},
       {"record 1", "cancel restore", "switch 1 p cursor"}},
      {"choice not recorded", 2, 0, {false, false}, FakeJson{2}, {"switch 2 p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture w(bridge::DesktopType::remote, 1);
    RecordingHooks hooks;
    const auto session = bridge::SessionId::createV4();
    settleVoid(w, openMonitorInTheSameTab(*w.ctx, c.display, session, QStringLiteral("p"),
                                          PeerDisplays{3, c.current}, hooks, c.options));
    EXPECT_EQ(hooks.calls, c.hooks);
    const auto calls = w.fake->callsOf("session_switch_display");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["isDesktop"], true);
    EXPECT_EQ(calls[0]["value"], c.list);
  }
}

TEST(MonitorTest, NewTabOrWindowAsksTheMainWindow) {
  struct Case {
    std::optional<app::WindowType> own;
    std::optional<ScreenRect> rect;
    const char* text;
  };
  // The argument is compared as text, so key order and number form matter: an edge must be written
  // as 0.0 and not 0. The row without a window type expects 1, the index of the fallback type.
  const Case cases[] = {
      {app::WindowType::ViewCamera, std::nullopt,
       R"({"window_id":4,"peer_id":"p","display":1,"display_count":2,"window_type":3})"},
      {std::nullopt, ScreenRect{0, 0, 1920, 1080},
       R"({"window_id":4,"peer_id":"p","display":1,"display_count":2,"window_type":1,)"
       R"("screen_rect":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WindowFixture w(bridge::DesktopType::remote, 4);
    setWindowType(*w.ctx, c.own);
    openMonitorInNewTabOrWindow(*w.ctx, 1, QStringLiteral("p"), PeerDisplays{2, 0}, c.rect);
    ASSERT_EQ(w.hub.calls.size(), 1u);
    EXPECT_EQ(w.hub.calls[0].to, 0);
    EXPECT_EQ(w.hub.calls[0].method, "open_monitor_session");
    EXPECT_EQ(w.hub.calls[0].argument, c.text);
  }
}

TEST(ScreenListTest, DisplayFormFromTheCore) {
  WindowFixture w;
  struct Case {
    const char* answer;
    std::vector<ScreenRect> rects;
    std::size_t errors;
  };
  // An empty answer is no error, unlike the broken text "[". In the second row 0.5 + 720 gives the
  // bottom edge 720.5. In the third, the entry with x as a string stops the reading, so the good
  // entry after it is lost and one error is logged.
  const Case cases[] = {
      {"", {}, 0},
      {R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0.5,"w":1280,"h":720}])",
       {{0, 0, 1920, 1080}, {1920, 0.5, 3200, 720.5}},
       0},
      {R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":"1","y":0,"w":1,"h":1},{"x":0,"y":0,"w":1,"h":1}])",
       {{0, 0, 1920, 1080}},
       1},
      {"[", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    test_support::LogCapture capture;
    w.fake->push("main_get_displays", FakeJson(c.answer));
    EXPECT_EQ(settle(w, getScreenRectList(*w.ctx)), c.rects);
    EXPECT_EQ(capture.count_containing("Failed to parse displays: "), c.errors);
  }
}

TEST(ScreenListTest, WaylandFormFromThePlatformOrTheMainWindow) {
  // The main and connection-manager windows read the platform's screens
  // (the whole frames), not the core's display list.
  for (auto role : {bridge::DesktopType::main, bridge::DesktopType::cm}) {
    WindowFixture own(role);
    own.fake->setHandler("main_current_is_wayland",
                         [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
    own.screens.list = {test::FakeScreens::screen(0, 0, 1920, 1080),
                        test::FakeScreens::screen(1920, 0, 1280, 1024, 2)};
    // The width 1280 at x 1920 gives the right edge 3200; the scale of 2 does not enter into it.
    EXPECT_EQ(settle(own, getScreenRectList(*own.ctx)),
              (std::vector<ScreenRect>{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}));
    EXPECT_EQ(own.fake->countOf("main_get_displays"), 0u);
    EXPECT_TRUE(own.hub.calls.empty());
  }
  WindowFixture main;
  main.screens.list = {test::FakeScreens::screen(0, 0, 1920, 1080),
                       test::FakeScreens::screen(1920, 0, 1280, 1024, 2)};
  // This text is fed back as the hub's answer below, so the writer and the reader are tested
  // against each other.
  const std::string answer = screenListText(main.screens.list);
  EXPECT_EQ(screenListText({main.screens.list[1]}),
            R"([{"frame":{"l":1920.0,"t":0.0,"r":3200.0,"b":1024.0},)"
            R"("visibleFrame":{"l":1920.0,"t":25.0,"r":3200.0,"b":1024.0},"scaleFactor":2.0}])");

  WindowFixture session(bridge::DesktopType::remote, 3);
  session.fake->setHandler("main_current_is_wayland",
                           [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  session.hub.answer(0, "get_screen_list", answer);
  EXPECT_EQ(settle(session, getScreenRectList(*session.ctx)),
            (std::vector<ScreenRect>{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}));
  // The request carries the asking window's own id.
  EXPECT_EQ(session.hub.calls[0].from, 3);

  test_support::LogCapture capture;
  session.hub.answer(
      0, "get_screen_list",
      R"([{"frame":{"l":0.0,"t":0.0,"r":1.0,"b":1.0}},{"frame":{"l":0,"t":0.0,"r":1.0,"b":1.0}}])");
  // The second frame's l is the integer 0, which the reader refuses, so the first rectangle alone
  // comes back.
  EXPECT_EQ(settle(session, getScreenRectList(*session.ctx)), (std::vector<ScreenRect>{{0, 0, 1, 1}}));
  EXPECT_EQ(capture.count_containing("Failed to parse screenList: "), 1u);
}

TEST(ScreenRectTest, ParamReadsOnlyReals) {
  using Json = nlohmann::ordered_json;
  EXPECT_EQ(parseParamScreenRect(Json::object()), std::nullopt);
  EXPECT_EQ(parseParamScreenRect(Json{{"screen_rect", {{"l", 1.0}, {"t", 2.0}, {"r", 3.0}, {"b", 4.5}}}}),
            (ScreenRect{1, 2, 3, 4.5}));
  // An integer edge refuses the whole rectangle, as do a missing edge and a value that is no
  // object.
  EXPECT_EQ(parseParamScreenRect(Json{{"screen_rect", {{"l", 1}, {"t", 2.0}, {"r", 3.0}, {"b", 4.0}}}}),
            std::nullopt);
  EXPECT_EQ(parseParamScreenRect(Json{{"screen_rect", {{"l", 1.0}, {"t", 2.0}, {"r", 3.0}}}}), std::nullopt);
  EXPECT_EQ(parseParamScreenRect(Json{{"screen_rect", "x"}}), std::nullopt);
  EXPECT_EQ(parseParamScreenRect(Json::array()), std::nullopt);
}

TEST(RefreshVideoTest, EveryShownDisplayInTurn) {
  WindowFixture w(bridge::DesktopType::remote, 1);
  const auto session = bridge::SessionId::createV4();
  settleVoid(w, sessionRefreshVideo(*w.ctx, session, PeerDisplays{2, -1}));
  settleVoid(w, sessionRefreshVideo(*w.ctx, session, PeerDisplays{3, 2}));
  const auto calls = w.fake->callsOf("session_refresh");
  // The first peer shows all of its two displays and gives calls for 0 and 1; the second shows
  // just display 2 of three, which makes three calls.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["display"], 0);
  EXPECT_EQ(calls[1]["display"], 1);
  EXPECT_EQ(calls[2]["display"], 2);
}

TEST(HostWindowGeometryTest, ReadsTheWindowsScreenAndFrameByIdAndReportsAFailedSet) {
  WindowFixture f;
  f.screens.list = {test::FakeScreens::screen(0, 0, 1920, 1080), test::FakeScreens::screen(1920, 0, 2560, 1440, 2)};
  // Window 3 lies on the screen at index 1, the 2560 by 1440 one. Its visible frame starts 25
  // lower, so 1440 - 25 leaves a height of 1415.
  f.screens.windowScreens[3] = 1;
  f.facility.windows[3].frame = QRectF(2000, 100, 802, 630);
  QWidget view;
  view.resize(800, 600);
  HostWindowGeometry g(*f.ctx, &view);
  EXPECT_EQ(g.viewSize(), QSizeF(800, 600));
  const WindowScreenAnswer on = g.screenOf(3);
  ASSERT_TRUE(on.screen);
  EXPECT_EQ(on.screen->visibleFrame, QRectF(1920, 25, 2560, 1415));
  EXPECT_EQ(on.screen->scaleFactor, 2);
  const WindowScreenAnswer off = g.screenOf(4);
  EXPECT_FALSE(off.screen);
  EXPECT_EQ(off.error, QStringLiteral("no screen holds window 4"));
  EXPECT_EQ(g.frame(3), QRectF(2000, 100, 802, 630));
  EXPECT_EQ(g.isMaximized(3), std::optional<bool>(false));
  // An unknown window gives no answer at all, which differs from the false of a known window that
  // is not maximized.
  EXPECT_FALSE(g.isMaximized(9));
  EXPECT_TRUE(g.setFrame(3, QRectF(1950, 50, 900, 700)));
  EXPECT_EQ(g.frame(3), QRectF(1950, 50, 900, 700));
  f.facility.failSetFrame = true;
  EXPECT_FALSE(g.setFrame(3, QRectF(0, 0, 500, 500)));
  // A failed set must leave the frame of the last good one.
  EXPECT_EQ(g.frame(3), QRectF(1950, 50, 900, 700));
}

}  // namespace
}  // namespace ui
