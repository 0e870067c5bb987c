/*
 * Turns raw numbers and names into the text and colours the UI shows: file sizes, durations,
 * capitalised words, tag colours and dimmed text, plus one point-in-rectangle test. The functions
 * keep no state and share only constant tables, so they can be called in any order and equal input
 * gives equal output. Colours stay packed as 0xAARRGGBB until they become a QColor.
 */
#include "ui/models/formatting.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/models/palette.hpp"

namespace ui {
namespace {

struct Named {
  const char* name;
  uint32_t argb;
};
// The twelve tag colours, in index order.
constexpr std::array<Named, 12> kTagColours{{
    {"red", palette::red},
    {"green", palette::green},
    {"blue", palette::blue},
    {"orange", palette::orange},
    {"purple", palette::purple},
    {"grey", palette::grey},
    {"cyan", palette::cyan},
    {"lime", palette::lime},
    {"teal", palette::teal},
    {"pink", palette::pink200},
    {"indigo", palette::indigo},
    {"brown", palette::brown},
}};

QString twoDecimals(double v) { return QString::number(v, 'f', 2); }

QString pad2(int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

QString readableFileSize(double size) {
  // The unit is chosen before rounding, so a size just under a limit keeps the smaller unit.
  // Negative sizes also end here and print as bytes.
  if (size < 1024) return twoDecimals(size) + QStringLiteral(" B");
  if (size < 1048576) return twoDecimals(size / 1024) + QStringLiteral(" KB");
  if (size < 1073741824) return twoDecimals(size / 1048576) + QStringLiteral(" MB");
  return twoDecimals(size / 1073741824) + QStringLiteral(" GB");  // NaN lands here too
}

QString formatDurationToTime(int64_t seconds) {
  const int64_t hours = seconds / 3600;
  const int64_t minutes = seconds % 3600 / 60;
  return pad2(hours) + QLatin1Char(':') + pad2(minutes) + QLatin1Char(':') + pad2(seconds % 60);
}

QString toCapitalized(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

// The unsigned hash wraps at 32 bits on long text. The mask drops the top byte, which alpha then
// fills, and bit 0x8000, so green never exceeds 127.
QColor str2color(const QString& text, int alpha) {
  uint32_t h = 0;
  for (QChar c : text) h = h * 31 + c.unicode();
  const uint32_t argb = (h & 0xFF7FFFu) | (static_cast<uint32_t>(alpha & 0xFF) << 24);
  return QColor::fromRgba(argb);
}

QColor str2color2(const QString& name, const std::vector<uint32_t>& existing) {
  const QString lower = name.toLower();
  for (const auto& c : kTagColours) {
    if (lower == QLatin1String(c.name)) return QColor::fromRgba(c.argb);
  }
  // Yellow is not in the table, so it is given by name only, never by sum or as a free colour.
  if (lower == QStringLiteral("yellow")) return QColor::fromRgba(palette::yellow);
  // Summed over the name as typed, not the lower-cased copy, so letter case changes the pick.
  uint32_t sum = 0;
  for (QChar c : name) sum += c.unicode();
  const uint32_t picked = kTagColours[sum % kTagColours.size()].argb;
  const auto inUse = [&](uint32_t v) {
    return std::find(existing.begin(), existing.end(), v) != existing.end();
  };
  if (!inUse(picked)) return QColor::fromRgba(picked);
  for (const auto& c : kTagColours) {
    if (!inUse(c.argb)) return QColor::fromRgba(c.argb);
  }
  // All twelve colours are taken, so the summed pick is repeated.
  return QColor::fromRgba(picked);
}

std::optional<ColorFilter> svgColor(const std::optional<QColor>& color) {
  if (!color) return std::nullopt;
  return ColorFilter{*color};
}

std::optional<QColor> disabledTextColor(const std::optional<QColor>& titleLargeColor, bool enabled) {
  if (enabled || !titleLargeColor) return std::nullopt;
  QColor c = *titleLargeColor;
  c.setAlpha(static_cast<int>(std::lround(255 * 0.6)));
  return c;
}

bool isPointInRect(const QPointF& point, const QRectF& rect) {
  return rect.left() <= point.x() && point.x() <= rect.right() && rect.top() <= point.y() &&
         point.y() <= rect.bottom();
}

}  // namespace ui
