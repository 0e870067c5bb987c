/*
 * Checks the decoding of raw pixels into images and the painting of an image at an offset and
 * scale. The decode tests share a buffer whose bytes tell the pixel they belong to; they cover
 * byte order, refused input and reuse of memory. The paint test draws a small frame on a black
 * target and probes single pixels.
 */
#include "ui/models/pixel_decode.hpp"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ui/models/remote_image_paint.hpp"

namespace ui {
namespace {

// A w × h buffer whose pixel (x, y) holds the bytes (x, y, x + y, 255).
std::vector<uint8_t> decodeTestPixels(int w, int h) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      out.push_back(static_cast<uint8_t>(x));
      out.push_back(static_cast<uint8_t>(y));
      out.push_back(static_cast<uint8_t>(x + y));
      out.push_back(255);
    }
  }
  return out;
}

TEST(PixelDecodeTest, ByteOrderOfBothFormats) {
  const auto pixels = decodeTestPixels(5, 3);
  // Blue, green, red, alpha: the bytes (x, y, x + y) are b, g, r.
  auto bgra = decodeImageFromPixels(pixels, 5, 3, PixelFormat::bgra8888, kMaxFrameSide);
  ASSERT_TRUE(bgra.has_value());
  EXPECT_EQ(bgra->size(), QSize(5, 3));
  // Pixel (4, 2) holds the bytes 4, 2, 6: here blue is 4 and red 6, below the other way round.
  EXPECT_EQ(bgra->pixelColor(4, 2), QColor(6, 2, 4, 255));
  auto rgba = decodeImageFromPixels(pixels, 5, 3, PixelFormat::rgba8888, kMaxCursorSide);
  ASSERT_TRUE(rgba.has_value());
  EXPECT_EQ(rgba->pixelColor(4, 2), QColor(4, 2, 6, 255));
}

TEST(PixelDecodeTest, RefusesSizesAndCountsThatDoNotMatch) {
  const auto pixels = decodeTestPixels(4, 4);
  struct DecodeCase {
    const char* name;
    std::size_t bytes;
    int64_t width;
    int64_t height;
    int64_t maxSide;
  };
  // With 4 bytes a pixel, 4 x 4 needs exactly 64 bytes and 4 x 5 would need 80.
  const DecodeCase cases[] = {
      {"zero width", 64, 0, 4, kMaxFrameSide},
      {"negative height", 64, 4, -4, kMaxFrameSide},
      {"one byte short", 63, 4, 4, kMaxFrameSide},
      {"one row too many", 64, 4, 5, kMaxFrameSide},
      {"side above the cursor limit", 64, 4097, 4, kMaxCursorSide},
      {"side above the frame limit", 64, 16385, 1, kMaxFrameSide},
      // 2^32 × 2^32 × 4 wraps to 0 in 64 bits but the sides are refused.
      {"product that overflows", 0, int64_t{1} << 32, int64_t{1} << 32, kMaxFrameSide},
      {"empty buffer", 0, 4, 4, kMaxFrameSide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come out of each refusal with its size and colour unchanged.
    QImage kept(2, 2, QImage::Format_ARGB32);
    kept.fill(Qt::red);
    std::span<const uint8_t> view(pixels.data(), c.bytes);
    EXPECT_FALSE(decodeImageFromPixels(view, c.width, c.height, PixelFormat::bgra8888, c.maxSide, kept));
    EXPECT_EQ(kept.size(), QSize(2, 2));
    EXPECT_EQ(kept.pixelColor(0, 0), QColor(Qt::red));
  }
  // Here the data pointer is null, unlike in the "empty buffer" row, where only the count is 0.
  EXPECT_FALSE(decodeImageFromPixels(std::span<const uint8_t>(), 1, 1, PixelFormat::rgba8888, kMaxCursorSide));
}

TEST(PixelDecodeTest, ReusesTheImageMemoryWhileTheSizeStays) {
  auto pixels = decodeTestPixels(8, 8);
  QImage image;
  ASSERT_TRUE(decodeImageFromPixels(pixels, 8, 8, PixelFormat::bgra8888, kMaxFrameSide, image));
  // Read through constBits(), which does not detach, so the address is that of the image itself.
  const uchar* memory = image.constBits();
  // The first byte is the blue of pixel (0, 0).
  pixels[0] = 200;
  ASSERT_TRUE(decodeImageFromPixels(pixels, 8, 8, PixelFormat::bgra8888, kMaxFrameSide, image));
  EXPECT_EQ(image.constBits(), memory);
  EXPECT_EQ(qBlue(image.pixel(0, 0)), 200);

  // A copy held elsewhere keeps its picture: the decode detaches.
  const QImage held = image;
  pixels[0] = 100;
  ASSERT_TRUE(decodeImageFromPixels(pixels, 8, 8, PixelFormat::bgra8888, kMaxFrameSide, image));
  EXPECT_EQ(qBlue(held.pixel(0, 0)), 200);
  EXPECT_EQ(qBlue(image.pixel(0, 0)), 100);

  // Another size makes a new image.
  const auto small = decodeTestPixels(2, 3);
  ASSERT_TRUE(decodeImageFromPixels(small, 2, 3, PixelFormat::bgra8888, kMaxFrameSide, image));
  EXPECT_EQ(image.size(), QSize(2, 3));
}

TEST(RemoteImagePaintTest, PaintsAtTheTruncatedOffsetInScaledCoordinates) {
  QImage frame(4, 4, QImage::Format_ARGB32);
  frame.fill(QColor(10, 200, 30));
  // One red corner pixel, to tell an exact copy from a filtered one further down.
  frame.setPixelColor(3, 3, QColor(250, 0, 0));

  struct PaintCase {
    const char* name;
    double x;
    double y;
    double scale;
    QPoint green;       // a target pixel the frame covers
    QPoint untouched;   // one it does not
  };
  // In the doubled row the offset 1.5 is cut to 1 and then scaled, so the frame starts at column
  // 2, not 3; rows start at 2 x 2 = 4. Halved, the 4 pixels shrink to 2, which leaves (2, 2)
  // black.
  const PaintCase cases[] = {
      {"unscaled, fraction dropped", 2.9, 1.2, 1.0, {2, 1}, {1, 1}},
      {"negative fraction toward zero", -0.7, 0.0, 1.0, {0, 0}, {4, 0}},
      {"doubled: offset in scaled units", 1.5, 2.0, 2.0, {2, 4}, {1, 4}},
      {"halved", 0.0, 0.0, 0.5, {0, 0}, {2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QImage target(16, 16, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    {
      // Ends with the block, so painting is finished before pixels are read.
      QPainter p(&target);
      paintRemoteImage(p, frame, c.x, c.y, c.scale);
    }
    EXPECT_EQ(target.pixelColor(c.green).green(), 200) << c.green.x() << "," << c.green.y();
    EXPECT_EQ(target.pixelColor(c.untouched), QColor(Qt::black));
  }

  // Within 0.001 of 1 the pixels are copied unfiltered; nothing is drawn for
  // a null image or a non-number offset.
  QImage target(8, 8, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::black);
  {
    QPainter p(&target);
    paintRemoteImage(p, frame, 0, 0, 1.0005);
    paintRemoteImage(p, QImage(), 0, 0, 1);
    paintRemoteImage(p, frame, std::nan(""), 4, 1);
  }
  EXPECT_EQ(target.pixelColor(3, 3), QColor(250, 0, 0));
  EXPECT_EQ(target.pixelColor(5, 5), QColor(Qt::black));
}

}  // namespace
}  // namespace ui
