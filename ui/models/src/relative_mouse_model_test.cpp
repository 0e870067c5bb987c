/*
 * Checks the accumulator, the edge threshold and the relative mouse model against a fake bridge, a
 * fake host channel and a virtual clock. RelMouseRig wires them into one window. A typical test
 * calls the model, drains so that tasks and replies can finish, then compares the parsed mouse
 * messages, the host calls and the mode. Timed behaviour is driven by advancing the clock, so no
 * test waits in real time. The native path starts with setRelativeMouseMode, while the emulated
 * one is reached by setting the mode directly.
 */
#include "ui/models/relative_mouse_model.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include <QVariantMap>

#include <cmath>
#include <string>
#include <vector>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using RelJson = nlohmann::ordered_json;

TEST(RelativeMouseAccumulatorTest, KeepsFractionsAndClampsWholeSteps) {
  RelativeMouseAccumulator acc;
  EXPECT_EQ(acc.add(0.4, 0.4), std::nullopt);
  EXPECT_EQ(acc.add(0.4, 0.4), std::nullopt);
  EXPECT_EQ(acc.add(0.4, 0.4), (RelativeMouseDelta{1, 1}));
  // 0.4 has no exact binary form, so the remainder is compared within a tolerance. 25000.5 and
  // 15000.5 below are exact.
  EXPECT_NEAR(acc.x(), 0.2, 1e-9);
  EXPECT_NEAR(acc.y(), 0.2, 1e-9);

  acc.reset();
  EXPECT_EQ(acc.add(-0.6, 0), std::nullopt);
  EXPECT_EQ(acc.add(-0.6, 0), (RelativeMouseDelta{-1, 0}));
  EXPECT_NEAR(acc.x(), -0.2, 1e-9);

  acc.reset();
  // The sum truncates to 25000, is cut to 10000, and 15000.5 stays behind for later calls.
  EXPECT_EQ(acc.add(25000.5, 0), (RelativeMouseDelta{10000, 0}));
  EXPECT_DOUBLE_EQ(acc.x(), 15000.5);
  // Non-finite steps change nothing.
  EXPECT_EQ(acc.add(NAN, 1), std::nullopt);
  EXPECT_EQ(acc.add(INFINITY, 0), std::nullopt);
  EXPECT_DOUBLE_EQ(acc.x(), 15000.5);

  for (auto [w, h, t] : std::vector<std::tuple<double, double, double>>{
           {1000, 300, 30}, {100, 100, 20}, {2000, 1500, 100}}) {
    EXPECT_DOUBLE_EQ(relativeMouseEdgeThreshold(QSizeF(w, h)), t) << w << "x" << h;
  }
}

// A session window (ID 7) with fake bridge and host, and one relative mouse
// model over hooks the test sets.
struct RelMouseRig {
  // Member order matters here. The fakes must exist before ctx is built from them, and model comes
  // last so that it is destroyed first, while the context and the mode it refers to are still
  // alive.
  std::shared_ptr<bridge::FakeBridge> fake = std::make_shared<bridge::FakeBridge>();
  std::shared_ptr<bridge::FakeHostChannel> host = std::make_shared<bridge::FakeHostChannel>();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<test::FakeToastSink> toasts = std::make_shared<test::FakeToastSink>();
  std::unique_ptr<WindowContext> ctx = std::make_unique<WindowContext>(
      bridge::WindowContext::Options{bridge::DesktopType::remote, 7, {}, host, fake},
      WindowContext::Services{clock, clock, std::make_shared<test::FakeClipboard>(),
                              std::make_shared<test::FakeWakeLock>(),
                              std::make_shared<test::FakeSystemAppearance>(), toasts,
                              std::make_shared<test::FakeTextureRegistry>(),
                              std::make_shared<test::FakeCursorRegistry>()});
  bool keyboard = true;
  bool camera = false;
  QString version = QStringLiteral("1.4.5");
  QString platform = QStringLiteral("Windows");
  bool ctrl = false;
  bool inside = false;
  // The view's 1200 px at ratio 2 are 600 units high in a 620 high frame, which leaves 20 for the
  // title bar.
  std::optional<PointerLockWindow> window = PointerLockWindow{QRectF(100, 50, 800, 620), 1200, 2};
  // Passed to the model as its mode, so a test can watch it, or set it to true without asking for
  // a capture and so reach the emulation.
  Observable<bool> mode{false};
  int disabled = 0;
  // Built before the constructor body registers the fake answers, which works because make() sends
  // nothing. The hooks capture this, so a rig must not be copied or moved.
  std::unique_ptr<RelativeMouseModel> model = make();

  RelMouseRig() {
    fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // Folds the parts in base 1000, so 1.4.5 becomes 1004005 and 1.4.4 becomes 1004004, and
    // versions compare as plain numbers.
    fake->setHandler("version_to_number", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      int64_t n = 0;
      for (const auto& part : QString::fromStdString(a["v"].get<std::string>()).split(QLatin1Char('.')))
        n = n * 1000 + part.toLongLong();
      return bridge::FakeJson(n);
    });
    fake->setHandler("main_set_cursor_position", [](const bridge::FakeJson&) -> bridge::FakeAnswer {
      return bridge::FakeJson(true);
    });
    host->answer(QStringLiteral("enableNativeRelativeMouseMode"), true);
  }
  std::unique_ptr<RelativeMouseModel> make() {
    RelativeMouseHooks h;
    h.mode = &mode;
    h.sessionId = bridge::SessionId::fromText(QStringLiteral("00000000-0000-4000-8000-000000000001")).value();
    h.keyboardPerm = [this] { return keyboard; };
    h.isViewCamera = [this] { return camera; };
    h.peerVersion = [this] { return version; };
    h.peerPlatform = [this] { return platform; };
    h.modify = [this](RelJson& m) {
      if (ctrl) m["ctrl"] = "true";
    };
    h.getPointerInside = [this] { return inside; };
    h.setPointerInside = [this](bool v) { inside = v; };
    auto m = std::make_unique<RelativeMouseModel>(*ctx, std::move(h), [this] { return window; });
    m->onDisable = [this] { ++disabled; };
    // Gives the model a picture size, without which an enable is refused with the not-ready toast.
    m->updateImageWidgetSize(QSizeF(600, 400));
    return m;
  }
  // The mouse messages sent, parsed.
  std::vector<RelJson> sent() const {
    std::vector<RelJson> out;
    for (const auto& c : fake->callsOf("session_send_mouse")) out.push_back(RelJson::parse(c["msg"].get<std::string>()));
    return out;
  }
  std::vector<QString> hostCalls() const {
    std::vector<QString> out;
    for (const auto& c : host->calls()) out.push_back(c.method);
    return out;
  }
  void delta(int dx, int dy) {
    host->deliver(QStringLiteral("onMouseDelta"), QVariantMap{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}});
  }
  // A failed ASSERT here leaves this helper, not the calling test, so the test carries on after
  // the failure is recorded.
  void enableAndSettle() {
    ASSERT_TRUE(model->setRelativeMouseMode(true));
    test::drain();
    ASSERT_TRUE(mode.get());
  }
};

// Ordered JSON keeps its keys in insertion order and compares them in that order, so these fields
// have to be listed just as completeEnable adds them.
const RelJson kRelEnableMarker = {{"relative_mouse_mode", "1"}, {"type", "move_relative"}, {"x", "0"}, {"y", "0"}};
const RelJson kRelDisableMarker = {{"relative_mouse_mode", "0"}};

// Follows the native path from request to button messages. The listener records each change of the
// mode, which shows that it goes on once and does not flicker.
TEST(RelativeMouseModelTest, EnableCompletesWithTipThenMarkerAndNativeDeltasGoOutUnbatched) {
  RelMouseRig r;
  std::vector<std::string> order;
  Subscription sub = r.mode.listen([&] { order.push_back(r.mode.get() ? "on" : "off"); });
  r.ctrl = true;
  ASSERT_TRUE(r.model->setRelativeMouseMode(true));
  EXPECT_FALSE(r.mode.get());  // on only once the host captured the pointer
  test::drain();
  EXPECT_TRUE(r.mode.get());
  EXPECT_TRUE(r.model->holdsNativeMode());
  ASSERT_EQ(r.toasts->notices.size(), 1u);
  EXPECT_EQ(r.toasts->notices[0].text, QStringLiteral("rel-mouse-exit-{Cmd+G}-tip"));
  EXPECT_EQ(r.toasts->notices[0].options.alignY, 0);
  RelJson marker = kRelEnableMarker;
  // The modify hook runs after the marker is filled in, so ctrl is the last key here too.
  marker["ctrl"] = "true";
  EXPECT_EQ(r.sent(), std::vector<RelJson>{marker});
  EXPECT_EQ(order, std::vector<std::string>{"on"});

  // Deltas from the host go out at once; pointer moves are consumed unsent.
  r.ctrl = false;
  r.fake->clearCalls();
  r.delta(3, -2);
  r.delta(1, 0);
  EXPECT_TRUE(r.model->handleRelativeMouseMove(QPointF(10, 10)));
  test::drain();
  // No timer is pending because native deltas skip the batching. The pointer move was reported as
  // consumed but adds no message, since the model holds the capture.
  EXPECT_EQ(r.clock->pending(), 0u);
  EXPECT_EQ(r.sent(), (std::vector<RelJson>{{{"type", "move_relative"}, {"x", "3"}, {"y", "-2"}},
                                             {{"type", "move_relative"}, {"x", "1"}, {"y", "0"}}}));
  // Malformed deltas are ignored.
  r.fake->clearCalls();
  r.host->deliver(QStringLiteral("onMouseDelta"), QVariantMap{{QStringLiteral("dx"), 1.5}, {QStringLiteral("dy"), 1}});
  r.host->deliver(QStringLiteral("onMouseDelta"), QStringLiteral("3,4"));
  r.host->deliver(QStringLiteral("other"), QVariantMap{{QStringLiteral("dx"), 1}, {QStringLiteral("dy"), 1}});
  test::drain();
  EXPECT_TRUE(r.sent().empty());

  // Buttons: one button by name; a combination sends nothing.
  r.model->sendRelativeMouseButton({3, QStringLiteral("mousedown")});
  r.model->sendRelativeMouseButton({16, QStringLiteral("mousedown")});
  r.model->sendRelativeMouseButton({1, QStringLiteral("mouseup")});
  r.model->sendRelativeMouseButton({1, QStringLiteral("mousemove")});
  test::drain();
  EXPECT_EQ(r.sent(), (std::vector<RelJson>{{{"type", "down"}, {"buttons", "forward"}},
                                             {{"type", "up"}, {"buttons", "left"}}}));
}

// Runs one fresh rig for each reason an enable can come to nothing. In every case the mode stays
// off, no capture is held and no mouse message goes out; the cases differ in the return value, the
// toast and the log.
TEST(RelativeMouseModelTest, RefusedEnables) {
  struct RefusalCase {
    const char* name;
    std::function<void(RelMouseRig&)> setUp;
    // What setRelativeMouseMode returns. It is true for the two host cases, because the host's
    // answer arrives after the call has already accepted the request.
    bool accepted;
    QString toast;
  };
  const std::vector<RefusalCase> cases = {
      {"no keyboard permission", [](RelMouseRig& r) { r.keyboard = false; }, false, {}},
      {"camera view", [](RelMouseRig& r) { r.camera = true; }, false, {}},
      {"picture size unknown", [](RelMouseRig&) {}, false, {}},
      {"Linux peer", [](RelMouseRig& r) { r.platform = QStringLiteral("Linux"); }, false,
       QStringLiteral("rel-mouse-not-supported-peer-tip")},
      {"older peer", [](RelMouseRig& r) { r.version = QStringLiteral("1.4.4"); }, false,
       QStringLiteral("rel-mouse-not-supported-peer-tip")},
      {"no version", [](RelMouseRig& r) { r.version.clear(); }, false,
       QStringLiteral("rel-mouse-not-supported-peer-tip")},
      {"host refuses", [](RelMouseRig& r) { r.host->answer(QStringLiteral("enableNativeRelativeMouseMode"), false); },
       true, {}},
      {"host fails", [](RelMouseRig& r) {
         r.host->fail(QStringLiteral("enableNativeRelativeMouseMode"),
                      bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("no capture")));
       }, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelMouseRig r;
    if (std::string(c.name) == "picture size unknown") {
      // A model that never learnt the picture's size.
      RelativeMouseHooks h;
      h.mode = &r.mode;
      h.keyboardPerm = [] { return true; };
      h.isViewCamera = [] { return false; };
      h.peerVersion = [] { return QStringLiteral("1.4.5"); };
      h.peerPlatform = [] { return QStringLiteral("Windows"); };
      // Replaces the rig's model because make() already reported a size. The other hooks would
      // allow the mode, so the absent size is what stops it.
      r.model = std::make_unique<RelativeMouseModel>(*r.ctx, std::move(h));
    } else {
      c.setUp(r);
    }
    test_support::LogCapture log;
    EXPECT_EQ(r.model->setRelativeMouseMode(true), c.accepted);
    test::drain();
    EXPECT_FALSE(r.mode.get());
    EXPECT_FALSE(r.model->holdsNativeMode());
    EXPECT_TRUE(r.sent().empty());
    if (std::string(c.name) == "picture size unknown") {
      EXPECT_EQ(r.toasts->toasts, QStringList{QStringLiteral("rel-mouse-not-ready-tip")});
    } else if (!c.toast.isEmpty()) {
      EXPECT_EQ(r.toasts->toasts, QStringList{c.toast});
    } else {
      EXPECT_TRUE(r.toasts->toasts.isEmpty());
    }
    if (std::string(c.name) == "host fails") {
      // The error's code and message are joined as "E: no capture".
      EXPECT_EQ(log.count_containing("[RelMouse] Failed to enable native relative mouse mode: E: no capture"), 1u);
    }
  }
}

TEST(RelativeMouseModelTest, ExitShortcutAndTurningOff) {
  RelMouseRig r;
  // Command+G with the mode off is not ours.
  auto key = [](int k, KeyEventType type) {
    KeyEventInfo e;
    e.type = type;
    e.logicalKey = k;
    return e;
  };
  EXPECT_FALSE(r.model->handleKeyEvent(key(Qt::Key_G, KeyEventType::down), false, false, true));
  r.enableAndSettle();
  r.fake->clearCalls();
  // G without Command and Command with H are both left for others to handle. The release of G
  // after the exit is not consumed either, because the mode is off by then.
  EXPECT_FALSE(r.model->handleKeyEvent(key(Qt::Key_G, KeyEventType::down), false, false, false));
  EXPECT_FALSE(r.model->handleKeyEvent(key(Qt::Key_H, KeyEventType::down), false, false, true));
  EXPECT_TRUE(r.model->handleKeyEvent(key(Qt::Key_G, KeyEventType::down), false, false, true));
  EXPECT_FALSE(r.model->handleKeyEvent(key(Qt::Key_G, KeyEventType::up), false, false, true));
  test::drain();
  EXPECT_FALSE(r.mode.get());
  EXPECT_FALSE(r.model->holdsNativeMode());
  EXPECT_EQ(r.disabled, 1);
  EXPECT_EQ(r.sent(), std::vector<RelJson>{kRelDisableMarker});
  EXPECT_EQ(r.hostCalls(), (std::vector<QString>{QStringLiteral("enableNativeRelativeMouseMode"),
                                                 QStringLiteral("disableNativeRelativeMouseMode")}));

  // Turning off sends the disable marker even without the permission.
  r.enableAndSettle();
  r.fake->clearCalls();
  r.keyboard = false;
  EXPECT_TRUE(r.model->setRelativeMouseMode(false));
  test::drain();
  EXPECT_EQ(r.sent(), std::vector<RelJson>{kRelDisableMarker});
}

TEST(RelativeMouseModelTest, EnableRacesAndASecondTab) {
  {
    SCOPED_TRACE("two quick enables end on, holding one capture");
    RelMouseRig r;
    // The calls become requests 1 and 2. Answer 1 is stale but sees request 2 waiting and keeps
    // the capture, then answer 2 completes. That makes two host enables, one marker and no disable
    // between them.
    ASSERT_TRUE(r.model->setRelativeMouseMode(true));
    ASSERT_TRUE(r.model->setRelativeMouseMode(true));
    test::drain();
    EXPECT_TRUE(r.mode.get());
    EXPECT_TRUE(r.model->holdsNativeMode());
    EXPECT_EQ(r.sent(), std::vector<RelJson>{kRelEnableMarker});
    EXPECT_EQ(r.hostCalls(), (std::vector<QString>{QStringLiteral("enableNativeRelativeMouseMode"),
                                                   QStringLiteral("enableNativeRelativeMouseMode")}));
  }
  {
    SCOPED_TRACE("turned off while the enable waits: stays off and the capture goes back");
    RelMouseRig r;
    ASSERT_TRUE(r.model->setRelativeMouseMode(true));
    // At this moment the model is not yet the holder, so turning off has no capture to release.
    // The single host disable comes later from enableTask, when the stale answer arrives with a
    // capture.
    r.model->setRelativeMouseMode(false);
    test::drain();
    EXPECT_FALSE(r.mode.get());
    EXPECT_FALSE(r.model->holdsNativeMode());
    EXPECT_EQ(r.sent(), std::vector<RelJson>{kRelDisableMarker});
    EXPECT_EQ(r.hostCalls(), (std::vector<QString>{QStringLiteral("enableNativeRelativeMouseMode"),
                                                   QStringLiteral("disableNativeRelativeMouseMode")}));
  }
  {
    SCOPED_TRACE("a second tab of the window is refused while the first holds the capture");
    RelMouseRig r;
    r.enableAndSettle();
    Observable<bool> otherMode{false};
    RelativeMouseHooks h;
    h.mode = &otherMode;
    h.keyboardPerm = [] { return true; };
    h.isViewCamera = [] { return false; };
    h.peerVersion = [] { return QStringLiteral("1.5.0"); };
    h.peerPlatform = [] { return QStringLiteral("Mac OS"); };
    RelativeMouseModel other(*r.ctx, std::move(h));
    other.updateImageWidgetSize(QSizeF(300, 200));
    test_support::LogCapture log;
    // Accepted, because this model's own conditions are met. The refusal comes inside
    // enableNative, which finds the first model as holder and returns before asking the host, so
    // the first model's capture is undisturbed.
    EXPECT_TRUE(other.setRelativeMouseMode(true));
    test::drain();
    EXPECT_FALSE(otherMode.get());
    EXPECT_TRUE(r.model->holdsNativeMode());
    EXPECT_EQ(log.count_containing("[RelMouse] Another model already has native relative mouse mode active"), 1u);
    // Deltas still reach the holder only.
    r.fake->clearCalls();
    r.delta(5, 5);
    test::drain();
    EXPECT_EQ(r.sent().size(), 1u);
  }
}

TEST(RelativeMouseModelTest, SendErrorTurnsTheModeOff) {
  RelMouseRig r;
  r.enableAndSettle();
  // Queued after the enable marker has gone out, because a failed marker would be logged but would
  // leave the mode on. The error has to meet a delta, which is sent with disableOnError.
  r.fake->push("session_send_mouse", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("gone")));
  test_support::LogCapture log;
  r.delta(1, 1);
  test::drain();
  EXPECT_EQ(log.count_containing("[RelMouse] Error sending mouse message: E: gone"), 1u);
  EXPECT_FALSE(r.mode.get());
  EXPECT_FALSE(r.model->holdsNativeMode());
  EXPECT_EQ(r.disabled, 1);
  EXPECT_EQ(r.hostCalls().back(), QStringLiteral("disableNativeRelativeMouseMode"));
}

TEST(RelativeMouseModelTest, EmulationBatchesMovesAndRecentresNearTheEdge) {
  RelMouseRig r;
  // The mode on without the host's capture: the emulation runs.
  r.mode.set(true);
  PointerEventInfo over;
  over.globalPos = QPointF(140, 170);
  over.localPos = QPointF(40, 20);
  r.model->updatePointerRegionTopLeftGlobal(over);  // region at (100, 150)
  // Entering reports the pointer as inside, computes the centre and warps the cursor there. The
  // successful warp also marks the next move to be skipped.
  r.model->onEnterOrLeaveImage(true);
  test::drain();
  // Centre: region (100, 150) + (300, 200), under a 20 high title bar.
  ASSERT_TRUE(r.model->screenCenter());
  EXPECT_EQ(*r.model->screenCenter(), QPointF(100 + 400, 50 + 20 + 350));
  auto setCalls = r.fake->callsOf("main_set_cursor_position");
  ASSERT_EQ(setCalls.size(), 1u);
  EXPECT_EQ(setCalls[0], (bridge::FakeJson{{"x", 500}, {"y", 420}}));

  // The recentre's own move is skipped; later moves are batched for 16 ms.
  EXPECT_TRUE(r.model->handleRelativeMouseMove(QPointF(300, 200)));
  EXPECT_TRUE(r.model->handleRelativeMouseMove(QPointF(310.5, 200)));
  EXPECT_TRUE(r.model->handleRelativeMouseMove(QPointF(315, 197)));
  test::drain();
  EXPECT_TRUE(r.sent().empty());
  r.clock->advance(16);
  test::drain();
  EXPECT_EQ(r.sent(), (std::vector<RelJson>{{{"type", "move_relative"}, {"x", "15"}, {"y", "-3"}}}));
  EXPECT_EQ(r.fake->countOf("main_set_cursor_position"), 1u);  // not near an edge

  // Near the edge (threshold 40 for 600 x 400) the flush recentres.
  r.fake->clearCalls();
  // 580 lies beyond 600 - 40 = 560. The warp comes after the flush has been sent, which is why the
  // clock must advance first.
  EXPECT_TRUE(r.model->handleRelativeMouseMove(QPointF(580, 197)));
  r.clock->advance(16);
  test::drain();
  EXPECT_EQ(r.fake->countOf("main_set_cursor_position"), 1u);
}

// The attempts fall at 0, 100 and 200 ms. Stopping at 99 ms shows that the retry is not early, and
// the mode survives two failures. After the third there is no further pause: the mode goes off,
// the toast appears and the disable marker is sent.
TEST(RelativeMouseModelTest, ThreeFailedRecentresTurnTheModeOff) {
  RelMouseRig r;
  r.fake->setHandler("main_set_cursor_position",
                     [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(false); });
  r.mode.set(true);
  r.model->onEnterOrLeaveImage(true);
  test::drain();
  EXPECT_EQ(r.fake->countOf("main_set_cursor_position"), 1u);
  r.clock->advance(99);
  test::drain();
  EXPECT_EQ(r.fake->countOf("main_set_cursor_position"), 1u);
  r.clock->advance(1);
  test::drain();
  EXPECT_EQ(r.fake->countOf("main_set_cursor_position"), 2u);
  EXPECT_TRUE(r.mode.get());
  r.clock->advance(100);
  test::drain();
  EXPECT_EQ(r.fake->countOf("main_set_cursor_position"), 3u);
  EXPECT_FALSE(r.mode.get());
  EXPECT_EQ(r.toasts->toasts, QStringList{QStringLiteral("rel-mouse-lock-failed-tip")});
  EXPECT_EQ(r.sent(), std::vector<RelJson>{kRelDisableMarker});

  // Without a frame the centre cannot be had: off with cleanup.
  RelMouseRig s;
  // The window source now returns no value, so computePointerLockCenter turns the mode off itself.
  // The recentre requested right after it finds the mode off and does nothing.
  s.window.reset();
  s.mode.set(true);
  s.model->onEnterOrLeaveImage(true);
  test::drain();
  EXPECT_FALSE(s.mode.get());
  EXPECT_EQ(s.disabled, 1);
}

// The second dispose returns at once, so there is one onDisable call and one disable marker. The
// later delta finds no holder in the shared state and adds no message.
TEST(RelativeMouseModelTest, DisposeCleansUpOnce) {
  RelMouseRig r;
  r.enableAndSettle();
  r.fake->clearCalls();
  r.model->dispose();
  r.model->dispose();
  test::drain();
  EXPECT_FALSE(r.mode.get());
  EXPECT_FALSE(r.model->holdsNativeMode());
  EXPECT_EQ(r.disabled, 1);
  EXPECT_EQ(r.sent(), std::vector<RelJson>{kRelDisableMarker});
  // Deltas after dispose go nowhere.
  r.delta(4, 4);
  test::drain();
  EXPECT_EQ(r.sent().size(), 1u);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Destroys the context before the model, the reverse of the rig's usual order. The registry goes
// with the context, so the model's weak state no longer locks and its destructor returns before
// using timers or channel. Reaching the end without a crash is the check.
TEST(RelativeMouseModelTest, OutlivingItsWindowTouchesNothingOfIt) {
  RelMouseRig r;
  r.enableAndSettle();
  // Called directly, so that a batch and its timer exist even though the native capture is held.
  r.model->sendRelativeMouseMove(3, 3);  // a flush timer pending
  r.ctx.reset();
  r.model.reset();
  SUCCEED();
}

}  // namespace
}  // namespace ui
