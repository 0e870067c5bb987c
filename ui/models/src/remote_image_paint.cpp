#include "ui/models/remote_image_paint.hpp"

#include <cmath>

#include "ui/models/scaled_blit.hpp"

namespace ui {

void paintRemoteImage(QPainter& painter, const QImage& image, double x, double y, double scale) {
  if (image.isNull() || std::isnan(x) || std::isnan(y) || !std::isfinite(scale) || scale <= 0) return;
  const bool smooth = std::abs(scale - 1) > 0.001;
  const QPointF at(std::trunc(x), std::trunc(y));
  // A remote screen is opaque: the same bytes seen as RGB32 are copied as
  // they are instead of blended pixel by pixel (no copy of the frame).
  const QImage opaque = image.format() == QImage::Format_ARGB32
                            ? QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                                     QImage::Format_RGB32)
                            : QImage();
  const QImage& drawn = opaque.isNull() ? image : opaque;
  // Unfiltered off scale 1: our own scaled blit where the painter's image
  // can be written directly (Qt's sets up each span on its own).
  if (!smooth && scale != 1 && drawImageScaledFast(painter, drawn, at, scale)) return;
  painter.save();
  painter.scale(scale, scale);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  painter.drawImage(at, drawn);
  painter.restore();
}

}  // namespace ui
