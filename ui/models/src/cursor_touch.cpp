// The touch operations of the cursor model: the remote mouse moved by the
// gesture handlers, as the finger itself or as a touchpad.

#include <QSizeF>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/input_model.hpp"

namespace ui {
namespace {

// Without a display rectangle the touchpad pans over a 1280 x 720 screen.
constexpr double kCursorTouchDefaultWidth = 1280;
constexpr double kCursorTouchDefaultHeight = 720;

// Both ends count as inside, and a NaN value is outside because both comparisons fail.
bool cursorTouchInRange(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

// The part of the remote display seen through the canvas, in remote coordinates. With origin 0,
// canvas x -100, scale 0.5 and a view 800 wide, it runs from 200 to 1800. Without a parent or
// canvas it is an empty rectangle at the display origin.
QRectF CursorModel::getVisibleRect() const {
  double cx = 0;
  double cy = 0;
  double k = 1;
  QSizeF size;
  if (auto p = parent_.lock(); p && p->canvasModel) {
    cx = p->canvasModel->x();
    cy = p->canvasModel->y();
    k = p->canvasModel->scale();
    size = p->canvasModel->getSize();
  }
  // Written as a negation so that NaN is caught along with zero and negative scales, before the
  // divisions.
  if (!(k > 0)) k = 1;
  return QRectF(displayOriginX_ - cx / k, displayOriginY_ - cy / k, size.width() / k, size.height() / k);
}

// Maps a view point to the remote side, and gives nothing if it lies outside the visible part or
// outside the display. Without a display rectangle the first test decides alone.
std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF viewPoint) const {
  const auto [rx, ry] = getNewPos(viewPoint.x(), viewPoint.y());
  const QRectF v = getVisibleRect();
  if (!cursorTouchInRange(rx, v.left(), v.right()) || !cursorTouchInRange(ry, v.top(), v.bottom()))
    return std::nullopt;
  if (auto p = parent_.lock(); p && p->ffiModel && p->ffiModel->rect) {
    const DisplayRect& d = *p->ffiModel->rect;
    if (!cursorTouchInRange(rx, d.left, d.right) || !cursorTouchInRange(ry, d.top, d.bottom)) return std::nullopt;
  }
  return QPointF(rx, ry);
}

bool CursorModel::shouldBlock(double x, double y) const {
  static_cast<void>(x);
  static_cast<void>(y);
  return false;
}

bridge::Future<bool> CursorModel::move(double x, double y) { return toFuture(ctx_, moveTask(parent_, x, y)); }

// Takes a weak pointer and works through the locked parent, so the task stays valid if the session
// goes away before it runs or while it waits.
Task<bool> CursorModel::moveTask(std::weak_ptr<FFI> weak, double x, double y) {
  auto p = weak.lock();
  if (!p || !p->cursorModel) co_return false;
  CursorModel& m = *p->cursorModel;
  if (m.shouldBlock(x, y)) {
    m.lastMoveBlocked = true;
    co_return false;
  }
  m.lastMoveBlocked = false;
  const std::optional<QPointF> pos = m.getRemotePosInRect(QPointF(x, y));
  if (!pos) co_return false;
  m.x_ = pos->x();
  m.y_ = pos->y();
  m.notifyListeners();
  if (!p->inputModel) co_return true;
  bridge::Future<void> sent = p->inputModel->moveMouse(pos->x(), pos->y());
  // The strong reference is dropped before waiting, so a slow send does not keep the session
  // alive. From here on m may dangle and must not be used.
  p.reset();
  co_await sent;
  co_return true;
}

bridge::Future<void> CursorModel::updatePan(QPointF delta, QPointF viewPosition, bool touchMode) {
  return toFuture(ctx_, touchMode ? touchPanTask(parent_, delta, viewPosition) : touchpadPanTask(parent_, delta));
}

// Moves the cursor with the finger. Over another window of the session the finger's position is
// translated and sent; otherwise the delta is scaled, clamped and added to this model's own
// position.
Task<void> CursorModel::touchPanTask(std::weak_ptr<FFI> weak, QPointF delta, QPointF viewPosition) {
  auto p = weak.lock();
  if (!p || !p->cursorModel || !p->canvasModel || !p->inputModel) co_return;
  CursorModel& m = *p->cursorModel;
  const double dpr = p->canvasModel->devicePixelRatio() > 0 ? p->canvasModel->devicePixelRatio() : 1;
  if (!m.remoteWindowCoords.empty() && m.windowFrame) {
    const double x = viewPosition.x();
    const double y = viewPosition.y();
    // The view position is divided by nothing while the frame is divided by the pixel ratio, which
    // brings both to the same units.
    const bool inside = cursorTouchInRange(x, 0, m.windowFrame->width() / dpr) &&
                        cursorTouchInRange(y, 0, m.windowFrame->height() / dpr);
    if (!inside) {
      if (const RemoteWindowCoords* other = InputModel::findRemoteCoords(m.remoteWindowCoords, x, y)) {
        const double scale = other->canvas.scale > 0 ? other->canvas.scale : 1;
        // With ratio 2, x = 900, a window offset of 1600, scale 0.5 and cursor offset 100, this
        // gives (900 - 800) / 0.5 + 100 = 300. The model's own x_ and y_ stay as they are on this
        // path.
        const double mx = (x - other->relativeOffset.x() / dpr) / scale + other->cursor.offsetX;
        const double my = (y - other->relativeOffset.y() / dpr) / scale + other->cursor.offsetY;
        bridge::Future<void> sent = p->inputModel->moveMouse(mx, my);
        p.reset();
        co_await sent;
        if (auto again = weak.lock(); again && again->cursorModel) again->cursorModel->notifyListeners();
        co_return;
      }
    }
  }
  if (!p->ffiModel || !p->ffiModel->rect) co_return;
  const DisplayRect d = *p->ffiModel->rect;
  const double k = p->canvasModel->scale() > 0 ? p->canvasModel->scale() : 1;
  double tx = m.x_ + delta.x() / k;
  double ty = m.y_ + delta.y() / k;
  // Gives up if both axes leave the display; if one does, it is clamped and the cursor slides
  // along the edge. On a 1920 x 1080 display, (2000, 500) becomes (1920, 500), while (2000, 1200)
  // is dropped.
  if (!cursorTouchInRange(tx, d.left, d.right) && !cursorTouchInRange(ty, d.top, d.bottom)) co_return;
  tx = std::clamp(tx, d.left, d.right);
  ty = std::clamp(ty, d.top, d.bottom);
  const QRectF v = m.getVisibleRect();
  if (!cursorTouchInRange(tx, v.left(), v.right()) && !cursorTouchInRange(ty, v.top(), v.bottom())) co_return;
  // The max keeps the upper bound from falling below the lower one, for which std::clamp is
  // undefined.
  tx = std::clamp(tx, v.left(), std::max(v.left(), v.right()));
  ty = std::clamp(ty, v.top(), std::max(v.top(), v.bottom()));
  m.x_ = tx;
  m.y_ = ty;
  bridge::Future<void> sent = p->inputModel->moveMouse(tx, ty);
  p.reset();
  co_await sent;
  // The session may have ended during the wait, so it is locked again instead of using m.
  if (auto again = weak.lock(); again && again->cursorModel) again->cursorModel->notifyListeners();
}

// Moves the cursor by a relative step, as a touchpad does. Once it passes the middle of the view,
// the canvas pans as long as display remains beyond that edge; after that the cursor itself
// travels to the edge.
Task<void> CursorModel::touchpadPanTask(std::weak_ptr<FFI> weak, QPointF delta) {
  auto p = weak.lock();
  if (!p || !p->cursorModel || !p->canvasModel || !p->inputModel) co_return;
  if (!p->imageModel || !p->imageModel->hasImage()) co_return;
  CursorModel& m = *p->cursorModel;
  const double k = p->canvasModel->scale() > 0 ? p->canvasModel->scale() : 1;
  const double dx = delta.x() / k;
  const double dy = delta.y() / k;
  const QRectF v = m.getVisibleRect();
  const QPointF centre = v.center();
  const std::optional<DisplayRect> d = p->ffiModel ? p->ffiModel->rect : std::nullopt;
  const double dw = d ? d->width() : kCursorTouchDefaultWidth;
  const double dh = d ? d->height() : kCursorTouchDefaultHeight;

  // One axis: the move and whether the canvas pans with it.
  struct Axis {
    double move = 0;
    bool pans = false;
  };
  // With a display from 0 to 1920, a view from 0 to 1000 and the cursor at 495, a step of 10
  // passes the middle at 500 with 920 of room, so it pans. With the view ending at 1920 there is
  // no room, and the cursor may go as far as 1920. Negative steps mirror this.
  auto axis = [](double step, double cursor, double origin, double extent, double lo, double hi, double mid) {
    Axis a;
    if (step > 0) {
      // Rounding the edge keeps a fraction of a pixel, such as a view ending at 1919.7, from
      // counting as room to pan.
      const double room = (origin + extent) - std::round(hi);
      a.pans = cursor + step > mid && room > 0;
      a.move = a.pans ? std::min(step, room) : std::min(step, hi - cursor);
    } else if (step < 0) {
      const double room = origin - std::round(lo);
      a.pans = cursor + step < mid && room < 0;
      a.move = a.pans ? std::max(step, room) : std::max(step, lo - cursor);
    }
    return a;
  };
  const Axis ax = axis(dx, m.x_, m.displayOriginX_, dw, v.left(), v.right(), centre.x());
  const Axis ay = axis(dy, m.y_, m.displayOriginY_, dh, v.top(), v.bottom(), centre.y());
  if ((ax.move == 0 && ay.move == 0) || !d) co_return;
  const std::optional<QString> platform =
      p->ffiModel ? std::optional<QString>(p->ffiModel->pi.platform) : std::nullopt;
  const std::optional<QPointF> to = InputModel::getPointInRemoteRect(
      false, platform, QStringLiteral("mouse"), QString(), *d, 0, m.x_ + ax.move, m.y_ + ay.move);
  if (!to) co_return;
  const QPointF old(m.x_, m.y_);
  m.x_ = to->x();
  m.y_ = to->y();
  // Pans by the distance really moved, not by the step, since the point may have been adjusted
  // above. The opposite sign keeps the cursor in place on screen: 10 remote units to the right at
  // scale 0.5 pan the canvas by -5.
  if (ax.pans && m.x_ != old.x()) p->canvasModel->panX(-(m.x_ - old.x()) * k);
  if (ay.pans && m.y_ != old.y()) p->canvasModel->panY(-(m.y_ - old.y()) * k);
  bridge::Future<void> sent = p->inputModel->moveMouse(m.x_, m.y_);
  p.reset();
  co_await sent;
  if (auto again = weak.lock(); again && again->cursorModel) again->cursorModel->notifyListeners();
}

void CursorModel::trySetRemoteWindowCoords() {
  // A newer request or a clear raises the counter, which makes the result of this one stale.
  const int generation = ++remoteCoordsGeneration_;
  std::weak_ptr<FFI> weak = parent_;
  ctx_.tasks().post([this, weak, generation] {
    // Tested first because ctx_ is reached through this, which may be gone by the time the posted
    // work runs.
    if (weak.expired()) return;
    spawn(ctx_, "remote window coordinates", remoteCoordsTask(weak, generation));
  });
}

Task<void> CursorModel::remoteCoordsTask(std::weak_ptr<FFI> weak, int generation) {
  auto p = weak.lock();
  if (!p) co_return;
  // Shared with the call that fills it, so the list outlives whichever side finishes first.
  auto list = std::make_shared<std::vector<RemoteWindowCoords>>();
  bridge::Future<std::optional<QRectF>> frame = InputModel::fillRemoteCoordsAndGetCurFrame(p->ctx(), list);
  p.reset();
  bridge::Outcome<std::optional<QRectF>> got = co_await frame;
  auto again = weak.lock();
  if (!again || !again->cursorModel) co_return;
  CursorModel& m = *again->cursorModel;
  // A drag that ended (or began again) meanwhile keeps what it set.
  if (generation != m.remoteCoordsGeneration_) co_return;
  // A failed lookup leaves no frame, and touchPanTask then skips the search for other windows.
  m.windowFrame = got ? got.value() : std::nullopt;
  m.remoteWindowCoords = *list;
}

void CursorModel::clearRemoteWindowCoords() {
  // Raising the counter discards a lookup still under way, which would otherwise bring back the
  // coordinates cleared here.
  ++remoteCoordsGeneration_;
  windowFrame.reset();
  remoteWindowCoords.clear();
}

}  // namespace ui
