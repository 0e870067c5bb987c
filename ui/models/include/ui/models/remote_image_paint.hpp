#pragma once
// Paints a session's frame image at a canvas offset and scale: the painter
// is scaled by `scale` and the image drawn at (x, y) truncated toward zero in
// the scaled coordinates. Unfiltered within 0.001 of scale 1, smoothed
// otherwise. Nothing is drawn for a null image or a non-number offset. A
// frame in Format_ARGB32 is taken as opaque (its alpha bytes are not
// blended), as remote screens are.

#include <QImage>
#include <QPainter>

namespace ui {

void paintRemoteImage(QPainter& painter, const QImage& image, double x, double y, double scale);

}  // namespace ui
