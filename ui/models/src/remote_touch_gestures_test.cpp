#include "ui/models/remote_touch_gestures.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"

namespace ui {
namespace {

// A session (1000-odd wide view over a 1920 x 1080 display) with the
// gesture region over its picture.
struct TouchRegionSession {
  test::TestWindow w{bridge::DesktopType::remote};
  std::shared_ptr<FFI> ffi = std::make_shared<FFI>(*w.ctx);
  std::unique_ptr<RemoteTouchGestures> region;

  explicit TouchRegionSession(bool camera = false) {
    ffi->canvasModel->windowMetrics = [] { return CanvasWindowMetrics{QSizeF(1200, 800), 1}; };
    ffi->ffiModel->rect = DisplayRect{0, 0, 1920, 1080};
    region = std::make_unique<RemoteTouchGestures>(*w.ctx, ffi->weak(), camera);
  }
  ~TouchRegionSession() { region.reset(); }
  void send(GesturePointerEvent::Phase phase, int pointer, double x, double y, PointerKind kind = PointerKind::touch) {
    GesturePointerEvent e;
    e.phase = phase;
    e.pointer = pointer;
    e.position = e.localPosition = QPointF(x, y);
    e.kind = kind;
    region->handleEvent(e);
    test::drain();
  }
  void down(int p, double x, double y) { send(GesturePointerEvent::Phase::down, p, x, y); }
  void move(int p, double x, double y) { send(GesturePointerEvent::Phase::move, p, x, y); }
  void up(int p, double x, double y) { send(GesturePointerEvent::Phase::up, p, x, y); }
  void wait(int64_t ms) {
    w.clock->advance(ms);
    test::drain();
  }
  std::vector<nlohmann::ordered_json> pointerMessages() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& c : w.fake->callsOf("session_send_pointer"))
      out.push_back(nlohmann::ordered_json::parse(c["msg"].get<std::string>()));
    return out;
  }
  std::vector<nlohmann::ordered_json> mouseMessages() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& c : w.fake->callsOf("session_send_mouse"))
      out.push_back(nlohmann::ordered_json::parse(c["msg"].get<std::string>()));
    return out;
  }
  // The button messages only ({"type", "buttons"}).
  std::vector<std::string> buttonMessages() const {
    std::vector<std::string> out;
    for (const auto& m : mouseMessages())
      if (m.contains("buttons")) out.push_back(m["type"].get<std::string>() + " " + m["buttons"].get<std::string>());
    return out;
  }
  static nlohmann::ordered_json scaleStep(int v) { return {{"k", "touch"}, {"v", {{"t", "scale"}, {"v", v}}}}; }
};

TEST(RemoteTouchGesturesTest, PinchStepsCarryOverBetweenPinches) {
  TouchRegionSession s;
  s.down(1, 100, 100);
  s.down(2, 300, 100);
  s.move(1, 50, 100);  // span 100 -> 125
  EXPECT_EQ(s.pointerMessages(), std::vector<nlohmann::ordered_json>{TouchRegionSession::scaleStep(250)});
  s.move(2, 325, 100);  // 1.375
  s.move(1, 25, 100);   // 1.5
  s.move(1, 24.94, 100);  // 1.5003: the step truncates to 0, nothing goes out
  s.up(1, 24.94, 100);
  s.up(2, 325, 100);
  EXPECT_EQ(s.pointerMessages(),
            (std::vector<nlohmann::ordered_json>{TouchRegionSession::scaleStep(250), TouchRegionSession::scaleStep(125),
                                                 TouchRegionSession::scaleStep(125), TouchRegionSession::scaleStep(0)}));
  EXPECT_NEAR(s.region->lastScale(), 1.5003, 1e-6);
  // The pinch's end: step 0, then the left button's release.
  EXPECT_EQ(s.buttonMessages(), std::vector<std::string>{"up left"});
  s.wait(1000);
  EXPECT_TRUE(s.region->idle());

  // The next pinch starts at 1.0: its first step is -500.
  s.w.fake->clearCalls();
  s.down(1, 100, 100);
  s.move(1, 140, 100);  // a one-finger pan first
  s.down(2, 400, 100);
  s.move(2, 400, 100);  // the first two-finger update, scale 1.0
  ASSERT_FALSE(s.pointerMessages().empty());
  EXPECT_EQ(s.pointerMessages()[0], TouchRegionSession::scaleStep(-500));
  s.up(1, 140, 100);
  s.up(2, 400, 100);
  s.wait(1000);
  EXPECT_TRUE(s.region->idle());
}

TEST(RemoteTouchGesturesTest, CameraViewSendsNoScaleAndMiceAreIgnored) {
  {
    TouchRegionSession s(true);
    s.down(1, 100, 100);
    s.down(2, 300, 100);
    s.move(1, 50, 100);
    s.up(1, 50, 100);
    s.up(2, 300, 100);
    s.wait(1000);
    EXPECT_TRUE(s.pointerMessages().empty());
    EXPECT_TRUE(s.mouseMessages().empty());  // no release either
  }
  {
    TouchRegionSession s;
    for (auto phase : {GesturePointerEvent::Phase::down, GesturePointerEvent::Phase::up})
      s.send(phase, 1, 100, 100, PointerKind::mouse);
    s.wait(1000);
    s.send(GesturePointerEvent::Phase::down, 1, 100, 100, PointerKind::mouse);
    s.send(GesturePointerEvent::Phase::down, 2, 300, 100, PointerKind::mouse);
    s.send(GesturePointerEvent::Phase::move, 1, 50, 100, PointerKind::mouse);
    EXPECT_EQ(s.region->lastPointerKind(), PointerKind::mouse);
    EXPECT_TRUE(s.pointerMessages().empty());
    EXPECT_TRUE(s.mouseMessages().empty());
  }
}

TEST(RemoteTouchGesturesTest, ThreeFingerDragScrollsOncePastOne) {
  TouchRegionSession s;
  s.down(1, 100, 100);
  s.down(2, 200, 100);
  s.down(3, 300, 100);
  // Warm up: the scale recogniser claims after the focal point moved 36.
  for (int i = 1; i <= 3; ++i) s.move(i, 100.0 * i, 160);
  for (int i = 1; i <= 3; ++i) s.move(i, 100.0 * i, 220);
  EXPECT_EQ(s.region->threeFingerAccumulator(), 0);  // each crossed 1 and reset
  auto wheels = [&s] {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& m : s.mouseMessages())
      if (m.value("type", "") == "wheel") out.push_back(m);
    return out;
  };
  const std::size_t before = wheels().size();
  // Updates of dy 3 then 2 (focal moves 1 and 2/3 per finger move).
  s.move(1, 100, 229);
  EXPECT_DOUBLE_EQ(s.region->threeFingerAccumulator(), 0.75);
  EXPECT_EQ(wheels().size(), before);
  s.move(1, 100, 235);
  EXPECT_DOUBLE_EQ(s.region->threeFingerAccumulator(), 0);
  // One wheel step, with the peer ID and no position.
  ASSERT_EQ(wheels().size(), before + 1);
  EXPECT_EQ(wheels().back()["y"], "1");
  EXPECT_EQ(wheels().back()["type"], "wheel");
  EXPECT_FALSE(wheels().back().contains("x"));
  for (int i = 1; i <= 3; ++i) s.up(i, 100.0 * i, 235);
  s.wait(1000);
  EXPECT_TRUE(s.region->idle());
}

TEST(RemoteTouchGesturesTest, TapsClickOnlyWhereTheCursorCouldMove) {
  {
    SCOPED_TRACE("a tap on the picture: move there, press, release");
    TouchRegionSession s;
    s.down(1, 50, 60);
    s.wait(20);
    s.up(1, 50, 60);
    s.wait(1000);
    EXPECT_EQ(s.buttonMessages(), (std::vector<std::string>{"down left", "up left"}));
    const auto all = s.mouseMessages();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), (nlohmann::ordered_json{{"x", "50"}, {"y", "60"}}));
    EXPECT_TRUE(s.region->idle());
  }
  {
    SCOPED_TRACE("a tap outside the displays: the move is refused and no button goes out");
    TouchRegionSession s;
    s.ffi->ffiModel->rect = DisplayRect{0, 0, 300, 200};
    s.down(1, 400, 100);
    s.wait(20);
    s.up(1, 400, 100);
    s.wait(1000);
    EXPECT_TRUE(s.mouseMessages().empty());
  }
}

TEST(RemoteTouchGesturesTest, OneFingerPanPressesDragsAndReleasesUnlessRelative) {
  {
    TouchRegionSession s;
    s.down(1, 100, 100);
    s.move(1, 140, 100);  // past the pan slop: the pan starts
    s.move(1, 150, 100);
    s.up(1, 150, 100);
    s.wait(1000);
    EXPECT_EQ(s.buttonMessages(), (std::vector<std::string>{"down left", "up left"}));
    EXPECT_FALSE(s.region->oneFingerPanActive());
  }
  {
    SCOPED_TRACE("relative mouse mode: no buttons");
    TouchRegionSession s;
    s.ffi->inputModel->relativeMouseMode.set(true);
    s.down(1, 100, 100);
    s.move(1, 140, 100);
    s.move(1, 150, 100);
    s.up(1, 150, 100);
    s.wait(1000);
    EXPECT_TRUE(s.buttonMessages().empty());
  }
}

TEST(RemoteTouchGesturesTest, LongPressThenPanGoesToThePressPointFirst) {
  // A pan that starts within 500 ms of the long-press-down: the cursor
  // goes to the press point, the button goes down, then the cursor goes to
  // where the pan started.
  TouchRegionSession s;
  s.down(1, 100, 100);
  s.wait(20);
  s.move(1, 140, 100);
  // The pan's first update runs beside its start and may move the cursor
  // while the start waits; the start's own steps keep their order.
  const auto sent = s.mouseMessages();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], (nlohmann::ordered_json{{"x", "100"}, {"y", "100"}}));
  const nlohmann::ordered_json press{{"type", "down"}, {"buttons", "left"}};
  const auto pressed = std::find(sent.begin(), sent.end(), press);
  ASSERT_NE(pressed, sent.end());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), press), 1);
  EXPECT_NE(std::find(pressed, sent.end(), nlohmann::ordered_json{{"x", "140"}, {"y", "100"}}), sent.end());
  EXPECT_TRUE(s.region->oneFingerPanActive());
  s.up(1, 140, 100);
  s.wait(1000);
  EXPECT_TRUE(s.region->idle());
}

TEST(RemoteTouchGesturesTest, TapAfterPanStartSendsOnlyTheRelease) {
  // The arena of one region never lets a tap win while its pan runs, so
  // the handlers are called directly in that order.
  TouchRegionSession s;
  GestureDetails at;
  at.kind = PointerKind::touch;
  at.globalPosition = at.localPosition = QPointF(120, 100);
  s.region->customRecognizer().onOneFingerPanStart(at);
  test::drain();
  ASSERT_TRUE(s.region->oneFingerPanActive());
  s.w.fake->clearCalls();
  at.globalPosition = at.localPosition = QPointF(50, 60);
  s.region->tapRecognizer().onTapDown(at);
  s.region->tapRecognizer().onTapUp(at);
  test::drain();
  EXPECT_EQ(s.buttonMessages(), std::vector<std::string>{"up left"});
  ASSERT_FALSE(s.mouseMessages().empty());
  EXPECT_EQ(s.mouseMessages().front(), (nlohmann::ordered_json{{"x", "50"}, {"y", "60"}}));
}

}  // namespace
}  // namespace ui
