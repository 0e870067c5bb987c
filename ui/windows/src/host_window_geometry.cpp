/*
 * Answers size, screen, frame and maximized queries about windows by passing them to the view, the
 * screen service and the multi-window service, and keeps no copy of the results.
 */
#include "ui/windows/host_window_geometry.hpp"

#include "ui/windows/window_host.hpp"

namespace ui {

std::optional<QSizeF> HostWindowGeometry::viewSize() const {
  if (!view_) return std::nullopt;
  // This measures the top-level window around the view, not the view itself.
  return QSizeF(view_->window()->size());
}

WindowScreenAnswer HostWindowGeometry::screenOf(int windowId) const {
  QString error;
  auto info = screens(ctx_).screenOfWindow(windowId, &error);
  // A failed lookup passes on its error text without a geometry.
  if (!info) return {std::nullopt, error};
  return {ScreenGeometry{info->frame, info->visibleFrame, info->scaleFactor}, {}};
}

std::optional<QRectF> HostWindowGeometry::frame(int windowId) const { return multiWindow(ctx_).frame(windowId); }

bool HostWindowGeometry::setFrame(int windowId, const QRectF& frame) {
  return multiWindow(ctx_).setFrame(windowId, frame);
}

std::optional<bool> HostWindowGeometry::isMaximized(int windowId) const {
  return multiWindow(ctx_).isMaximized(windowId);
}

}  // namespace ui
