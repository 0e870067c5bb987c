/*
 * Computes and applies the window frame that shows the remote picture at its own size, and answers
 * whether the menu may offer this. Both the check and the adjustment first refresh screen_ and
 * then go through the same frame task, which gathers window, canvas and work-area figures for the
 * pure function that does the arithmetic. The tasks hold the adjustor weakly, drop strong
 * references before most waits and lock again afterwards, so either the adjustor or the session
 * may disappear in between.
 */
#include "ui/models/remote_toolbar/screen_adjustor.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "bridge/host_channel.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kAdjustLog{"ui::models::remote_toolbar"};

bool allFinite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// Sizes the window as picture plus margins plus the decoration (frame minus view), centred on the
// old frame. A frame of 1002 x 730 at (100, 100) with a view of 1000 x 700, margins 2 and 30 and a
// picture of 800 x 500 gives 804 x 560 at (199, 185), since 100 + (1002 - 804) / 2 = 199.
std::optional<QRectF> computeAdjustedFrame(const AdjustInputs& in) {
  const QRectF& f = in.frame;
  const QRectF& e = in.workArea;
  // NaN makes every comparison below false, so without this check it would pass them all and reach
  // the result.
  if (!allFinite({f.left(), f.top(), f.width(), f.height(), in.view.width(), in.view.height(), in.marginH,
                  in.marginV, in.pictureW, in.pictureH, e.left(), e.top(), e.width(), e.height()}))
    return std::nullopt;
  const double dw = f.width() - in.view.width();
  const double dh = f.height() - in.view.height();
  const double w = in.pictureW + in.marginH + dw;
  const double h = in.pictureH + in.marginV + dh;
  double left = f.left() + (f.width() - w) / 2;
  double top = f.top() + (f.height() - h) / 2;
  if (dw < ScreenAdjustor::kTolerance || dh < ScreenAdjustor::kTolerance) return std::nullopt;
  if (w < ScreenAdjustor::kMinSize || h < ScreenAdjustor::kMinSize) return std::nullopt;
  // Rejecting oversized frames first means the shifts below can succeed: moving back from the
  // right or bottom edge can't push the frame past the left or top one.
  if (w > e.width() || h > e.height()) return std::nullopt;
  left = std::max(left, e.left());
  top = std::max(top, e.top());
  const double right = e.left() + e.width();
  const double bottom = e.top() + e.height();
  if (left + w > right) left = right - w;
  if (top + h > bottom) top = bottom - h;
  return QRectF(left, top, w, h);
}

// Takes the origin from the visible frame, as the host supplies only a size, and never grows
// beyond that frame.
std::optional<QRectF> workAreaWithin(const QRectF& visible, double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  return QRectF(visible.left(), visible.top(), std::min(width, visible.width()),
                std::min(height, visible.height()));
}

ScreenAdjustor::ScreenAdjustor(WindowContext& ctx, std::weak_ptr<FFI> ffi, std::function<void()> exitFullscreen)
    : ctx_(ctx), ffi_(std::move(ffi)), exitFullscreen_(std::move(exitFullscreen)) {}

WindowGeometry* ScreenAdjustor::geometry() const { return ctx_.registry().tryFind<WindowGeometry>(QString()); }

int ScreenAdjustor::windowId() const { return stateGlobal(ctx_).windowId; }

bool ScreenAdjustor::isFullscreen() const { return stateGlobal(ctx_).fullscreen.get(); }

std::optional<ScreenGeometry> ScreenAdjustor::getCurrentScreen() const {
  WindowGeometry* g = geometry();
  if (g == nullptr) {
    ZLOG_DEBUG(kAdjustLog, "Failed to get current window screen: {}", "no window");
    return std::nullopt;
  }
  WindowScreenAnswer a = g->screenOf(windowId());
  if (!a.screen) {
    ZLOG_DEBUG(kAdjustLog, "Failed to get current window screen: {}", a.error.toStdString());
    return std::nullopt;
  }
  return a.screen;
}

void ScreenAdjustor::updateScreen() { screen_ = getCurrentScreen(); }

std::optional<bool> ScreenAdjustor::isWindowMaximized() const {
  WindowGeometry* g = geometry();
  if (g == nullptr) return std::nullopt;
  return g->isMaximized(windowId());
}

bridge::Future<bool> ScreenAdjustor::isWindowCanBeAdjusted() {
  return toFuture(ctx_, canAdjustTask(weak_from_this()));
}

bridge::Future<void> ScreenAdjustor::doAdjustWindow() { return toFuture(ctx_, adjustTask(weak_from_this())); }

bridge::Future<std::optional<QRectF>> ScreenAdjustor::adjustedWindowFrame(QSizeF view, bool forMenu) {
  return toFuture(ctx_, frameTask(weak_from_this(), view, forMenu));
}

// Checks from cheap to costly: window and session, then the view style, the tab count, the screen
// and last a trial frame. A failure at any step means "not offered".
Task<bool> ScreenAdjustor::canAdjustTask(std::weak_ptr<ScreenAdjustor> weak) {
  auto self = weak.lock();
  if (!self) co_return false;
  WindowGeometry* g = self->geometry();
  auto ffi = self->ffi_.lock();
  if (g == nullptr || !ffi) co_return false;
  const std::optional<QSizeF> view = g->viewSize();
  if (!view) co_return false;
  WindowContext& ctx = self->ctx_;
  const bridge::SessionId sessionId = ffi->sessionId;
  ffi.reset();
  self.reset();
  auto style = co_await ctx.bridge().sessionGetViewStyle(sessionId);
  // A failed call and a missing value both become an empty string, which isn't "original".
  const QString viewStyle = style ? style.value().value_or(QString()) : QString();
  if (viewStyle != QStringLiteral("original")) co_return false;
  auto* count = PeerState<states::RemoteCount>::tryFind(ctx, QString());
  if (count == nullptr || count->get() != 1) co_return false;
  self = weak.lock();
  if (!self) co_return false;
  self->updateScreen();
  if (!self->screen_) co_return false;
  auto frame = co_await self->adjustedWindowFrame(*view, true);
  co_return frame && frame.value().has_value();
}

// Nothing is changed until a view and a screen are known, so a failure up to that point leaves
// full screen as it was. After that, full screen is left, the frame computed and then set.
Task<void> ScreenAdjustor::adjustTask(std::weak_ptr<ScreenAdjustor> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  WindowGeometry* g = self->geometry();
  if (g == nullptr || !g->viewSize()) co_return;
  self->updateScreen();
  if (!self->screen_) co_return;
  const bool wasFullscreen = self->isFullscreen();
  if (self->exitFullscreen_) self->exitFullscreen_();
  WindowContext& ctx = self->ctx_;
  if (wasFullscreen) {
    // Only the weak pointer is kept during the wait; the adjustor may be gone when it ends.
    self.reset();
    co_await sleepFor(ctx, kFullscreenExitWaitMs);
    self = weak.lock();
    if (!self) co_return;
    // Read again after leaving full screen, because the frame is computed from screen_.
    self->updateScreen();
  }
  g = self->geometry();
  if (g == nullptr) co_return;
  const std::optional<QSizeF> view = g->viewSize();
  if (!view) co_return;
  auto pending = self->adjustedWindowFrame(*view, false);
  self.reset();
  auto frame = co_await std::move(pending);
  if (!frame || !frame.value()) co_return;
  self = weak.lock();
  if (!self) co_return;
  g = self->geometry();
  if (g == nullptr || !g->setFrame(self->windowId(), *frame.value())) co_return;
  // Reached only after the frame was really set, so a failed set keeps the maximized state.
  stateGlobal(ctx).setMaximized(false);
}

Task<std::optional<QRectF>> ScreenAdjustor::frameTask(std::weak_ptr<ScreenAdjustor> weak, QSizeF view,
                                                      bool forMenu) {
  auto self = weak.lock();
  if (!self || !self->screen_) co_return std::nullopt;
  WindowGeometry* g = self->geometry();
  auto ffi = self->ffi_.lock();
  if (g == nullptr || !ffi || !ffi->canvasModel) co_return std::nullopt;
  const int id = self->windowId();
  const std::optional<QRectF> frame = g->frame(id);
  if (!frame) {
    ZLOG_DEBUG(kAdjustLog, "Failed to get frame of window {}, it may be hidden", id);
    co_return std::nullopt;
  }
  const CanvasModel& canvas = *ffi->canvasModel;
  AdjustInputs in;
  in.frame = *frame;
  in.view = view;
  // While the menu is checking in full screen, the canvas edges and visible frame are replaced by
  // fixed margins and the host's work area.
  const bool menuInFullscreen = forMenu && self->isFullscreen();
  if (menuInFullscreen) {
    in.marginH = kFullscreenMarginH;
    in.marginV = kFullscreenMarginV;
  } else {
    in.marginH = canvas.leftToEdge() + canvas.rightToEdge();
    in.marginV = canvas.topToEdge() + canvas.bottomToEdge();
  }
  in.pictureW = canvas.getDisplayWidth() * canvas.scale();
  in.pictureH = canvas.getDisplayHeight() * canvas.scale();
  const QRectF visible = self->screen_->visibleFrame;
  WindowContext& ctx = self->ctx_;
  // Everything needed from the session, the canvas and the adjustor has been copied by now; canvas
  // must not be used after this line.
  ffi.reset();
  self.reset();
  if (menuInFullscreen) {
    bridge::PaPlatformChannel* channel = ctx.paPlatformChannel();
    if (channel == nullptr) co_return std::nullopt;
    auto area = co_await channel->getWorkAreaSize();
    if (!area || !area.value()) co_return std::nullopt;
    auto within = workAreaWithin(visible, area.value()->width, area.value()->height);
    if (!within) co_return std::nullopt;
    in.workArea = *within;
  } else {
    in.workArea = visible;
  }
  co_return computeAdjustedFrame(in);
}

}  // namespace ui
