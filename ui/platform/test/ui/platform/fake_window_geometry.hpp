#pragma once
// A window's placement for model tests: a view size, one screen (or an
// error), a frame that setFrame replaces unless told to fail, and the
// frames set, in order.

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

#include "ui/platform/window_geometry.hpp"

namespace ui::test {

class FakeWindowGeometry final : public WindowGeometry {
 public:
  std::optional<QSizeF> viewSize() const override { return view; }
  WindowScreenAnswer screenOf(int windowId) const override {
    screenQueries.push_back(windowId);
    if (screenError.isEmpty()) return {screen, {}};
    return {std::nullopt, screenError};
  }
  std::optional<QRectF> frame(int) const override { return windowFrame; }
  bool setFrame(int, const QRectF& f) override {
    setFrames.push_back(f);
    if (failSetFrame) return false;
    windowFrame = f;
    return true;
  }
  std::optional<bool> isMaximized(int) const override { return maximized; }

  std::optional<QSizeF> view = QSizeF(1000, 700);
  std::optional<ScreenGeometry> screen =
      ScreenGeometry{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1000), 1};
  QString screenError;  // non-empty: the screen query fails with it
  std::optional<QRectF> windowFrame = QRectF(100, 100, 1002, 730);
  bool failSetFrame = false;
  std::optional<bool> maximized = false;
  std::vector<QRectF> setFrames;
  mutable std::vector<int> screenQueries;
};

}  // namespace ui::test
