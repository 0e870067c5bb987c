#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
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

}  // namespace
}  // namespace ui
