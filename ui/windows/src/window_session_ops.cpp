/*
 * Gives session code its window operations by passing them on, with the stored context, to the
 * free functions of ui and to the window hub. Callers deal in QRectF while those functions use
 * ScreenRect, which holds edges, so rectangles are converted here in both directions.
 */
#include "ui/windows/window_session_ops.hpp"

#include <nlohmann/json.hpp>

#include "app/window_hub.hpp"
#include "ui/core/window_context.hpp"
#include "ui/windows/screens.hpp"
#include "ui/windows/window_frames.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

// The right and bottom edges are position plus size: QRectF(100, 50, 800, 600) becomes 100, 50,
// 900, 650.
ScreenRect sessionOpsScreenRect(const QRectF& r) {
  return ScreenRect{r.left(), r.top(), r.right(), r.bottom()};
}

}  // namespace

bridge::Future<void> WindowSessionOps::openMonitorInTheSameTab(
    int display, const bridge::SessionId& sessionId, const QString& peerId, const PeerDisplays& peer,
    SessionDisplayHooks& hooks, SameTabOptions options) {
  return ui::openMonitorInTheSameTab(ctx_, display, sessionId, peerId, peer, hooks, options);
}

void WindowSessionOps::openMonitorInNewTabOrWindow(int display, const QString& peerId,
                                                   const PeerDisplays& peer, std::optional<QRectF> screen) {
  // Without a screen this stays empty, so the callee can tell "none given" from an empty
  // rectangle.
  std::optional<ScreenRect> rect;
  if (screen) rect = sessionOpsScreenRect(*screen);
  ui::openMonitorInNewTabOrWindow(ctx_, display, peerId, peer, rect);
}

bridge::Future<std::vector<QRectF>> WindowSessionOps::screenRects() {
  bridge::Promise<std::vector<QRectF>> reply;
  auto future = reply.future();
  // The callback holds its own copy of the promise, as this method returns before the list may be
  // there. A failure is passed on with the same error.
  getScreenRectList(ctx_).then([reply](bridge::Outcome<std::vector<ScreenRect>> r) {
    if (!r) {
      reply.settle(bridge::Outcome<std::vector<QRectF>>(r.error()));
      return;
    }
    std::vector<QRectF> out;
    for (const ScreenRect& s : r.value()) out.emplace_back(s.l, s.t, s.width(), s.height());
    reply.settle(std::move(out));
  });
  return future;
}

bridge::Future<void> WindowSessionOps::tryMoveToScreenAndSetFullscreen(const QRectF& screen) {
  return ui::tryMoveToScreenAndSetFullscreen(ctx_, sessionOpsScreenRect(screen));
}

bridge::Future<void> WindowSessionOps::sessionRefreshVideo(const bridge::SessionId& sessionId,
                                                           const PeerDisplays& peer) {
  return ui::sessionRefreshVideo(ctx_, sessionId, peer);
}

bridge::Future<Json> WindowSessionOps::invokeWindowMethod(int windowId, const std::string& method,
                                                          const Json& arg) {
  // The sender is given as window 0 when the context has no ID.
  return windowHub(ctx_).invokeMethod(ctx_.windowId().value_or(0), windowId, method, arg);
}

}  // namespace ui
