/*
 * Checks that a session window learns the other windows' positions relative to its own frame. The
 * hub plays the main window and the facility supplies the frame, so both sources are set before
 * the input model is asked.
 */
#include "ui/windows/session_window_geometry.hpp"

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/windows/multi_window_manager.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using test::WindowFixture;

// Window 2's records of the other windows come from the main window; its
// frame from the facility. A hidden window has none.
TEST(SessionWindowGeometryTest, OtherWindowsAndTheOwnFrame) {
  WindowFixture w(bridge::DesktopType::remote, 2);
  attachSessionWindowGeometry(*w.ctx);
  ASSERT_NE(w.ctx->registry().tryFind<SessionWindowGeometry>(QString()), nullptr);
  RemoteWindowCoords other;
  other.windowRect = QRectF(900, 100, 800, 600);
  other.remoteRect = QRectF(0, 0, 1920, 1080);
  other.canvas.size = QSizeF(798, 570);
  const std::string record = writeJson(other.toJson());
  // The second record lacks the expected fields and has to be dropped, which leaves one entry in
  // the list.
  w.hub.answer(0, "remote_window_coords", writeJson(Json::array({record, "{\"bad\":1}"})));
  w.facility.windows[2].frame = QRectF(100, 100, 800, 600);

  auto list = std::make_shared<std::vector<RemoteWindowCoords>>();
  // The outer optional shows that the callback ran, the inner one whether there was a frame.
  std::optional<std::optional<QRectF>> frame;
  InputModel::fillRemoteCoordsAndGetCurFrame(*w.ctx, list).then(
      [&frame](bridge::Outcome<std::optional<QRectF>> r) { frame = r.value(); });
  w.run();
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, QRectF(100, 100, 800, 600));
  ASSERT_EQ(list->size(), 1u);
  // The offset is measured between the top left corners: 900 - 100 = 800 across and 100 - 100 = 0
  // down.
  EXPECT_EQ((*list)[0].relativeOffset, QPointF(800, 0));
  EXPECT_EQ((*list)[0].windowRect, other.windowRect);

  w.facility.windows[2].frameReadable = false;
  test_support::LogCapture log;
  list->clear();
  frame.reset();
  InputModel::fillRemoteCoordsAndGetCurFrame(*w.ctx, list).then(
      [&frame](bridge::Outcome<std::optional<QRectF>> r) { frame = r.value(); });
  w.run();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(*frame);
  // With no own frame there is nothing to measure offsets from, so the list stays empty.
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(log.count_containing("Failed to get frame of window 2, it may be hidden"), 1u);
}

}  // namespace
}  // namespace ui
