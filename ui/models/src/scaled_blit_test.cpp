// The unfiltered scaled blit gives QPainter's own pixels: the same target
// drawn once through Qt with SmoothPixmapTransform off and once by
// drawImageScaledFast must match byte for byte.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPicture>

#include <iterator>
#include <optional>
#include <vector>

#include "ui/models/remote_image_paint.hpp"
#include "ui/models/scaled_blit.hpp"

namespace ui {
namespace {

// Every pixel tells where it came from (column and row in its colour).
QImage scaledBlitSource(int w, int h) {
  // RGB32 is the source format the blit accepts; the refusal test below converts this image to
  // ARGB32 to get a false.
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Red and green hold the low eight bits of x and y, blue holds bits 8 to 11 of both. Pixel
    // (1500, 700) becomes red 220, green 188, blue 5 | (2 << 4) = 37, so colours stay unique up to
    // 4096 by 4096 and a sample taken one column or row off shows up.
    for (int x = 0; x < w; ++x) line[x] = qRgb(x & 255, y & 255, ((x >> 8) & 15) | (((y >> 8) & 15) << 4));
  }
  return image;
}

struct ScaledBlitCase {
  const char* name;
  QSize source;
  QSize target;
  double scale;
  QPointF at;
  QPoint translate;           // the caller's own translation
  std::optional<QRect> clip;  // device coordinates, set before the translation
  QImage::Format format = QImage::Format_ARGB32_Premultiplied;
};

// Fills the target grey, applies the case's translation and clip, then draws.
QImage scaledBlitDraw(const ScaledBlitCase& c, const QImage& source, bool ours) {
  QImage target(c.target, c.format);
  target.fill(QColor(40, 40, 40));
  QPainter p(&target);
  // Set while the painter still has no transform, so the rectangle is read in device pixels; after
  // the translation it would move with it.
  if (c.clip) p.setClipRect(*c.clip);
  p.translate(c.translate);
  if (ours) {
    // A refusal fails the case by itself, so an untouched grey target is not the only sign of it.
    EXPECT_TRUE(drawImageScaledFast(p, source, c.at, c.scale));
  } else {
    // The scale applies to the position too: an offset of 2.6 at scale 1.5 lands at 3.9, plus the
    // translation. The fast path takes the unscaled position and must arrive at the same place.
    p.scale(c.scale, c.scale);
    p.drawImage(c.at, source);
  }
  p.end();
  return target;
}

TEST(ScaledBlitTest, GivesQtsUnfilteredPixels) {
  // Each row aims at one edge rule. In the last, x = 40 at scale 2 starts at column 80 of a 30
  // pixel wide target: nothing is drawn, yet the blit must still return true.
  const ScaledBlitCase cases[] = {
      {"fitted 1920x1080 into 1280x720", {1920, 1080}, {1280, 720}, 1280.0 / 1920.0, {0, 0}, {}, {}},
      {"halved", {64, 48}, {40, 30}, 0.5, {0, 0}, {}, {}},
      {"doubled: rows repeat", {17, 13}, {40, 30}, 2.0, {0, 0}, {}, {}},
      {"odd upscale", {31, 17}, {120, 80}, 3.3, {1, 2}, {}, {}},
      {"odd downscale", {257, 131}, {200, 100}, 0.37, {0, 0}, {}, {}},
      {"almost one, above", {300, 200}, {320, 220}, 1.0005, {0, 0}, {}, {}},
      {"almost one, below", {300, 200}, {320, 220}, 0.9995, {0, 0}, {}, {}},
      {"fractional offset", {50, 40}, {90, 70}, 1.5, {2.6, 3.4}, {}, {}},
      {"negative offset crops the left and top", {50, 40}, {60, 50}, 1.25, {-7.3, -2.2}, {}, {}},
      {"past the right and bottom", {50, 40}, {60, 50}, 1.7, {10, 12}, {}, {}},
      {"clip rectangle", {80, 60}, {100, 80}, 0.75, {0, 0}, {}, QRect(5, 7, 31, 23)},
      {"clip and translation", {80, 60}, {100, 80}, 1.4, {1, 1}, {3, 4}, QRect(10, 0, 50, 80)},
      {"translation", {40, 40}, {100, 100}, 0.8, {0, 0}, {20, 30}, {}},
      {"RGB32 target", {64, 48}, {50, 50}, 0.7, {0, 0}, {}, {}, QImage::Format_RGB32},
      {"one pixel", {1, 1}, {10, 10}, 5.0, {0, 0}, {}, {}},
      {"entirely off the target", {20, 20}, {30, 30}, 2.0, {40, 0}, {}, {}},
  };
  std::vector<ScaledBlitCase> all(std::begin(cases), std::end(cases));
  // A grid of scales and fractional offsets, clipped, for the rounding at
  // the edges and the first sample.
  for (double scale : {0.31, 0.5, 0.66, 0.999, 1.37, 2.5, 4.01}) {
    for (double offset : {0.0, 0.49, -1.51, 3.75}) {
      // The vertical offset is half the horizontal one, so the two axes round differently: -1.51
      // at scale 2.5 gives -3.775 across and -1.8875 down. The clip ends inside the 64 by 48
      // target, and pixels outside it are compared as well, so a write past the clip fails.
      all.push_back({"grid", {37, 23}, {64, 48}, scale, {offset, offset / 2}, {1, 0}, QRect(2, 3, 50, 40)});
    }
  }
  for (const auto& c : all) {
    SCOPED_TRACE(::testing::Message() << c.name << " scale " << c.scale << " at " << c.at.x() << "," << c.at.y());
    const QImage source = scaledBlitSource(c.source.width(), c.source.height());
    const QImage qt = scaledBlitDraw(c, source, false);
    const QImage ours = scaledBlitDraw(c, source, true);
    int differing = 0;
    // Stays at (-1, -1) when the images agree. That is harmless, because the failure message,
    // which reads this pixel, is evaluated only when the expectation fails.
    QPoint first(-1, -1);
    for (int y = 0; y < qt.height(); ++y) {
      for (int x = 0; x < qt.width(); ++x) {
        if (qt.pixel(x, y) != ours.pixel(x, y)) {
          if (differing++ == 0) first = QPoint(x, y);
        }
      }
    }
    EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y() << ": Qt " << std::hex
                            << qt.pixel(first) << ", ours " << ours.pixel(first);
  }
}

// The fast path must return false for painter states it does not reproduce, so that the caller can
// draw through Qt instead.
TEST(ScaledBlitTest, LeavesPaintersItCannotWriteToQt) {
  const QImage source = scaledBlitSource(8, 8);
  QImage target(16, 16, QImage::Format_ARGB32_Premultiplied);
  struct RefusedCase {
    const char* name;
    void (*setUp)(QPainter&);
  };
  const RefusedCase cases[] = {
      {"antialiasing", [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing); }},
      {"rotation", [](QPainter& p) { p.rotate(10); }},
      {"mirrored", [](QPainter& p) { p.scale(-1, 1); }},
      {"half opaque", [](QPainter& p) { p.setOpacity(0.5); }},
      {"multiply", [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Multiply); }},
      {"two clip rectangles",
       [](QPainter& p) { p.setClipRegion(QRegion(0, 0, 4, 4) + QRegion(8, 8, 4, 4)); }},
      {"clip off whole pixels", [](QPainter& p) {
         // The clip edges fall at 1 * 1.5 = 1.5 and 4 * 1.5 = 6 in device pixels, so the left and
         // top edges cut through a pixel.
         p.scale(1.5, 1.5);
         p.setClipRect(QRect(1, 1, 3, 3));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    target.fill(Qt::black);
    QPainter p(&target);
    c.setUp(p);
    EXPECT_FALSE(drawImageScaledFast(p, source, {0, 0}, 0.5));
    p.end();
    EXPECT_EQ(target.pixel(0, 0), qRgb(0, 0, 0));
  }

  // Other devices and other source formats.
  QPicture picture;
  QPainter onPicture(&picture);
  EXPECT_FALSE(drawImageScaledFast(onPicture, source, {0, 0}, 0.5));
  onPicture.end();
  QPainter onImage(&target);
  EXPECT_FALSE(drawImageScaledFast(onImage, source.convertToFormat(QImage::Format_ARGB32), {0, 0}, 0.5));
  // Scale 0 counts as a refusal, unlike the image lying off the target above, which returns true
  // with nothing drawn.
  EXPECT_FALSE(drawImageScaledFast(onImage, source, {0, 0}, 0));
  onImage.end();
}

TEST(ScaledBlitTest, RemoteImagePaintUsesItWhereUnfiltered) {
  // Within 0.001 of scale 1 the frame is drawn unfiltered: through the
  // scaled blit on an image, through Qt on a recorded picture played back
  // later; both show Qt's pixels.
  QImage frame = scaledBlitSource(300, 200).convertToFormat(QImage::Format_ARGB32);
  QImage expected(320, 220, QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::black);
  {
    QPainter p(&expected);
    p.scale(1.0008, 1.0008);
    // The frame is passed at (3.7, 2.2) below but expected at (3, 2): the offset loses its
    // fraction and is not rounded to 4.
    p.drawImage(QPointF(3, 2), frame.convertToFormat(QImage::Format_RGB32));
  }
  QImage onImage(320, 220, QImage::Format_ARGB32_Premultiplied);
  onImage.fill(Qt::black);
  {
    QPainter p(&onImage);
    paintRemoteImage(p, frame, 3.7, 2.2, 1.0008);
  }
  EXPECT_EQ(onImage, expected);
  QPicture picture;
  {
    QPainter p(&picture);
    paintRemoteImage(p, frame, 3.7, 2.2, 1.0008);
  }
  QImage played(320, 220, QImage::Format_ARGB32_Premultiplied);
  played.fill(Qt::black);
  {
    QPainter p(&played);
    // The picture holds recorded commands without pixels, so the unfiltered choice has to be part
    // of the recording to survive until playback.
    picture.play(&p);
  }
  EXPECT_EQ(played, expected);
}

}  // namespace
}  // namespace ui
