/*
 * Copies raw 32-bit pixels into a QImage after checking that sides and byte count agree. The
 * decoding into a given image does the work and reuses its memory while size and format stay; the
 * other form wraps it around a new image. A refused input leaves the caller's image as it was.
 */
#include "ui/models/pixel_decode.hpp"

#include <zyk_common/log.hpp>

#include <cstring>

namespace ui {
namespace {

const zyk_common::log::Target kPixelDecodeLog{"ui::models"};

bool pixelSizeAccepted(std::size_t byteCount, int64_t width, int64_t height, int64_t maxSide) {
  if (width < 1 || height < 1 || width > maxSide || height > maxSide) {
    ZLOG_DEBUG(kPixelDecodeLog, "decodeImageFromPixels: refused size {}x{}", width, height);
    return false;
  }
  // Both sides are at most 2^31, so the product fits 64 bits.
  const uint64_t expected = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
  if (expected != byteCount) {
    ZLOG_DEBUG(kPixelDecodeLog, "decodeImageFromPixels: {} bytes for {}x{}", byteCount, width, height);
    return false;
  }
  return true;
}

}  // namespace

QImage::Format imageFormatOf(PixelFormat format) {
  // On little-endian machines a Format_ARGB32 word lies in memory as blue, green, red, alpha.
  return format == PixelFormat::bgra8888 ? QImage::Format_ARGB32 : QImage::Format_RGBA8888;
}

bool decodeImageFromPixels(std::span<const uint8_t> pixels, int64_t width, int64_t height, PixelFormat format,
                           int64_t maxSide, QImage& into) {
  if (pixels.data() == nullptr || !pixelSizeAccepted(pixels.size(), width, height, maxSide)) return false;
  const QImage::Format qformat = imageFormatOf(format);
  const QSize size(static_cast<int>(width), static_cast<int>(height));
  if (into.size() != size || into.format() != qformat) {
    // Made apart from the target, so a failed allocation leaves the old image in place.
    QImage fresh(size, qformat);
    if (fresh.isNull()) {
      ZLOG_DEBUG(kPixelDecodeLog, "decodeImageFromPixels: no memory for {}x{}", width, height);
      return false;
    }
    into = std::move(fresh);
  }
  uchar* dest = into.bits();  // detaches a shared image
  if (dest == nullptr) return false;
  // Both formats take 4 bytes a pixel, so rows have no padding and one copy fills the image.
  std::memcpy(dest, pixels.data(), pixels.size());
  return true;
}

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                                            PixelFormat format, int64_t maxSide) {
  QImage image;
  if (!decodeImageFromPixels(pixels, width, height, format, maxSide, image)) return std::nullopt;
  return image;
}

}  // namespace ui
