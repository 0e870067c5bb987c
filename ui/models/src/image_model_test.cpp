/*
 * Checks how ImageModel goes from the first frame to a shown image, and what makes it drop one.
 * Each test builds an ImageModelSession, feeds it pixel buffers through onRgba and calls
 * test::drain so that the spawned first-frame steps can finish. The fake bridge supplies the
 * answers and counts the calls, which shows whether the steps ran, ran again or stayed away. The
 * notified counter shows what listeners were told.
 */
#include "ui/models/image_model.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// A session object of a 4 × 2 display with the core's answers for the
// first-frame steps.
struct ImageModelSession {
  test::TestWindow w{bridge::DesktopType::remote};
  FFI ffi{*w.ctx};
  ImageModel& model = *ffi.imageModel;
  int notified = 0;
  // The listener captures this, and notified is declared before the subscription, so the counter
  // exists before a notification can reach it.
  Subscription sub = model.listen([this] { ++notified; });

  ImageModelSession() {
    ffi.id = QStringLiteral("123456789");
    // The display list gives onRgba its frame size, while rect gives initializeCursorAndCanvas its
    // origin; the two are set separately and have to agree.
    ffi.ffiModel->pi.displays.set({Display{0, 0, 4, 2}});
    ffi.ffiModel->rect = DisplayRect{0, 0, 4, 2};
    w.fake->setHandler("session_get_view_style",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("adaptive"); });
  }
  // 4 × 2 BGRA pixels whose blue byte is `blue`.
  static std::vector<uint8_t> frame(uint8_t blue, std::size_t bytes = 32) {
    // Filling with 255 makes the alpha bytes opaque. Only byte 0 of each group of four changes,
    // which is blue in BGRA order; 4 x 2 x 4 gives the default of 32 bytes.
    std::vector<uint8_t> out(bytes, 255);
    for (std::size_t i = 0; i < bytes; i += 4) out[i] = blue;
    return out;
  }
};

TEST(ImageModelTest, TheFirstFrameRunsTheFirstFrameStepsOnceThenFramesOnlyReplace) {
  ImageModelSession s;
  auto first = ImageModelSession::frame(10);
  ASSERT_TRUE(s.model.onRgba(0, first));
  EXPECT_EQ(s.model.image(), nullptr);  // shown once the steps ran
  test::drain();
  ASSERT_NE(s.model.image(), nullptr);
  EXPECT_EQ(s.model.image()->format(), QImage::Format_ARGB32);
  // The last pixel of the 4 x 2 image, so a wrong row length or a short copy would show here.
  EXPECT_EQ(qBlue(s.model.image()->pixel(3, 1)), 10);
  EXPECT_EQ(s.notified, 1);
  EXPECT_EQ(s.w.fake->countOf("session_get_view_style"), 1u);
  EXPECT_EQ(s.w.fake->countOf("session_get_scroll_style"), 1u);
  EXPECT_EQ(s.w.fake->countOf("session_get_edge_scroll_edge_thickness"), 1u);
  // The cursor sits at the display origin (1, 1), the remote mouse moved to
  // the origin of the shown displays.
  EXPECT_EQ(s.ffi.cursorModel->x(), 1);
  EXPECT_EQ(s.ffi.cursorModel->y(), 1);
  ASSERT_GT(s.w.fake->countOf("session_send_mouse"), 0u);
  EXPECT_EQ(nlohmann::ordered_json::parse(s.w.fake->callsOf("session_send_mouse").back()["msg"].get<std::string>()),
            (nlohmann::ordered_json{{"x", "0"}, {"y", "0"}}));

  // constBits does not detach the image, so the pointer can be compared after the next frame.
  const uchar* memory = s.model.image()->constBits();
  auto second = ImageModelSession::frame(20);
  ASSERT_TRUE(s.model.onRgba(0, second));
  EXPECT_EQ(qBlue(s.model.image()->pixel(0, 0)), 20);
  EXPECT_EQ(s.model.image()->constBits(), memory);  // the same memory, no new image
  EXPECT_EQ(s.notified, 2);
  test::drain();
  // Still one call after draining: the second frame started no steps.
  EXPECT_EQ(s.w.fake->countOf("session_get_scroll_style"), 1u);
}

TEST(ImageModelTest, AFrameThatDoesNotDecodeDropsTheImageSilentlyAndTheNextCountsAsFirst) {
  struct BadFrame {
    const char* name;
    int32_t display;
    std::size_t bytes;
  };
  const BadFrame cases[] = {
      {"display not in the peer information", 1, 32},
      {"count other than width x height x 4", 0, 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageModelSession s;
    auto good = ImageModelSession::frame(10);
    ASSERT_TRUE(s.model.onRgba(0, good));
    test::drain();
    ASSERT_TRUE(s.model.hasImage());
    const int notifiedBefore = s.notified;

    // 28 bytes are seven pixels where eight are needed. In the other case the size is right but
    // display 1 is not in the list.
    auto bad = ImageModelSession::frame(99, c.bytes);
    EXPECT_TRUE(s.model.onRgba(c.display, bad));  // the next frame is asked for either way
    EXPECT_FALSE(s.model.hasImage());
    EXPECT_EQ(s.notified, notifiedBefore);

    ASSERT_TRUE(s.model.onRgba(0, good));
    test::drain();
    EXPECT_TRUE(s.model.hasImage());
    EXPECT_EQ(s.w.fake->countOf("session_get_scroll_style"), 2u);  // first-frame steps again
  }
}

TEST(ImageModelTest, AFailingFirstFrameStepLogsAndLeavesNoImage) {
  ImageModelSession s;
  test_support::LogCapture log;
  // This answer serves one call only. The second step fails on it, and the retry below gets the
  // usual answer.
  s.w.fake->push("session_get_scroll_style", FakeJson("scroll"));
  auto f = ImageModelSession::frame(10);
  ASSERT_TRUE(s.model.onRgba(0, f));
  test::drain();
  EXPECT_FALSE(s.model.hasImage());
  EXPECT_EQ(log.count_containing("onRgba error: Unknown ScrollStyle string value: 'scroll'"), 1u);
  // The next frame tries again.
  ASSERT_TRUE(s.model.onRgba(0, f));
  test::drain();
  EXPECT_TRUE(s.model.hasImage());
}

TEST(ImageModelTest, DropsDuringTheFirstFrameStepsAndAnotherPeerShowNothing) {
  {
    ImageModelSession s;
    // Holding the first answer leaves the steps suspended, so the session can change under them
    // before release lets them go on.
    s.w.fake->hold("session_get_view_style");
    auto f = ImageModelSession::frame(10);
    ASSERT_TRUE(s.model.onRgba(0, f));
    test::drain();
    s.ffi.id = QStringLiteral("987654321");  // the session object moved to another peer
    s.w.fake->release("session_get_view_style");
    test::drain();
    EXPECT_FALSE(s.model.hasImage());
    // The peer id was compared after the last step, so neither the image nor a notification got
    // out.
    EXPECT_EQ(s.notified, 0);
  }
  {
    ImageModelSession s;
    s.w.fake->hold("session_get_view_style");
    auto f = ImageModelSession::frame(10);
    ASSERT_TRUE(s.model.onRgba(0, f));
    test::drain();
    // Raises the epoch while the steps wait; they still finish, but the number they started with
    // no longer matches.
    static_cast<void>(s.model.update(std::nullopt));  // the session closes
    s.w.fake->release("session_get_view_style");
    test::drain();
    EXPECT_FALSE(s.model.hasImage());
  }
  {
    // update(none) on a shown image: dropped without a word.
    ImageModelSession s;
    auto f = ImageModelSession::frame(10);
    ASSERT_TRUE(s.model.onRgba(0, f));
    test::drain();
    const int before = s.notified;
    static_cast<void>(s.model.update(std::nullopt));
    EXPECT_FALSE(s.model.hasImage());
    EXPECT_EQ(s.notified, before);
  }
}

TEST(ImageModelTest, TextureRenderChoice) {
  ImageModelSession s;
  s.w.fake->push("main_get_use_texture_render", FakeJson(true));
  s.model.updateUserTextureRender();
  EXPECT_TRUE(s.model.useTextureRender());
  EXPECT_EQ(s.notified, 1);
  s.w.fake->push("main_get_use_texture_render", FakeJson(true));
  s.model.updateUserTextureRender();
  EXPECT_EQ(s.notified, 1);  // unchanged: not told
  // The setter notifies without comparing, hence the second notification.
  s.model.setUseTextureRender(false);
  EXPECT_FALSE(s.model.useTextureRender());
  EXPECT_EQ(s.notified, 2);
}

}  // namespace
}  // namespace ui
