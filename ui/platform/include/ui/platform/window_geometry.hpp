#pragma once
// What a session window's models ask of their own window's placement: the
// size of its view, the screen it is on, and its frame by window ID. The
// window layer registers its form in the window's registry (empty tag);
// models go without when none is registered.

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace ui {

// One local screen in logical pixels.
struct ScreenGeometry {
  QRectF frame;         // the whole screen
  QRectF visibleFrame;  // without menu bar, dock and panels
  double scaleFactor = 1;
};

// The screen of a window, or why there is none.
struct WindowScreenAnswer {
  std::optional<ScreenGeometry> screen;
  QString error;
};

class WindowGeometry {
 public:
  virtual ~WindowGeometry() = default;
  // The logical size of this window's client area; none without a view.
  virtual std::optional<QSizeF> viewSize() const = 0;
  // The screen that holds window `windowId`.
  virtual WindowScreenAnswer screenOf(int windowId) const = 0;
  // The window's frame, decorations included; none when it is hidden or
  // unknown.
  virtual std::optional<QRectF> frame(int windowId) const = 0;
  // False when the frame could not be set.
  virtual bool setFrame(int windowId, const QRectF& frame) = 0;
  // None when the window is unknown.
  virtual std::optional<bool> isMaximized(int windowId) const = 0;
};

}  // namespace ui
