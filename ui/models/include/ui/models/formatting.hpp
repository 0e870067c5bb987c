#pragma once
// Small shared functions of the interface: sizes and durations as text,
// colours derived from names, a point test.

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ui {

// Two decimals and a unit: "1023.00 B", "1.50 KB", "1024.00 KB", "1.00 GB".
QString readableFileSize(double size);
// "hh:mm:ss", hours at least two digits ("01:02:05", "100:00:00").
QString formatDurationToTime(int64_t seconds);
// The first character in upper case, the rest unchanged.
QString toCapitalized(const QString& text);

// The avatar colour of a name: a hash of its UTF-16 units with `alpha` on top.
QColor str2color(const QString& text, int alpha = 255);
// The colour of an address-book tag: a palette colour by name, else one
// picked by the name's units, avoiding colours in `existing` (ARGB values)
// while any palette colour is free.
QColor str2color2(const QString& name, const std::vector<uint32_t>& existing = {});

// A colour painted over an icon's shape ("source in").
struct ColorFilter {
  QColor color;
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceIn;
  friend bool operator==(const ColorFilter&, const ColorFilter&) = default;
};
std::optional<ColorFilter> svgColor(const std::optional<QColor>& color);

// Nothing while enabled; when disabled, the theme's large-title text colour
// at 60 % opacity (nothing when the theme has none).
std::optional<QColor> disabledTextColor(const std::optional<QColor>& titleLargeColor, bool enabled);

// Edges included.
bool isPointInRect(const QPointF& point, const QRectF& rect);

}  // namespace ui
