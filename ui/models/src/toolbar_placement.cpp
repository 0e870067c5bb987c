/*
 * Converts between a toolbar's place, held as a window edge and a fraction along it, and the
 * texts, sizes and positions used to store and draw it. The functions keep no state and depend on
 * their arguments alone. For a drag their results fit together: the nearest edge decides how the
 * toolbar is turned, the turned size limits the grab offset, and both go into the new fraction.
 * Top is the fallback edge throughout.
 */
#include "ui/models/toolbar_placement.hpp"

#include <algorithm>
#include <array>

namespace ui {

QString toolbarEdgeText(ToolbarEdge edge) {
  switch (edge) {
    case ToolbarEdge::top:
      return QStringLiteral("top");
    case ToolbarEdge::right:
      return QStringLiteral("right");
    case ToolbarEdge::bottom:
      return QStringLiteral("bottom");
    case ToolbarEdge::left:
      return QStringLiteral("left");
  }
  return QStringLiteral("top");
}

ToolbarEdge parseToolbarEdge(const std::optional<QString>& text) {
  if (!text) return ToolbarEdge::top;
  // Top is left out of the search because it is also the answer for a text that matches nothing.
  for (ToolbarEdge e : {ToolbarEdge::right, ToolbarEdge::bottom, ToolbarEdge::left}) {
    if (*text == toolbarEdgeText(e)) return e;
  }
  return ToolbarEdge::top;
}

QPointF alignmentForEdge(ToolbarEdge edge, double fraction) {
  // Maps 0 to -1, 0.5 to 0 and 1 to 1. The fraction is not limited here, so 1.2 gives 1.4.
  const double a = 2 * fraction - 1;
  switch (edge) {
    case ToolbarEdge::top:
      return {a, -1};
    case ToolbarEdge::right:
      return {1, a};
    case ToolbarEdge::bottom:
      return {a, 1};
    case ToolbarEdge::left:
      return {-1, a};
  }
  return {a, -1};
}

QSizeF toolbarSizeForEdge(ToolbarEdge edge, const std::optional<QSizeF>& size) {
  const bool horizontal = isHorizontalEdge(edge);
  if (!size) return horizontal ? QSizeF(360, 40) : QSizeF(40, 360);
  // The size may have been measured on another edge, so its sides are sorted: the longer one runs
  // along the edge.
  const double longer = std::max(size->width(), size->height());
  const double shorter = std::min(size->width(), size->height());
  return horizontal ? QSizeF(longer, shorter) : QSizeF(shorter, longer);
}

std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right) {
  if (isHorizontalEdge(edge)) return {left, right};
  return {0.0, 1.0};
}

QString toolbarRawFraction(ToolbarEdge edge, const QString& dragX, bool multiEdge, const QString& fracText) {
  if (multiEdge) {
    // Any text that is not empty wins, even one that is no number; reading it is left to the
    // caller.
    if (!fracText.isEmpty()) return fracText;
    if (edge == ToolbarEdge::top && !dragX.isEmpty()) return dragX;
    return QStringLiteral("0.5");
  }
  return dragX.isEmpty() ? QStringLiteral("0.5") : dragX;
}

QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF window, QSizeF toolbar, double fraction) {
  // Negative when the toolbar is larger than the window: 300 - 400 at fraction 0.5 gives -50, so
  // it sticks out equally at both ends.
  const double dx = window.width() - toolbar.width();
  const double dy = window.height() - toolbar.height();
  switch (edge) {
    case ToolbarEdge::top:
      return {dx * fraction, 0};
    case ToolbarEdge::right:
      return {dx, dy * fraction};
    case ToolbarEdge::bottom:
      return {dx * fraction, dy};
    case ToolbarEdge::left:
      return {0, dy * fraction};
  }
  return {dx * fraction, 0};
}

double fractionForAlignedDrag(double position, double grab, double min, double extent, double max,
                              double toolbarExtent) {
  const double free = extent - toolbarExtent;
  double f = free > 0 ? (position - grab) / free : 0.5;
  // The upper bound is applied last, so it wins if the bounds are ever inverted.
  if (f < min) f = min;
  if (f > max) f = max;
  return f;
}

double dragGrabOffsetForEdge(ToolbarEdge edge, QSizeF toolbar, std::optional<double> grabAxisOffset) {
  const double length = isHorizontalEdge(edge) ? toolbar.width() : toolbar.height();
  // std::clamp needs its lower limit not to exceed the upper one, so a negative length counts as
  // 0.
  return std::clamp(grabAxisOffset.value_or(0.0), 0.0, std::max(0.0, length));
}

ToolbarEdge nearestToolbarEdge(QPointF position, QSizeF window, bool multiEdge, ToolbarEdge committed,
                               std::optional<ToolbarEdge> previewEdge) {
  if (!multiEdge) return committed;
  const std::array<ToolbarEdge, 4> order{ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom,
                                         ToolbarEdge::left};
  const std::array<double, 4> raw{position.y(), window.width() - position.x(), window.height() - position.y(),
                                  position.x()};
  ToolbarEdge best = ToolbarEdge::top;
  double bestDistance = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The edge now previewed counts as 50 nearer, which keeps the toolbar from flickering between
    // two edges near a corner.
    const double d = raw[i] - (previewEdge == order[i] ? 50.0 : 0.0);
    // The first edge sets the starting distance. The strict comparison leaves a tie with the edge
    // earlier in the order.
    if (i == 0 || d < bestDistance) {
      best = order[i];
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace ui
