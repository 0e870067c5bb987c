#pragma once
// The host side of relative mouse mode: captures the pointer on a session
// window and reports raw movement. On xcb the window grabs the pointer,
// hides the cursor and warps the pointer to its centre; each move then
// becomes a delta (position - centre, whole pixels) and the pointer is
// warped back, the warp's own move (delta 0) being skipped. Other platforms
// (offscreen, Wayland) cannot capture: `enable` answers false.
//
// `enable` while captured answers true again; `disable` (and destruction)
// give back the cursor, the mouse tracking and the grab.

#include <QCursor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace host {

class RelativePointerCapture final : public QObject {
 public:
  using DeltaHandler = std::function<void(int dx, int dy)>;

  RelativePointerCapture(QWidget& window, DeltaHandler onDelta);
  ~RelativePointerCapture() override;
  RelativePointerCapture(const RelativePointerCapture&) = delete;
  RelativePointerCapture& operator=(const RelativePointerCapture&) = delete;

  // Whether this platform can capture at all.
  static bool platformSupported();

  bool enable();
  void disable();
  bool active() const { return active_; }
  // The centre the pointer is held at, in screen coordinates.
  QPoint centre() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void warpToCentre();

  QPointer<QWidget> window_;
  DeltaHandler onDelta_;
  bool active_ = false;
  bool hadTracking_ = false;
  std::optional<QCursor> savedCursor_;
};

}  // namespace host
