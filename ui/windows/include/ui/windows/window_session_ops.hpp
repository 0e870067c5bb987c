#pragma once
// The window's side of a session model's display moves, screens and
// inter-window calls, over this layer's helpers. Start-up registers one per
// window in its registry (empty tag).

#include "ui/models/session_window_ops.hpp"

namespace ui {

class WindowContext;

class WindowSessionOps final : public SessionWindowOps {
 public:
  explicit WindowSessionOps(WindowContext& ctx) : ctx_(ctx) {}

  bridge::Future<void> openMonitorInTheSameTab(int display, const bridge::SessionId& sessionId,
                                               const QString& peerId, const PeerDisplays& peer,
                                               SessionDisplayHooks& hooks, SameTabOptions options) override;
  void openMonitorInNewTabOrWindow(int display, const QString& peerId, const PeerDisplays& peer,
                                   std::optional<QRectF> screen) override;
  bridge::Future<std::vector<QRectF>> screenRects() override;
  bridge::Future<void> tryMoveToScreenAndSetFullscreen(const QRectF& screen) override;
  bridge::Future<void> sessionRefreshVideo(const bridge::SessionId& sessionId,
                                           const PeerDisplays& peer) override;
  bridge::Future<Json> invokeWindowMethod(int windowId, const std::string& method, const Json& arg) override;

 private:
  WindowContext& ctx_;
};

}  // namespace ui
