#include "ui/models/cursor_data.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

namespace ui {
namespace {

CursorData cursorOfSize(int w, int h, double hx = 0, double hy = 0) {
  CursorData d;
  d.peerId = QStringLiteral("123");
  d.id = QStringLiteral("7");
  d.image = QImage(w, h, QImage::Format_RGBA8888);
  d.image.fill(QColor(0, 133, 255, 255));
  d.data = encodeCursorPng(d.image);
  d.hotxOrigin = d.hotx = hx;
  d.hotyOrigin = d.hoty = hy;
  d.width = d.currentWidth = w;
  d.height = d.currentHeight = h;
  return d;
}

TEST(CursorDataTest, KeyAndSizeAtAScale) {
  CursorData d = cursorOfSize(32, 32, 3, 5);
  EXPECT_EQ(d.updateGetKey(2), QStringLiteral("123_7_640000000_640000000_64_64"));
  EXPECT_EQ(d.currentWidth, 64);
  EXPECT_EQ(d.currentHeight, 64);
  EXPECT_DOUBLE_EQ(d.hotx, 6);
  EXPECT_DOUBLE_EQ(d.hoty, 10);
  ASSERT_TRUE(d.data.has_value());
  QImage png;
  ASSERT_TRUE(png.loadFromData(*d.data, "PNG"));
  EXPECT_EQ(png.size(), QSize(64, 64));

  // A long thin cursor at a tiny scale keeps its longer side at 12.
  CursorData thin = cursorOfSize(256, 8);
  EXPECT_EQ(thin.updateGetKey(0.01), QStringLiteral("123_7_120000000_3750000_12_1"));
  EXPECT_DOUBLE_EQ(thin.scale, 0.046875);

  // Scale 1 on an unchanged size neither resizes nor re-encodes.
  CursorData same = cursorOfSize(16, 16);
  const QByteArray before = *same.data;
  same.updateGetKey(1);
  EXPECT_EQ(same.data->constData(), before.constData());
}

TEST(CursorDataTest, ScalesAreLimitedAndTheRejectionLoggedOncePerRun) {
  test_support::LogCapture capture;
  CursorData d = cursorOfSize(32, 32);
  EXPECT_DOUBLE_EQ(d.checkUpdateScale(40), 16);
  EXPECT_EQ(d.currentWidth, 512);
  EXPECT_DOUBLE_EQ(d.checkUpdateScale(40), 16);
  EXPECT_EQ(capture.count_containing("Cursor 7: rejected scale 40.0 for 32x32; using 16.0 (maximum raster side 512)."),
            1u);
  // Not a number, infinite or not positive: the last scale stays.
  for (double bad : {std::nan(""), 1.0 / 0.0, 0.0, -2.0}) EXPECT_DOUBLE_EQ(d.checkUpdateScale(bad), 16);
  EXPECT_EQ(capture.count_containing("rejected scale"), 1u);
  // An accepted scale ends the run; the next rejection is logged again.
  EXPECT_DOUBLE_EQ(d.checkUpdateScale(2), 2);
  EXPECT_DOUBLE_EQ(d.checkUpdateScale(-1), 2);
  EXPECT_EQ(capture.count_containing("rejected scale"), 2u);
}

TEST(CursorDataTest, ReleasedPixelsGiveNoDataForANewSize) {
  CursorData d = cursorOfSize(32, 32);
  d.releasePixels();
  EXPECT_TRUE(d.image.isNull());
  d.updateGetKey(2);
  EXPECT_FALSE(d.data.has_value());
  EXPECT_EQ(d.currentWidth, 32);  // unchanged until the pixels are back
}

TEST(CursorDataTest, ResizeWithAlphaWeighsColoursByAlpha) {
  // 4 × 4 into 2 × 2: each target pixel averages a 2 × 2 block.
  QImage src(4, 4, QImage::Format_RGBA8888);
  src.fill(Qt::transparent);
  // Top-left block: red opaque, blue at alpha 64, two fully transparent
  // pixels whose colour must not count.
  src.setPixelColor(0, 0, QColor(255, 0, 0, 255));
  src.setPixelColor(1, 0, QColor(0, 0, 255, 64));
  src.setPixelColor(0, 1, QColor(0, 255, 0, 0));
  src.setPixelColor(1, 1, QColor(0, 255, 0, 0));
  // Top-right block: four opaque grey pixels of 10, 20, 30, 40.
  src.setPixelColor(2, 0, QColor(10, 10, 10));
  src.setPixelColor(3, 0, QColor(20, 20, 20));
  src.setPixelColor(2, 1, QColor(30, 30, 30));
  src.setPixelColor(3, 1, QColor(40, 40, 40));
  // Bottom-left block: transparent only (zero alpha).
  // Bottom-right block: one pixel of alpha 100.
  src.setPixelColor(3, 3, QColor(200, 100, 50, 100));

  const QImage out = resizeWithAlpha(src, 2, 2);
  ASSERT_EQ(out.size(), QSize(2, 2));
  // r = 255·255 / 319 = 203, b = 255·64 / 319 = 51, a = 319 / 4 = 79.
  EXPECT_EQ(out.pixelColor(0, 0), QColor(203, 0, 51, 79));
  EXPECT_EQ(out.pixelColor(1, 0), QColor(25, 25, 25, 255));
  EXPECT_EQ(out.pixelColor(0, 1), QColor(0, 0, 0, 0));
  EXPECT_EQ(out.pixelColor(1, 1), QColor(200, 100, 50, 25));
}

}  // namespace
}  // namespace ui
