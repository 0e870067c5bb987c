/*
 * Tests the canvas model with a fake bridge and a clock moved by hand, so sizes, answers and ticks
 * are all chosen by the test. One fixture provides a session with a fixed view and display, and a
 * second adds scroll controllers and window operations that record their calls. Model calls finish
 * in queued tasks, so the fixtures drain the queue before anything is checked.
 */
#include "ui/models/canvas_model.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include <stdexcept>

#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// A session of a 1920 × 1080 display area in a window whose view is
// 800 × 600 (the window's edges added around it).
struct CanvasModelSession {
  // The order of these members matters: the session is built on the window's context, the canvas
  // refers into the session, and the subscription, declared last, goes first on destruction.
  test::TestWindow w{bridge::DesktopType::remote};
  FFI ffi{*w.ctx};
  CanvasModel& canvas = *ffi.canvasModel;
  double dpr = 1;
  int notified = 0;
  Subscription sub = canvas.listen([this] { ++notified; });

  CanvasModelSession() {
    ffi.id = QStringLiteral("123456789");
    // The moved-cursor state is looked up by the canvas's own ID, so it has to match the
    // session's.
    canvas.id = ffi.id;
    ffi.ffiModel->rect = DisplayRect{0, 0, 1920, 1080};
    // The local pointer rests at the view's centre (window point): resending
    // it after a style change leaves a centred canvas where it is.
    ffi.inputModel->lastMousePos = QPointF(401, 329);
    StateGlobal& g = stateGlobal(*w.ctx);
    // Adds the edges that getSize takes off again, which keeps the view at 800 × 600 whatever the
    // border and tab bar measure. dpr is read at each call, so a test can change it after
    // construction.
    canvas.windowMetrics = [this, &g] {
      return CanvasWindowMetrics{QSizeF(800 + 2 * g.windowBorderWidth.get(),
                                        600 + g.tabBarHeight() + 2 * g.windowBorderWidth.get()),
                                 dpr};
    };
  }
  // The handler stays installed, so each later apply() gets the same style.
  void viewStyle(const char* style) {
    w.fake->setHandler("session_get_view_style",
                       [v = std::string(style)](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(v); });
  }
  // The future is dropped on purpose; draining runs the task to its end.
  void apply() {
    static_cast<void>(canvas.updateViewStyle());
    test::drain();
  }
};

TEST(CanvasModelTest, ViewStylesScaleAndCentreTheDisplayArea) {
  {
    CanvasModelSession s;
    s.viewStyle("adaptive");
    s.apply();
    EXPECT_EQ(s.canvas.size(), QSizeF(800, 600));
    EXPECT_DOUBLE_EQ(s.canvas.scale(), 800.0 / 1920.0);
    EXPECT_DOUBLE_EQ(s.canvas.x(), 0);
    // The scaled height is 1080 × 800 / 1920 = 450, which leaves (600 - 450) / 2 = 75 above the
    // picture.
    EXPECT_DOUBLE_EQ(s.canvas.y(), 75);
    EXPECT_FALSE(s.canvas.imageOverflow.get());
    EXPECT_TRUE(s.ffi.inputModel->pointerMovedAfterEnter);  // the pointer was sent again
    // Nothing changed: nothing happens the second time.
    const int notified = s.notified;
    s.apply();
    EXPECT_EQ(s.notified, notified);
  }
  {
    CanvasModelSession s;
    s.dpr = 2;
    s.viewStyle("original");
    s.apply();
    // 1 / 2 = 0.5 makes the display 960 × 540, so x is (800 - 960) / 2 = -80 and y is (600 - 540)
    // / 2 = 30. One negative axis is enough for an overflow.
    EXPECT_DOUBLE_EQ(s.canvas.scale(), 0.5);
    EXPECT_DOUBLE_EQ(s.canvas.x(), -80);
    EXPECT_DOUBLE_EQ(s.canvas.y(), 30);
    EXPECT_TRUE(s.canvas.imageOverflow.get());
  }
  {
    // Custom is recomputed every time; without a stored scale it is 100 %.
    CanvasModelSession s;
    s.viewStyle("custom");
    s.w.fake->setHandler("session_get_ui_option",
                         [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("200"); });
    s.apply();
    const int notified = s.notified;
    s.apply();
    // The early return for an unchanged style does not apply to custom, so listeners hear of the
    // second run too.
    EXPECT_GT(s.notified, notified);
  }
  {
    // No answer from the core: nothing changes.
    CanvasModelSession s;
    // No style handler is installed here, and the task ends before it touches the canvas.
    s.apply();
    EXPECT_EQ(s.notified, 0);
    EXPECT_DOUBLE_EQ(s.canvas.scale(), 1);
  }
}

TEST(CanvasModelTest, ViewStyleEqualityRoundsSizesToHundredths) {
  const QString a = QStringLiteral("adaptive");
  EXPECT_EQ(ViewStyle(a, 800.004, 600, 1920, 1080), ViewStyle(a, 800.001, 600, 1920, 1080));
  EXPECT_EQ(ViewStyle(a, 800.004, 600, 1920, 1080).hash(), ViewStyle(a, 800.001, 600, 1920, 1080).hash());
  // 80001 against 80000 hundredths is the smallest difference that counts.
  EXPECT_FALSE(ViewStyle(a, 800.01, 600, 1920, 1080) == ViewStyle(a, 800, 600, 1920, 1080));
  EXPECT_FALSE(ViewStyle(a, 800, 600, 1920, 1080) == ViewStyle(QStringLiteral("original"), 800, 600, 1920, 1080));
  // A zero side must not turn into a scale of 0.
  EXPECT_DOUBLE_EQ(ViewStyle(a, 800, 0, 1920, 1080).scale(), 1);
  EXPECT_DOUBLE_EQ(ViewStyle(QStringLiteral("original"), 800, 600, 1920, 1080).scale(), 1);
}

TEST(CanvasModelTest, ScrollStylesFromText) {
  EXPECT_EQ(scrollStyleFromString(QStringLiteral("scrollbar")), ScrollStyle::scrollbar);
  EXPECT_EQ(scrollStyleFromString(QStringLiteral("scrolledge")), ScrollStyle::scrolledge);
  // Caught by hand rather than with EXPECT_THROW, because the wording of the message is checked as
  // well.
  try {
    scrollStyleFromString(QStringLiteral("scroll"));
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unknown ScrollStyle string value: 'scroll'");
  }
}

TEST(CanvasModelTest, PointerFollowingInWholePixels) {
  CanvasModelSession s;
  s.viewStyle("original");
  s.apply();  // scale 1: 1920 wide in an 800 view
  // Start is the canvas x before the move and pointer the px passed in. At the right edge, 800 -
  // 1920 × 1 = -1120, which shows the last 800 pixels. The last case starts where it should end
  // and must not move.
  struct FollowCase {
    double start;
    double pointer;
    double expected;
  };
  // Scaled width 1920: the pointer's fraction of the view is its fraction of the area.
  const FollowCase cases[] = {{-400, 0, 0}, {-400, 800, -1120}, {-400, 400, -560}, {-560, 400, -560}};
  for (const auto& c : cases) {
    // panX is relative, so the present x is taken off to land exactly on the start value.
    s.canvas.panX(c.start - s.canvas.x());
    // A y of 300 is the middle of the view: 300 - 1080 × 0.5 = -240 equals the centred offset, so
    // the vertical axis stays still.
    s.canvas.moveDesktopMouse(c.pointer, 300);
    EXPECT_DOUBLE_EQ(s.canvas.x(), c.expected) << c.pointer;
  }
  // A non-finite pointer changes nothing and is logged.
  test_support::LogCapture log;
  const double before = s.canvas.x();
  s.canvas.moveDesktopMouse(std::nan(""), 10);
  EXPECT_DOUBLE_EQ(s.canvas.x(), before);
  // The display size is logged as integers, but the view size passes through canvasNumberText and
  // so carries a decimal.
  EXPECT_EQ(log.count_containing("display size (1920,1080), size Size(800.0, 600.0), , not a finite number"), 1u);
}

// The window operations a canvas uses: "bump_mouse" answered as set.
class CanvasBumpOps final : public SessionWindowOps {
 public:
  // Edge scrolling does not use this and the next four operations; they do nothing or answer at
  // once, so no task can wait on them.
  bridge::Future<void> openMonitorInTheSameTab(int, const bridge::SessionId&, const QString&, const PeerDisplays&,
                                               SessionDisplayHooks&, SameTabOptions) override {
    return bridge::Future<void>::ready({});
  }
  void openMonitorInNewTabOrWindow(int, const QString&, const PeerDisplays&, std::optional<QRectF>) override {}
  bridge::Future<std::vector<QRectF>> screenRects() override {
    return bridge::Future<std::vector<QRectF>>::ready(std::vector<QRectF>{});
  }
  bridge::Future<void> tryMoveToScreenAndSetFullscreen(const QRectF&) override {
    return bridge::Future<void>::ready({});
  }
  bridge::Future<void> sessionRefreshVideo(const bridge::SessionId&, const PeerDisplays&) override {
    return bridge::Future<void>::ready({});
  }
  bridge::Future<Json> invokeWindowMethod(int windowId, const std::string& method, const Json& arg) override {
    calls.push_back({windowId, method, arg});
    // Wrapped as a JSON boolean, the type that edgeScrollTask checks for before it scrolls.
    return bridge::Future<Json>::ready(Json(answer));
  }
  struct Call {
    int windowId;
    std::string method;
    Json arg;
  };
  std::vector<Call> calls;
  bool answer = true;
};

struct CanvasEdgeSession : CanvasModelSession {
  std::shared_ptr<CanvasBumpOps> ops = std::make_shared<CanvasBumpOps>();
  CanvasEdgeSession() {
    // Registered under the key that edgeScrollTask looks up; without it the model would go
    // straight to the ticker.
    w.ctx->registry().put<SessionWindowOps>(QString(), ops);
    viewStyle("original");
    apply();
    // At scale 1 the scroll ranges are 1920 - 800 = 1120 and 1080 - 600 = 480. Horizontally there
    // is room both ways, while vertically the view is at the top.
    canvas.horizontal = CanvasScrollController{true, 500, 1120, 800, nullptr};
    canvas.vertical = CanvasScrollController{true, 0, 480, 600, nullptr};
  }
  void move(double x, double y) {
    static_cast<void>(canvas.edgeScrollMouse(x, y));
    test::drain();
  }
};

TEST(CanvasModelTest, EdgeScrollingArmsInsideThenBumpsThePointerBack) {
  CanvasEdgeSession s;
  s.move(30, 300);  // inactive until the pointer entered the view
  EXPECT_TRUE(s.ops->calls.empty());
  s.canvas.rearmEdgeScroll();
  s.move(30, 300);  // armed: must reach the inner area first
  EXPECT_TRUE(s.ops->calls.empty());
  EXPECT_EQ(s.canvas.edgeScrollState(), EdgeScrollState::armed);
  // The move that activates scrolling also runs the scroll task, but inside the band both speeds
  // are 0.
  s.move(400, 300);
  EXPECT_EQ(s.canvas.edgeScrollState(), EdgeScrollState::active);
  EXPECT_TRUE(s.ops->calls.empty());  // no speed in the middle

  s.move(30, 300);  // speed -70: bumped by +70.5 → 71
  ASSERT_EQ(s.ops->calls.size(), 1u);
  EXPECT_EQ(s.ops->calls[0].windowId, 0);
  EXPECT_EQ(s.ops->calls[0].method, "bump_mouse");
  EXPECT_EQ(s.ops->calls[0].arg, (Json{{"dx", 71}, {"dy", 0}}));
  EXPECT_DOUBLE_EQ(s.canvas.horizontal.position, 430);
  // 750 lies 50 past the band's start at 700. The bump is -50.5 rounded to -51, while the view
  // scrolls by the plain 50, from 430 to 480.
  s.move(750, 300);  // +50
  EXPECT_EQ(s.ops->calls[1].arg, (Json{{"dx", -51}, {"dy", 0}}));
  EXPECT_DOUBLE_EQ(s.canvas.horizontal.position, 480);
  EXPECT_DOUBLE_EQ(s.canvas.scrollX(), 480.0 / (1120 + 800));

  // At the right end a push to the right is clamped to nothing.
  s.canvas.horizontal.position = 1120;
  // The push would be 90, but no room is left to the right, so the bump count stays at 2.
  s.move(790, 300);
  EXPECT_EQ(s.ops->calls.size(), 2u);
}

TEST(CanvasModelTest, ARefusedBumpSwitchesToTheTickerForGood) {
  CanvasEdgeSession s;
  s.ops->answer = false;
  s.canvas.rearmEdgeScroll();
  s.move(400, 300);
  s.move(30, 300);  // speed -70, refused
  EXPECT_FALSE(s.canvas.mouseBumpingAvailable());
  ASSERT_NE(s.canvas.edgeScrollFallback(), nullptr);
  EXPECT_TRUE(s.canvas.edgeScrollFallback()->isTicking());
  // A refused bump scrolls nothing by itself; movement now comes only from the ticks.
  EXPECT_DOUBLE_EQ(s.canvas.horizontal.position, 500);
  s.w.clock->advance(16);  // the first tick only takes the time
  EXPECT_DOUBLE_EQ(s.canvas.horizontal.position, 500);
  s.w.clock->advance(16);  // -70 × (16 × 0.1 ÷ 16.666…)
  // The factor for 16 ms is 0.096, so the position becomes 500 - 6.72 = 493.28.
  EXPECT_NEAR(s.canvas.horizontal.position, 500 - 70 * 16 * 0.1 / 16.666666666666668, 1e-9);
  s.move(30, 300);  // the ticker runs already: only the speed changes
  // With bumping marked unavailable no further request goes out, so the refused one remains the
  // only call.
  EXPECT_EQ(s.ops->calls.size(), 1u);
  s.move(400, 300);  // no speed: stopped
  EXPECT_FALSE(s.canvas.edgeScrollFallback()->isTicking());
  s.canvas.disableEdgeScroll();
  EXPECT_EQ(s.canvas.edgeScrollState(), EdgeScrollState::inactive);
}

// The stored value is compared as text, so the order of the keys and the decimals of the doubles
// are part of what is checked.
TEST(CanvasModelTest, TheCanvasConfigIsStoredWithRealNumbers) {
  test::TestWindow w;
  const auto session = bridge::SessionId::createV4();
  static_cast<void>(setCanvasConfig(*w.ctx, session, 1, 10, 20, -80, 30, 0.5));
  test::drain();
  const auto calls = w.fake->callsOf("session_set_ui_option");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["k"], "canvas");
  EXPECT_EQ(calls[0]["v"],
            R"({"xCursor":10.0,"yCursor":20.0,"xCanvas":-80.0,"yCanvas":30.0,"scale":0.5,"currentDisplay":1})");
}

TEST(CanvasModelTest, TheLocalCursorShowsAgainUnlessViewOnlyOrWithoutKeyboard) {
  CanvasModelSession s;
  // The state has to exist first, since the canvas only changes a state that it finds.
  RemoteCursorMovedState::init(*s.w.ctx, s.ffi.id);
  auto& moved = RemoteCursorMovedState::find(*s.w.ctx, s.ffi.id);
  moved.set(true);
  // Each condition is tried alone: first view-only, then a missing keyboard permission with
  // view-only off. Either one must leave the flag set, while activateLocalCursor ignores both.
  s.ffi.ffiModel->viewOnly = true;
  s.canvas.updateLocalCursor();
  EXPECT_TRUE(moved.get());
  s.ffi.ffiModel->viewOnly = false;
  s.ffi.ffiModel->setPermissions({{QStringLiteral("keyboard"), false}});
  s.canvas.updateLocalCursor();
  EXPECT_TRUE(moved.get());
  s.canvas.activateLocalCursor();
  EXPECT_FALSE(moved.get());
}

}  // namespace
}  // namespace ui
