#include "ui/models/remote_image_paint.hpp"

#include <cmath>

namespace ui {

void paintRemoteImage(QPainter& painter, const QImage& image, double x, double y, double scale) {
  if (image.isNull() || std::isnan(x) || std::isnan(y) || !std::isfinite(scale) || scale <= 0) return;
  painter.save();
  painter.scale(scale, scale);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(scale - 1) > 0.001);
  const QPointF at(std::trunc(x), std::trunc(y));
  if (image.format() == QImage::Format_ARGB32) {
    // A remote screen is opaque: the same bytes seen as RGB32 are copied as
    // they are instead of blended pixel by pixel (no copy of the frame).
    const QImage opaque(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                        QImage::Format_RGB32);
    painter.drawImage(at, opaque);
  } else {
    painter.drawImage(at, image);
  }
  painter.restore();
}

}  // namespace ui
