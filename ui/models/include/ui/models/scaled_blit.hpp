#pragma once
// An unfiltered (nearest-neighbour) scaled copy of an opaque 32-bit image,
// written straight into the QImage a raster painter draws on. It gives the
// pixels QPainter gives for the same drawImage with SmoothPixmapTransform
// off, at a lower cost: one column table per call, each target row filled
// from it (four pixels at a time by byte shuffles where the processor has
// AVX and the four lie within eight source pixels), and a target row
// copied when its source row is the one of the row above. The tables live
// on the stack up to 2048 target columns.

#include <QImage>
#include <QPainter>
#include <QPointF>

namespace ui {

// Draws `image` (Format_RGB32; its alpha byte is written as 0xff) scaled by
// `scale` with its top-left corner at `at`, `at` being in the coordinates
// of the painter's transform followed by the scale, as
// `painter.scale(scale, scale); painter.drawImage(at, image)` would with
// SmoothPixmapTransform off (the painter's own hint is not consulted).
// Returns false and draws nothing when the painter is one it cannot write
// directly: not a raster painter on a detached QImage of Format_RGB32 or
// Format_ARGB32_Premultiplied at pixel ratio 1; a transform other than a
// positive scale with translation; a clip that is not one device rectangle;
// opacity below 1; a composition mode other than source-over or source;
// antialiasing on. The caller then draws
// through QPainter.
bool drawImageScaledFast(QPainter& painter, const QImage& image, QPointF at, double scale);

}  // namespace ui
