#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/input_model.hpp"

namespace ui {
namespace {

// A session whose canvas shows a 1000 x 600 view at scale 1, over displays
// from (0, 0) to (1920, 1080).
struct CursorTouchSession {
  test::TestWindow w{bridge::DesktopType::remote};
  FFI ffi{*w.ctx};
  CursorModel& cursor = *ffi.cursorModel;

  CursorTouchSession() {
    ffi.canvasModel->windowMetrics = [] { return CanvasWindowMetrics{QSizeF(1200, 800), 1}; };
    ffi.ffiModel->rect = DisplayRect{0, 0, 1920, 1080};
  }
  std::optional<bool> moveTo(double x, double y) {
    std::optional<bool> done;
    cursor.move(x, y).then([&](bridge::Outcome<bool> r) { done = r ? r.value() : false; });
    test::drain();
    return done;
  }
};

TEST(CursorTouchTest, MoveGoesOnlyToPointsInsideTheViewAndTheDisplays) {
  CursorTouchSession s;
  const QRectF v = s.cursor.getVisibleRect();
  ASSERT_GT(v.width(), 100);
  EXPECT_EQ(v.topLeft(), QPointF(0, 0));

  EXPECT_EQ(s.moveTo(50, 60), true);
  EXPECT_EQ(s.cursor.x(), 50);
  EXPECT_EQ(s.cursor.y(), 60);
  EXPECT_FALSE(s.cursor.lastMoveBlocked);

  // Outside the visible rectangle: refused, the cursor stays.
  EXPECT_EQ(s.moveTo(v.right() + 5, 10), false);
  EXPECT_EQ(s.moveTo(-1, 10), false);
  // Inside the view but outside the displays.
  s.ffi.ffiModel->rect = DisplayRect{0, 0, 300, 200};
  EXPECT_EQ(s.moveTo(400, 100), false);
  EXPECT_EQ(s.cursor.x(), 50);
  EXPECT_EQ(s.cursor.y(), 60);
  // Edges count as inside.
  EXPECT_EQ(s.moveTo(300, 200), true);
  EXPECT_TRUE(s.cursor.isInRemoteRect(QPointF(0, 0)));
  EXPECT_FALSE(s.cursor.isInRemoteRect(QPointF(301, 0)));
}

TEST(CursorTouchTest, TouchModeMovesByTheDeltaClampedIntoTheDisplaysAndTheView) {
  CursorTouchSession s;
  ASSERT_EQ(s.moveTo(100, 100), true);
  const QRectF v = s.cursor.getVisibleRect();
  auto pan = [&](double dx, double dy) {
    static_cast<void>(s.cursor.updatePan(QPointF(dx, dy), QPointF(10, 10), true));
    test::drain();
  };
  pan(30, -20);
  EXPECT_EQ(QPointF(s.cursor.x(), s.cursor.y()), QPointF(130, 80));
  // Past the top: clamped to the top edge.
  pan(0, -500);
  EXPECT_EQ(QPointF(s.cursor.x(), s.cursor.y()), QPointF(130, 0));
  // Past the view's right edge (still on the displays): clamped to the view.
  pan(5000, 10);
  EXPECT_EQ(QPointF(s.cursor.x(), s.cursor.y()), QPointF(v.right(), 10));
  // Both coordinates off the displays: no move at all.
  pan(-5000, -5000);
  EXPECT_EQ(QPointF(s.cursor.x(), s.cursor.y()), QPointF(v.right(), 10));
  // Without displays nothing moves.
  s.ffi.ffiModel->rect.reset();
  pan(-10, 0);
  EXPECT_EQ(QPointF(s.cursor.x(), s.cursor.y()), QPointF(v.right(), 10));
}

TEST(CursorTouchTest, TouchModeDragOverAnotherWindowMovesToThePointUnderTheFinger) {
  CursorTouchSession s;
  ASSERT_EQ(s.moveTo(100, 100), true);
  s.w.fake->clearCalls();
  // This window at the screen's left; the peer's second display shown at
  // half scale in a window just right of it.
  s.cursor.windowFrame = QRectF(0, 0, 1200, 800);
  RemoteWindowCoords other;
  other.windowRect = QRectF(1200, 0, 800, 600);
  other.canvas.scale = 0.5;
  other.cursor.offsetX = 1920;
  other.relativeOffset = QPointF(1200, 0);
  s.cursor.remoteWindowCoords = {other};
  static_cast<void>(s.cursor.updatePan(QPointF(30, 0), QPointF(1300, 100), true));
  test::drain();
  const auto sent = s.w.fake->callsOf("session_send_mouse");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::ordered_json::parse(sent[0]["msg"].get<std::string>()),
            (nlohmann::ordered_json{{"x", "2120"}, {"y", "200"}}));
  // This window's cursor stays where it was.
  EXPECT_EQ(QPointF(s.cursor.x(), s.cursor.y()), QPointF(100, 100));

  // Inside this window the usual touch-mode move applies.
  s.w.fake->clearCalls();
  static_cast<void>(s.cursor.updatePan(QPointF(30, 0), QPointF(500, 100), true));
  test::drain();
  EXPECT_EQ(QPointF(s.cursor.x(), s.cursor.y()), QPointF(130, 100));
  s.cursor.clearRemoteWindowCoords();
  EXPECT_FALSE(s.cursor.windowFrame);
  EXPECT_TRUE(s.cursor.remoteWindowCoords.empty());
}

TEST(CursorTouchTest, TouchpadPanningMovesTheCursorThenTheCanvasPastTheMiddle) {
  CursorTouchSession s;
  s.ffi.ffiModel->pi.displays.set({Display{0, 0, 1920, 1080}});
  s.w.fake->setHandler("session_get_view_style",
                       [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson("original"); });
  std::vector<uint8_t> frame(std::size_t{1920} * 1080 * 4, 255);
  ASSERT_TRUE(s.ffi.imageModel->onRgba(0, frame));
  test::drain();
  ASSERT_TRUE(s.ffi.imageModel->hasImage());
  ASSERT_EQ(s.ffi.canvasModel->scale(), 1);
  const QRectF v = s.cursor.getVisibleRect();
  ASSERT_LT(v.right(), 1920);
  auto pan = [&](double dx) {
    static_cast<void>(s.cursor.updatePan(QPointF(dx, 0), QPointF(), false));
    test::drain();
  };
  const double canvasX = s.ffi.canvasModel->x();

  // Left of the middle: only the cursor moves.
  ASSERT_EQ(s.moveTo(10, 300), true);  // view coordinates
  const double x0 = s.cursor.x();
  pan(50);
  EXPECT_EQ(s.cursor.x(), x0 + 50);
  EXPECT_EQ(s.ffi.canvasModel->x(), canvasX);

  // Past the middle with more display beyond the right edge: the canvas
  // pans left by the move, the cursor keeps its place in the view.
  ASSERT_EQ(s.moveTo(v.width() / 2 - 5, 300), true);
  const double x1 = s.cursor.x();
  const double viewX = x1 - s.cursor.getVisibleRect().left();
  pan(20);
  EXPECT_EQ(s.cursor.x(), x1 + 20);
  EXPECT_EQ(s.ffi.canvasModel->x(), canvasX - 20);
  EXPECT_EQ(s.cursor.x() - s.cursor.getVisibleRect().left(), viewX);

  // The view already shows the display's right edge (no room): the cursor
  // goes on to the visible right edge and no further.
  s.ffi.canvasModel->panX(-(1920 - s.cursor.getVisibleRect().right()));
  ASSERT_EQ(s.cursor.getVisibleRect().right(), 1920);
  const double canvasAtEdge = s.ffi.canvasModel->x();
  pan(5000);
  EXPECT_EQ(s.cursor.x(), 1919);  // the display's last column
  EXPECT_EQ(s.ffi.canvasModel->x(), canvasAtEdge);
}

}  // namespace
}  // namespace ui
