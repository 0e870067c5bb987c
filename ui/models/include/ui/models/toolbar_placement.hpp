#pragma once
// Where a session toolbar docks: one of the four window edges and a
// fraction along it. Pure functions in window coordinates (origin top-left)
// shared by the docking model and the toolbar's widgets.

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <utility>

namespace ui {

enum class ToolbarEdge { top, right, bottom, left };

// One cached docking place.
struct ToolbarDockingOptions {
  ToolbarEdge edge = ToolbarEdge::top;
  double fraction = 0.5;
  bool multiEdge = false;  // multi-edge docking was on when the entry was made
  friend bool operator==(const ToolbarDockingOptions&, const ToolbarDockingOptions&) = default;
};

// "top", "right", "bottom", "left"; any other text (or none) reads as top.
QString toolbarEdgeText(ToolbarEdge edge);
ToolbarEdge parseToolbarEdge(const std::optional<QString>& text);
inline bool isHorizontalEdge(ToolbarEdge edge) {
  return edge == ToolbarEdge::top || edge == ToolbarEdge::bottom;
}

// The toolbar's alignment inside its area, each component in -1..1, with
// a = 2f - 1: top (a, -1), right (1, a), bottom (a, 1), left (-1, a).
QPointF alignmentForEdge(ToolbarEdge edge, double fraction);
// The size expected on `edge`: 360 x 40 on a horizontal edge (40 x 360 on a
// vertical one) without a measurement, else the measured size turned so that
// its longer side runs along the edge.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, const std::optional<QSizeF>& size);
// (left, right) on top and bottom, (0, 1) on the vertical edges.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right);
// The stored text to use for the fraction (see the docking sync).
QString toolbarRawFraction(ToolbarEdge edge, const QString& dragX, bool multiEdge, const QString& fracText);
// The toolbar's top-left corner in the window.
QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF window, QSizeF toolbar, double fraction);
// The fraction of a drag along one axis, limited to min..max (which the
// caller keeps in order); 0.5 (limited likewise) when the toolbar does not
// fit the side.
double fractionForAlignedDrag(double position, double grab, double min, double extent, double max,
                              double toolbarExtent);
// The grab offset along the edge (none: 0), limited to the toolbar's length
// along that edge.
double dragGrabOffsetForEdge(ToolbarEdge edge, QSizeF toolbar, std::optional<double> grabAxisOffset);
// With multi-edge docking off, `committed`. Otherwise the edge nearest to
// `position`, the edge the preview shows now counting 50 nearer; ties go to
// the earlier of top, right, bottom, left.
ToolbarEdge nearestToolbarEdge(QPointF position, QSizeF window, bool multiEdge, ToolbarEdge committed,
                               std::optional<ToolbarEdge> previewEdge);

}  // namespace ui
