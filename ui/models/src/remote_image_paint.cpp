#include "ui/models/remote_image_paint.hpp"

#include <cmath>

namespace ui {

void paintRemoteImage(QPainter& painter, const QImage& image, double x, double y, double scale) {
  if (image.isNull() || std::isnan(x) || std::isnan(y) || !std::isfinite(scale) || scale <= 0) return;
  painter.save();
  painter.scale(scale, scale);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(scale - 1) > 0.001);
  painter.drawImage(QPointF(std::trunc(x), std::trunc(y)), image);
  painter.restore();
}

}  // namespace ui
