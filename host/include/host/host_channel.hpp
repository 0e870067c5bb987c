#pragma once
// The host's end of a window's method channel "org.pallorin.pallorin/host".
// "setWindowTheme" is kept on the frame (there is no native frame to
// theme); "bumpMouse" moves the pointer by (dx, dy) and answers whether it
// moved (never offscreen or on Wayland); "terminate" quits with code 0;
// "enableNativeRelativeMouseMode" captures the pointer on the frame
// (RelativePointerCapture: xcb only, else false) and reports its moves as
// "onMouseDelta"; "disableNativeRelativeMouseMode" gives it back and
// answers null; the work-area query answers the
// usable size of the window's screen as two doubles. Unknown methods fail.

#include <QPointer>

#include <functional>
#include <memory>

#include "bridge/host_channel.hpp"
#include "host/host_frame.hpp"
#include "host/relative_pointer_capture.hpp"

namespace host {

class QtHostChannel final : public bridge::HostChannel {
 public:
  explicit QtHostChannel(HostFrame& frame) : frame_(&frame) {}
  ~QtHostChannel() override;

  bridge::Future<QVariant> invoke(const QString& method, const QVariant& arguments) override;
  void setIncomingHandler(IncomingHandler handler) override { handler_ = std::move(handler); }

  // "terminate" calls this (default: quit the application with code 0).
  std::function<void()> onTerminate;

 private:
  QVariant bumpMouse(const QVariant& arguments) const;
  bool enableCapture();
  QPointer<HostFrame> frame_;
  IncomingHandler handler_;
  std::unique_ptr<RelativePointerCapture> capture_;
};

}  // namespace host
