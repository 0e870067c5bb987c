#pragma once
// The window layer's form of WindowGeometry: the view is the top-level
// widget of `view` (its logical size), the screen and frame come from the
// host's screens and multi-window facility by window ID.

#include <QPointer>
#include <QWidget>

#include "ui/platform/window_geometry.hpp"

namespace ui {

class WindowContext;

class HostWindowGeometry final : public WindowGeometry {
 public:
  HostWindowGeometry(WindowContext& ctx, QWidget* view) : ctx_(ctx), view_(view) {}
  std::optional<QSizeF> viewSize() const override;
  WindowScreenAnswer screenOf(int windowId) const override;
  std::optional<QRectF> frame(int windowId) const override;
  bool setFrame(int windowId, const QRectF& frame) override;
  std::optional<bool> isMaximized(int windowId) const override;

 private:
  WindowContext& ctx_;
  QPointer<QWidget> view_;
};

}  // namespace ui
