#include "ui/models/scaled_blit.hpp"

#include <QPaintEngine>
#include <QRegion>
#include <QTransform>
#include <QVarLengthArray>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ui {
namespace {

bool scaledBlitTargetFormat(QImage::Format f) {
  return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

bool scaledBlitIntegral(double v) { return std::isfinite(v) && v == std::floor(v); }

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
    for (int x = 0; x < w; ++x) dst[x] = src[column[x]] | 0xff000000u;
    previous = row;
    previous_row = dst_row;
  }
  return true;
}

}  // namespace ui
