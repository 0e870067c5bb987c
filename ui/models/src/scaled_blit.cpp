#include "ui/models/scaled_blit.hpp"

#include <QPaintEngine>
#include <QRegion>
#include <QTransform>
#include <QVarLengthArray>

#include <tmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ui {
namespace {

bool scaledBlitTargetFormat(QImage::Format f) {
  return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

bool scaledBlitIntegral(double v) { return std::isfinite(v) && v == std::floor(v); }

// Four target pixels taken from at most eight source pixels starting at
// `base`: byte shuffles of the four source pixels from `base` (`lo`) and of
// the four after them (`hi`), 0x80 marking a byte the other one gives.
// `base` −1: the group is copied pixel by pixel (a wider span, or too near
// the end of the source row to read eight pixels).
struct ScaledBlitGroup {
  uint8_t lo[16];
  uint8_t hi[16];
  int32_t base;
};

constexpr uint32_t kScaledBlitOpaque = 0xff000000u;

void scaledBlitGroups(const int* columns, int w, int src_w, ScaledBlitGroup* groups) {
  for (int g = 0; g < w / 4; ++g) {
    const int* c = columns + g * 4;
    ScaledBlitGroup& out = groups[g];
    out.base = c[0];
    for (int i = 0; i < 4; ++i) {
      const int offset = c[i] - c[0];
      if (offset < 0 || offset > 7 || c[0] + 7 >= src_w) {
        out.base = -1;
        break;
      }
      for (int b = 0; b < 4; ++b) {
        out.lo[i * 4 + b] = offset < 4 ? static_cast<uint8_t>(offset * 4 + b) : 0x80;
        out.hi[i * 4 + b] = offset >= 4 ? static_cast<uint8_t>((offset - 4) * 4 + b) : 0x80;
      }
    }
  }
}

void scaledBlitRowScalar(uint32_t* dst, const uint32_t* src, const int* columns, int w) {
  for (int x = 0; x < w; ++x) dst[x] = src[columns[x]] | kScaledBlitOpaque;
}

// VEX-encoded (AVX) 128-bit shuffles: the legacy SSE forms of the same
// instructions ran at half the speed after Qt's and the C library's AVX code
// had used the wide registers.
__attribute__((target("avx"))) void scaledBlitRowShuffled(uint32_t* dst, const uint32_t* src,
                                                          const ScaledBlitGroup* groups, const int* columns,
                                                          int w) {
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(kScaledBlitOpaque));
  const int count = w / 4;
  for (int g = 0; g < count; ++g) {
    const ScaledBlitGroup& group = groups[g];
    uint32_t* out = dst + g * 4;
    if (group.base < 0) {
      scaledBlitRowScalar(out, src, columns + g * 4, 4);
      continue;
    }
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + group.base));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + group.base + 4));
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group.lo));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group.hi));
    const __m128i picked = _mm_or_si128(_mm_shuffle_epi8(first, lo), _mm_shuffle_epi8(next, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(picked, opaque));
  }
  scaledBlitRowScalar(dst + count * 4, src, columns + count * 4, w - count * 4);
}

bool scaledBlitHasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}

}  // namespace

bool drawImageScaledFast(QPainter& painter, const QImage& image, QPointF at, double scale) {
  if (!painter.isActive() || image.isNull() || image.format() != QImage::Format_RGB32) return false;
  if (!std::isfinite(scale) || scale <= 0 || !std::isfinite(at.x()) || !std::isfinite(at.y())) return false;
  QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* device = painter.device();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster || device == nullptr ||
      device->devType() != QInternal::Image) {
    return false;
  }
  auto* target = static_cast<QImage*>(device);
  if (!scaledBlitTargetFormat(target->format()) || target->devicePixelRatio() != 1) return false;
  // Antialiasing changes where Qt places a scaled image (no rounding).
  if (painter.opacity() < 1 || painter.testRenderHint(QPainter::Antialiasing)) return false;
  const auto mode = painter.compositionMode();
  if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source) return false;

  const QTransform full = QTransform::fromScale(scale, scale) * painter.combinedTransform();
  if (full.type() > QTransform::TxScale || full.m11() <= 0 || full.m22() <= 0) return false;

  QRect clip = target->rect();
  if (painter.hasClipping()) {
    // The clip in device pixels: one rectangle whose corners land on whole
    // pixels under the caller's transform.
    const QRegion region = painter.clipRegion();
    if (region.rectCount() > 1) return false;
    const QRectF device_clip = painter.combinedTransform().mapRect(QRectF(region.boundingRect()));
    if (!scaledBlitIntegral(device_clip.left()) || !scaledBlitIntegral(device_clip.top()) ||
        !scaledBlitIntegral(device_clip.right()) || !scaledBlitIntegral(device_clip.bottom())) {
      return false;
    }
    clip &= device_clip.toRect();
  }

  // The target pixels are those of the mapped image's rectangle rounded as
  // QRectF::toRect rounds; each samples the source near its centre mapped
  // back, stepping in 16.16 fixed point as Qt's unfiltered scaled blit does
  // (a centre falling exactly on a source pixel's edge takes the pixel
  // before it).
  const int src_w = image.width();
  const int src_h = image.height();
  const QRectF placed(full.m11() * at.x() + full.dx(), full.m22() * at.y() + full.dy(), full.m11() * src_w,
                      full.m22() * src_h);
  constexpr double kScaledBlitFar = 1e9;
  for (double v : {placed.left(), placed.top(), placed.right(), placed.bottom()}) {
    if (!std::isfinite(v) || std::abs(v) > kScaledBlitFar) return false;
  }
  const QRect area = placed.toRect().intersected(clip);
  if (area.isEmpty()) return true;
  const auto step_x = static_cast<int64_t>(65536.0 / (placed.width() / src_w));
  const auto step_y = static_cast<int64_t>(65536.0 / (placed.height() / src_h));
  const auto base_x = static_cast<int64_t>(std::ceil((area.left() + 0.5 - placed.left()) * double(step_x))) - 1;
  const auto base_y = static_cast<int64_t>(std::ceil((area.top() + 0.5 - placed.top()) * double(step_y))) - 1;
  int w = area.width();
  int h = area.height();
  // Rounding may reach one pixel past the source's last column or row:
  // that target column or row is left as it is.
  if (const int64_t last = (base_x + step_x * (w - 1)) >> 16; last < 0 || last >= src_w) --w;
  if (const int64_t last = (base_y + step_y * (h - 1)) >> 16; last < 0 || last >= src_h) --h;
  if (w <= 0 || h <= 0) return true;

  QVarLengthArray<int, 4096> columns(w);
  for (int x = 0; x < w; ++x) {
    const int64_t c = (base_x + step_x * x) >> 16;
    columns[x] = c < 0 ? 0 : (c >= src_w ? src_w - 1 : static_cast<int>(c));
  }

  const qsizetype dst_stride = target->bytesPerLine();
  const qsizetype src_stride = image.bytesPerLine();
  uchar* dst_row = target->bits() + area.top() * dst_stride + qsizetype(area.left()) * 4;
  const uchar* src_bits = image.constBits();
  const int* column = columns.constData();
  // Byte shuffles of four pixels at a time where the processor has them.
  const bool shuffled = scaledBlitHasAvx();
  QVarLengthArray<ScaledBlitGroup, 512> groups(shuffled ? w / 4 : 0);
  if (shuffled) scaledBlitGroups(column, w, src_w, groups.data());
  int64_t previous = -1;
  const uchar* previous_row = nullptr;
  for (int y = 0; y < h; ++y, dst_row += dst_stride) {
    int64_t row = (base_y + step_y * y) >> 16;
    row = row < 0 ? 0 : (row >= src_h ? src_h - 1 : row);
    if (row == previous) {
      std::memcpy(dst_row, previous_row, size_t(w) * 4);
      continue;
    }
    const auto* src = reinterpret_cast<const uint32_t*>(src_bits + row * src_stride);
    auto* dst = reinterpret_cast<uint32_t*>(dst_row);
    if (shuffled) {
      scaledBlitRowShuffled(dst, src, groups.constData(), column, w);
    } else {
      scaledBlitRowScalar(dst, src, column, w);
    }
    previous = row;
    previous_row = dst_row;
  }
  return true;
}

}  // namespace ui
