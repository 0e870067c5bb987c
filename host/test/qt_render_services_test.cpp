/*
 * Checks two registries that the renderer uses: pointer pictures stored by key, and pixel buffers
 * that have an ID and an address for as long as they are open. The answers are read right after
 * each call, so the callbacks have to run before the call returns.
 */
#include "host/qt_render_services.hpp"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace host {
namespace {

// Encodes in memory, so the tests need no picture files.
QByteArray pngOfSize(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(qRgba(0, 133, 255, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(QtCursorRegistryTest, RegistersShowsAndDeletesPointersByKey) {
  QtCursorRegistry registry;
  EXPECT_FALSE(registry.cursor(QStringLiteral("k")).has_value());

  registry.registerCursor(QStringLiteral("k"), pngOfSize(32, 32), 32, 32, 16, 8);
  auto shown = registry.cursor(QStringLiteral("k"));
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->pixmap().size(), QSize(32, 32));
  EXPECT_EQ(shown->hotSpot(), QPoint(16, 8));

  // A picture of another size is shown at the registered size; a hot spot
  // outside it stays on the picture.
  registry.registerCursor(QStringLiteral("big"), pngOfSize(16, 16), 64, 64, 200, -3);
  auto big = registry.cursor(QStringLiteral("big"));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->pixmap().size(), QSize(64, 64));
  // The hot spot is clamped to 0..63 on each axis: 200 becomes 63 and -3 becomes 0.
  EXPECT_EQ(big->hotSpot(), QPoint(63, 0));

  // Bytes that cannot be decoded leave no entry, so the key reads as unknown.
  registry.registerCursor(QStringLiteral("bad"), QByteArray("not a png"), 8, 8, 0, 0);
  EXPECT_FALSE(registry.cursor(QStringLiteral("bad")).has_value());

  registry.deleteCursor(QStringLiteral("k"));
  EXPECT_FALSE(registry.cursor(QStringLiteral("k")).has_value());
  EXPECT_TRUE(registry.cursor(QStringLiteral("big")).has_value());
}

TEST(QtTextureRegistryTest, PixelBuffersHaveIdsAndAddressesUntilClosed) {
  QtTextureRegistry registry;
  int64_t first = 0;
  int64_t second = 0;
  registry.createPixelbuffer(7, [&](int64_t id) { first = id; });
  registry.createPixelbuffer(9, [&](int64_t id) { second = id; });
  EXPECT_GT(first, 0);
  EXPECT_NE(first, second);
  EXPECT_NE(registry.pixelbufferAddress(7), 0u);
  EXPECT_NE(registry.pixelbufferAddress(7), registry.pixelbufferAddress(9));
  // Address 0 stands for a key without a buffer, whether it was never created, as 8 here, or
  // closed, as 7 below.
  EXPECT_EQ(registry.pixelbufferAddress(8), 0u);

  registry.closePixelbuffer(7);
  EXPECT_EQ(registry.pixelbufferAddress(7), 0u);
  EXPECT_EQ(registry.liveCount(), 1u);

  // No GPU renderer: registration answers none.
  bool answered = false;
  registry.registerGpu([&](std::optional<int64_t> id) {
    answered = true;
    EXPECT_FALSE(id.has_value());
  });
  // The flag is needed because a callback that never ran would skip the check inside it.
  EXPECT_TRUE(answered);
  EXPECT_FALSE(registry.gpuOutputAddress(1).has_value());
}

}  // namespace
}  // namespace host
