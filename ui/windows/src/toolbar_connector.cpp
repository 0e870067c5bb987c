/*
 * Turns a toolbar's connect request into a ui::connect call through the window's session opener,
 * and registers the connector that does this once per context.
 */
#include "ui/windows/toolbar_connector.hpp"

#include <memory>

#include "ui/core/window_context.hpp"
#include "ui/windows/connect_action.hpp"

namespace ui {

bridge::Future<void> WindowToolbarConnector::connect(const ToolbarConnectRequest& request) {
  // Looked up for each request, so an opener registered after the connector was installed is still
  // found.
  SessionOpener* opener = sessionOpener(ctx_);
  if (opener == nullptr) {
    return bridge::Future<void>::failed(
        bridge::BridgeError::unsupported(QStringLiteral("no session opener in this window")));
  }
  ConnectOptions options;
  options.isFileTransfer = request.isFileTransfer;
  options.isViewCamera = request.isViewCamera;
  options.isTerminal = request.isTerminal;
  options.isTcpTunneling = request.isTcpTunneling;
  options.connToken = request.connToken;
  return ui::connect(ctx_, *opener, request.id, options);
}

void installToolbarConnector(WindowContext& ctx) {
  // A repeated install returns here, so pointers to the first connector stay the registered ones.
  if (ctx.registry().tryFind<ToolbarConnector>(QString()) != nullptr) return;
  ctx.registry().putPermanent<ToolbarConnector>(QString(), std::make_shared<WindowToolbarConnector>(ctx));
}

}  // namespace ui
