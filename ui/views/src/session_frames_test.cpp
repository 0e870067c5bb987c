// A session's frames over the stand-in core: each rgba notice goes through
// the frame handshake into the session object's image model, whose image
// holds the stand-in's BGRA pattern, and a widget painting it through
// paintRemoteImage shows the same pixels at scale 1 and fitted.
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <array>
#include <memory>

#include "bridge/frame_handshake.hpp"
#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/remote_image_paint.hpp"

namespace ui {
namespace {

using bridge::test::StandIn;

// The stand-in's frame k of display d at (x, y): B, G, R.
std::array<int, 3> framesTestPattern(int x, int y, int k, int d) {
  // The channels wrap at 256. At (1919, 1079) in frame 2 of display 1, blue is 1921 & 255 = 129,
  // green is 1143 & 255 = 119 and red is 2.
  return {(x + k) & 255, (y + 64 * d) & 255, k & 255};
}

// Reads the image from the model at paint time, so a grab shows whatever frame the model then
// holds, or plain black without one. It keeps a reference, so the model must outlive the view.
class FramesTestView final : public QWidget {
 public:
  FramesTestView(const ImageModel& model, double scale) : model_(model), scale_(scale) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (const QImage* image = model_.image()) paintRemoteImage(p, *image, 0, 0, scale_);
  }

 private:
  const ImageModel& model_;
  double scale_;
};

struct FramesStandInSession {
  const StandIn& standIn = StandIn::get();
  std::unique_ptr<WindowContext> ctx;
  std::unique_ptr<FFI> ffi;
  std::unique_ptr<bridge::FrameHandshake> handshake;
  bridge::StreamSubscription stream;
  int notices = 0;
  int lastDisplay = -1;

  FramesStandInSession() {
    standIn.reset();
    standIn.setCallLog(true);
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::remote;
    o.windowId = 1;
    o.lookup = standIn.lookup();
    ctx = std::make_unique<WindowContext>(std::move(o), WindowContext::Services{});
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("remote"))).ok());
    ffi = std::make_unique<FFI>(*ctx);
    ffi->id = QStringLiteral("123456789");
    // The stand-in's peer: 1280 × 720 beside 1920 × 1080.
    ffi->ffiModel->pi.displays.set({Display{0, 0, 1280, 720}, Display{1280, 0, 1920, 1080}});
    ffi->ffiModel->rect = DisplayRect{0, 0, 1280, 720};
    bridge::PallorinImpl& core = *ctx->platformFFI().pallorinImpl();
    EXPECT_EQ(core.sessionAddSync(ffi->sessionId, ffi->id, false, false, false, false, false, QString(), false,
                                  QString(), false, std::nullopt)
                  .value(),
              QString());
    handshake = std::make_unique<bridge::FrameHandshake>(ctx->platformFFI(), ffi->sessionId);
    // The listener captures this and uses ffi and handshake, so both have to exist before the
    // stream starts.
    stream = core.sessionStart(ffi->sessionId, ffi->id).listen([this](bridge::EventToUI item) {
      if (auto* r = std::get_if<bridge::EventToUI::Rgba>(&item.value)) {
        ++notices;
        lastDisplay = r->field0;
        handshake->handle(r->field0, [this](int32_t d, std::span<const uint8_t> frame) {
          return ffi->imageModel->onRgba(d, frame);
        });
      }
    });
    // The peer streams the display the session shows: display 1 here.
    EXPECT_TRUE(bridge::test::await(core.sessionSwitchDisplay(true, ffi->sessionId, {1})).ok());
  }
  // The stream is cancelled first since its listener reaches into ffi; ffi goes before ctx, which
  // it was built on.
  ~FramesStandInSession() {
    stream.cancel();
    ffi.reset();
    ctx.reset();
    standIn.reset();
  }
  // Calls the core's step function, found by name and cast to its declared type. The predicate
  // never holds, so the wait runs to its limit of 20 and gives a notice time to arrive after
  // settle.
  void step() {
    reinterpret_cast<decltype(&standin_step)>(standIn.symbol("standin_step"))();
    bridge::test::settle();
    bridge::test::waitUntil([] { return false; }, 20);
  }
  uint64_t violations() const {
    return reinterpret_cast<decltype(&standin_handshake_violations)>(standIn.symbol("standin_handshake_violations"))();
  }
};

void expectFramesPattern(const QImage& image, int k, int d) {
  // The corners would show a wrong row length or a cropped image. The third point lies off centre,
  // at (963, 361) for 1920 × 1080.
  const QPoint points[] = {{0, 0}, {image.width() - 1, image.height() - 1}, {image.width() / 2 + 3, image.height() / 3 + 1}};
  for (QPoint at : points) {
    const QRgb px = image.pixel(at);
    const auto want = framesTestPattern(at.x(), at.y(), k, d);
    EXPECT_EQ((std::array<int, 3>{qBlue(px), qGreen(px), qRed(px)}), want)
        << "frame " << k << " display " << d << " at " << at.x() << "," << at.y();
  }
}

TEST(SessionFramesTest, StandInFramesReachTheImageAndThePainterUnchanged) {
  FramesStandInSession s;
  for (int k = 0; k < 3; ++k) {
    s.step();
    // From the second pass on an image may be there already, and then this returns at once; the
    // frame number in the pattern is what tells a new frame from the old one.
    ASSERT_TRUE(bridge::test::waitUntil([&] { return s.ffi->imageModel->hasImage(); }));
    const QImage* image = s.ffi->imageModel->image();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(s.lastDisplay, 1);
    // Display 1 is the second entry in the session's list, so a 1280 × 720 image would mean the
    // wrong display's frame.
    ASSERT_EQ(image->size(), QSize(1920, 1080));
    expectFramesPattern(*image, k, 1);
  }
  // One fetch per notice: a larger count would mean a frame asked for twice, a smaller one a
  // notice left unanswered.
  EXPECT_EQ(s.standIn.calls("session_next_rgba").size(), static_cast<std::size_t>(s.notices));
  EXPECT_EQ(s.violations(), 0u);

  // Painted unscaled, the view shows the frame's pixels.
  const int k = 2;
  FramesTestView one(*s.ffi->imageModel, 1);
  one.resize(640, 360);
  const QImage grabbed = one.grab().toImage();
  for (QPoint at : {QPoint(0, 0), QPoint(639, 359), QPoint(323, 121)}) {
    const QRgb px = grabbed.pixel(at);
    EXPECT_EQ((std::array<int, 3>{qBlue(px), qGreen(px), qRed(px)}), framesTestPattern(at.x(), at.y(), k, 1));
  }
  // Fitted (1920 → 640): a third of the frame per view pixel, smoothed.
  FramesTestView fitted(*s.ffi->imageModel, 1.0 / 3.0);
  fitted.resize(640, 360);
  const QImage small = fitted.grab().toImage();
  for (QPoint at : {QPoint(10, 10), QPoint(320, 180), QPoint(600, 300)}) {
    const QRgb px = small.pixel(at);
    // View pixel 10 covers frame pixels 30 to 32, whose centre is 10 * 3 + 1 = 31, so blue is near
    // 33. The points stay clear of the jump from 255 to 0, where smoothing would mix both ends.
    // Red is the same over the whole frame, so it must match exactly.
    const auto want = framesTestPattern(at.x() * 3 + 1, at.y() * 3 + 1, k, 1);
    EXPECT_NEAR(qBlue(px), want[0], 3) << at.x();
    EXPECT_NEAR(qGreen(px), want[1], 3) << at.y();
    EXPECT_EQ(qRed(px), want[2]);
  }
}

}  // namespace
}  // namespace ui
