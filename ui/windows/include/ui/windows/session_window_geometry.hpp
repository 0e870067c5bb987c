#pragma once
// The session-window geometry a drag needs, over this window's multi-window
// manager (the other remote-desktop windows' records, asked of the main
// window) and the host's multi-window facility (this window's frame).

#include "ui/platform/input_services.hpp"

namespace ui {

class WindowContext;

class ManagerSessionWindowGeometry final : public SessionWindowGeometry {
 public:
  explicit ManagerSessionWindowGeometry(WindowContext& ctx) : ctx_(ctx) {}
  void otherRemoteWindowCoords(CoordsAnswer done) override;
  std::optional<QRectF> ownFrame() override;
  int ownWindowId() const override;

 private:
  WindowContext& ctx_;
};

// Registers the form above in the window's registry, once.
void attachSessionWindowGeometry(WindowContext& ctx);

}  // namespace ui
