/*
 * Routes requests to show, hide or raise a window to a set of hooks kept in the window context's
 * registry. A request whose hook set or single hook is missing answers with an already completed
 * future, so callers can wait on the result without checking that hooks were installed.
 */
#include "ui/models/cm_window.hpp"

#include <utility>

#include "ui/core/window_context.hpp"

namespace ui {

CmWindowHooks* cmWindowHooks(WindowContext& ctx) { return ctx.registry().tryFind<CmWindowHooks>(QString()); }

void setCmWindowHooks(WindowContext& ctx, std::shared_ptr<CmWindowHooks> hooks) {
  ctx.registry().put<CmWindowHooks>(QString(), std::move(hooks));
}

bridge::Future<void> cmShowWindow(WindowContext& ctx) {
  if (auto* hooks = cmWindowHooks(ctx); hooks && hooks->showCmWindow) return hooks->showCmWindow();
  return bridge::Future<void>::ready({});
}

bridge::Future<void> cmHideWindow(WindowContext& ctx) {
  if (auto* hooks = cmWindowHooks(ctx); hooks && hooks->hideCmWindow) return hooks->hideCmWindow();
  return bridge::Future<void>::ready({});
}

bridge::Future<void> cmWindowOnTop(WindowContext& ctx, std::optional<int> windowId) {
  if (auto* hooks = cmWindowHooks(ctx); hooks && hooks->windowOnTop) return hooks->windowOnTop(windowId);
  return bridge::Future<void>::ready({});
}

}  // namespace ui
