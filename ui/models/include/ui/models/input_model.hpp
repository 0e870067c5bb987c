#pragma once
// The session's input model as the session object and its model hub call
// it. Until the input issue lands it records the calls it gets and keeps the
// two flags the session reads; that issue fills the members in place
// without changing their callers.

#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "bridge/future.hpp"

namespace ui {

class FFI;
class WindowContext;

// The geometry of one session window as session windows exchange it; the
// input issue gives it its JSON form.
struct CanvasCoords {
  double x = 0;
  double y = 0;
  double scale = 1;
  double scrollX = 0;
  double scrollY = 0;
  QString scrollStyle;
  double width = 0;
  double height = 0;
  friend bool operator==(const CanvasCoords&, const CanvasCoords&) = default;
};
struct CursorCoords {
  double offsetX = 0;
  double offsetY = 0;
  friend bool operator==(const CursorCoords&, const CursorCoords&) = default;
};
struct RemoteWindowCoords {
  QRectF windowRect;
  CanvasCoords canvas;
  CursorCoords cursor;
  QRectF remoteRect;
  QPointF relativeOffset;  // not exchanged
  friend bool operator==(const RemoteWindowCoords&, const RemoteWindowCoords&) = default;
};

class InputModel {
 public:
  InputModel(WindowContext& ctx, std::weak_ptr<FFI> parent) : ctx_(ctx), parent_(std::move(parent)) {}

  void resetModifiers() { record("resetModifiers"); }
  void disposeRelativeMouseMode() { record("disposeRelativeMouseMode"); }
  void disposeSideButtonTracking() { record("disposeSideButtonTracking"); }
  void exitRelativeMouseModeWithKeyRelease() { record("exitRelativeMouseModeWithKeyRelease"); }
  void setRelativeMouseMode(bool on) {
    relativeMouseMode_ = on;
    record(on ? "setRelativeMouseMode(true)" : "setRelativeMouseMode(false)");
  }
  bool relativeMouseMode() const { return relativeMouseMode_; }
  void updatePointerLockCenter() { record("updatePointerLockCenter"); }
  bridge::Future<void> updateKeyboardMode() {
    record("updateKeyboardMode");
    return bridge::Future<void>::ready({});
  }
  bridge::Future<void> updateTrackpadSpeed() {
    record("updateTrackpadSpeed");
    return bridge::Future<void>::ready({});
  }
  void refreshMousePos() { record("refreshMousePos"); }
  void moveMouse(double x, double y) {
    static_cast<void>(x);
    static_cast<void>(y);
    record("moveMouse");
  }

  // The calls received, in order.
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  void record(std::string name) { calls_.push_back(std::move(name)); }

  [[maybe_unused]] WindowContext& ctx_;
  [[maybe_unused]] std::weak_ptr<FFI> parent_;
  bool relativeMouseMode_ = false;
  std::vector<std::string> calls_;
};

}  // namespace ui
