#pragma once
// Fitting a session window to the remote display shown at its original
// size: the frame that shows the picture without scroll bars or margins,
// kept on the work area of the window's screen, and its application. The
// display menu offers "Adjust Window" while such a frame exists; the
// resolutions menu fits the window after a change took effect.
//
// Owned by a shared_ptr (the display menu's state), handed to the
// resolutions menu; pending work stops when the last owner lets go.

#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

#include "bridge/future.hpp"
#include "ui/core/task.hpp"
#include "ui/platform/window_geometry.hpp"

namespace ui {

class FFI;
class WindowContext;

// What the frame computation reads, gathered by the caller.
struct AdjustInputs {
  QRectF frame;          // F, the window's frame
  QSizeF view;           // S, the window's client area
  double marginH = 0;    // mh
  double marginV = 0;    // mv
  double pictureW = 0;   // W, display width times the scale
  double pictureH = 0;   // H
  QRectF workArea;       // E
};

// The frame centred on the old one and shifted onto the work area; none
// when the view is larger than its frame (beyond the tolerance), the frame
// would be smaller than the minimum or larger than the work area, or a
// value is not finite.
std::optional<QRectF> computeAdjustedFrame(const AdjustInputs& in);

// The host's work-area answer within the visible frame `visible`: its left
// and top, the smaller width and height. None unless both are finite.
std::optional<QRectF> workAreaWithin(const QRectF& visible, double width, double height);

class ScreenAdjustor : public std::enable_shared_from_this<ScreenAdjustor> {
 public:
  static constexpr double kMinSize = 300;
  static constexpr double kTolerance = -0.1;
  static constexpr double kFullscreenMarginH = 2;
  static constexpr double kFullscreenMarginV = 30;
  static constexpr int64_t kFullscreenExitWaitMs = 700;

  // `exitFullscreen` switches the window out of full screen.
  ScreenAdjustor(WindowContext& ctx, std::weak_ptr<FFI> ffi, std::function<void()> exitFullscreen);

  bridge::Future<bool> isWindowCanBeAdjusted();
  bridge::Future<void> doAdjustWindow();
  void updateScreen();
  const std::optional<ScreenGeometry>& currentScreen() const { return screen_; }
  // None when the facility cannot tell.
  std::optional<bool> isWindowMaximized() const;
  int windowId() const;
  bool isFullscreen() const;

  bridge::Future<std::optional<QRectF>> adjustedWindowFrame(QSizeF view, bool forMenu);

 private:
  std::optional<ScreenGeometry> getCurrentScreen() const;
  WindowGeometry* geometry() const;
  static Task<bool> canAdjustTask(std::weak_ptr<ScreenAdjustor> weak);
  static Task<void> adjustTask(std::weak_ptr<ScreenAdjustor> weak);
  static Task<std::optional<QRectF>> frameTask(std::weak_ptr<ScreenAdjustor> weak, QSizeF view,
                                               bool forMenu);

  WindowContext& ctx_;
  std::weak_ptr<FFI> ffi_;
  std::function<void()> exitFullscreen_;
  std::optional<ScreenGeometry> screen_;
};

}  // namespace ui
