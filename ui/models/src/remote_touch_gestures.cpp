/*
 * Turns touch gestures on a remote session's picture into cursor moves, mouse buttons, wheel steps
 * and scale messages. makeGestures() wires six recognisers, served by one dispatcher, to callbacks
 * that note the pointer kind, keep positions in the shared state_ and, for touch input, spawn
 * coroutines. The coroutines drop their FFI pointer before a co_await, so a waiting gesture does
 * not hold the session, then lock and check it again before further use. Because tasks of
 * different gestures can interleave, oneFingerPanActive and the one-time lastTapDown settle which
 * of them presses the button.
 */
#include "ui/models/remote_touch_gestures.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "ui/core/window_context.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"

namespace ui {
namespace {

// Compared with a strict less-than: a press at 10000 ms still counts for a pan that starts at
// 10499 ms, but not at 10500 ms.
constexpr int64_t kTouchLongPressPanMs = 500;

bool touchGesturesAndroid(const std::shared_ptr<FFI>& p) {
  return p && p->ffiModel && p->ffiModel->pi.platform == QStringLiteral("Android");
}

}  // namespace

RemoteTouchGestures::RemoteTouchGestures(WindowContext& ctx, std::weak_ptr<FFI> ffi, bool isCamera)
    : ctx_(ctx),
      ffi_(std::move(ffi)),
      isCamera_(isCamera),
      dispatcher_(ctx.timers(), ctx.clock()),
      tap_(dispatcher_.context()),
      doubleTap_(dispatcher_.context()),
      longPress_(dispatcher_.context()),
      holdTapMove_(dispatcher_.context()),
      doubleFinerTap_(dispatcher_.context()),
      custom_(dispatcher_.context()) {
  dispatcher_.setRecognizers({&tap_, &doubleTap_, &longPress_, &holdTapMove_, &doubleFinerTap_, &custom_});
  makeGestures();
}

RemoteTouchGestures::~RemoteTouchGestures() { dispose(); }

void RemoteTouchGestures::dispose() {
  for (GestureRecognizer* r : std::initializer_list<GestureRecognizer*>{&tap_, &doubleTap_, &longPress_,
                                                                        &holdTapMove_, &doubleFinerTap_, &custom_})
    r->dispose();
  dispatcher_.setRecognizers({});
}

bool RemoteTouchGestures::idle() const {
  return dispatcher_.arena().empty() && dispatcher_.router().empty() && tap_.isIdle() && doubleTap_.isIdle() &&
         longPress_.isIdle() && holdTapMove_.isIdle() && doubleFinerTap_.isIdle() && custom_.isIdle();
}

// An event without a kind is judged by the last one seen; until some event brings a kind, the
// answer is false. Callbacks that get no details, such as onDoubleTap, rely on the kind stored
// here.
bool RemoteTouchGestures::recordKind(const GestureDetails& d) {
  if (d.kind) state_->lastPointerKind = d.kind;
  return touchBased();
}

bool RemoteTouchGestures::touchBased() const {
  return state_->lastPointerKind && isTouchBased(*state_->lastPointerKind);
}

void RemoteTouchGestures::run(const char* name, Task<void> task) { spawn(ctx_, name, std::move(task)); }

void RemoteTouchGestures::makeGestures() {
  tap_.onTapDown = [this](const GestureDetails& d) {
    if (!recordKind(d)) return;
    state_->lastTapPosition = d.localPosition;
    // Kept for whichever comes first, onTapUp or onOneFingerPanStart; a two-finger scale start
    // discards it.
    state_->lastTapDown = d;
  };
  tap_.onTapUp = [this](const GestureDetails& d) {
    if (recordKind(d)) run("onTapUp", onTapUp(ffi_, state_, d));
  };
  tap_.onTap = [] {};
  doubleTap_.onDoubleTapDown = [this](const GestureDetails& d) {
    if (!recordKind(d)) return;
    state_->lastTapPosition = d.localPosition;
    run("onDoubleTapDown", onDoubleTapDown(ffi_, d.localPosition));
  };
  doubleTap_.onDoubleTap = [this] {
    if (touchBased()) run("onDoubleTap", onDoubleTap(ffi_, state_));
  };
  longPress_.onLongPressDown = [this](const GestureDetails& d) {
    if (!recordKind(d)) return;
    state_->lastTapPosition = d.localPosition;
    state_->longPressDownPosition = d.localPosition;
    auto p = ffi_.lock();
    if (!p || !p->cursorModel || !p->cursorModel->isInRemoteRect(d.localPosition)) return;
    state_->longPressDownTime = ctx_.clock().wallMs();
    if (touchGesturesAndroid(p)) run("onLongPressDown", onLongPressDown(ffi_, d.localPosition));
  };
  longPress_.onLongPress = [this] {
    if (touchBased()) run("onLongPress", onLongPress(ffi_, state_));
  };
  longPress_.onLongPressMoveUpdate = [this](const GestureDetails& d) {
    if (recordKind(d)) run("onLongPressMoveUpdate", onLongPressMoveUpdate(ffi_, d.localPosition));
  };
  longPress_.onLongPressUp = [this] {
    if (touchBased()) run("onLongPressUp", onLongPressUp(ffi_));
  };
  holdTapMove_.onHoldDragStart = [this](const GestureDetails& d) { recordKind(d); };
  holdTapMove_.onHoldDragUpdate = [](const GestureDetails&) {};
  holdTapMove_.onHoldDragEnd = [](const GestureDetails&) {};
  doubleFinerTap_.onDoubleFinerTapDown = [this](const GestureDetails& d) {
    if (recordKind(d)) state_->twoFingerTapDownPosition = d.localPosition;
  };
  doubleFinerTap_.onDoubleFinerTap = [this](const GestureDetails& d) {
    if (recordKind(d)) run("onDoubleFinerTap", onTwoFingerTap(ffi_, state_->twoFingerTapDownPosition));
  };
  custom_.onOneFingerPanStart = [this](const GestureDetails& d) {
    std::optional<GestureDetails> taken = std::move(state_->lastTapDown);
    // Moving from an optional leaves it engaged, so this reset is what uses up the tap-down. It
    // comes before the kind check, so a pan start consumes it whatever the pointer.
    state_->lastTapDown.reset();
    if (recordKind(d)) run("onOneFingerPanStart", onOneFingerPanStart(ffi_, state_, std::move(taken), d));
  };
  custom_.onOneFingerPanUpdate = [this](const GestureDetails& d) {
    if (recordKind(d)) run("onOneFingerPanUpdate", onOneFingerPanUpdate(ffi_, state_, d));
  };
  custom_.onOneFingerPanEnd = [this](const GestureDetails& d) {
    state_->oneFingerPanActive = false;
    if (recordKind(d)) run("onOneFingerPanEnd", onOneFingerPanEnd(ffi_));
  };
  custom_.onOneFingerPanCancel = [this] { state_->oneFingerPanActive = false; };
  custom_.onTwoFingerScaleStart = [this](const GestureDetails& d) {
    if (recordKind(d)) state_->lastTapDown.reset();
  };
  custom_.onTwoFingerScaleUpdate = [this](const GestureDetails& d) {
    if (!recordKind(d)) return;
    // The step is the change in scale since the previous update, in thousandths: 1.25 to 1.375
    // gives 125. lastScale outlives the pinch, so after one that ended at 1.5 an update at 1.0
    // gives -500. It also moves on when nothing is sent, so tiny changes that truncate to 0 do not
    // add up.
    const double raw = (d.scale - state_->lastScale) * 1000;
    state_->lastScale = d.scale;
    // Only a finite step within int32 goes out.
    if (!std::isfinite(raw) || std::abs(raw) > static_cast<double>(std::numeric_limits<int32_t>::max())) return;
    const int step = static_cast<int>(std::trunc(raw));
    // Zero is held back here because sendScale(0) goes out when the pinch ends.
    if (step != 0 && !isCamera_) sendScale(step);
  };
  custom_.onTwoFingerScaleEnd = [this](const GestureDetails& d) {
    if (!recordKind(d) || isCamera_) return;
    sendScale(0);
    run("onTwoFingerScaleEnd", onTwoFingerScaleEnd(ffi_, isCamera_));
  };
  if (touchGesturesAndroid(ffi_.lock())) {
    custom_.onThreeFingerVerticalDragUpdate = nullptr;
  } else {
    custom_.onThreeFingerVerticalDragUpdate = [this](const GestureDetails& d) {
      if (!recordKind(d)) return;
      // A quarter of each vertical move adds up until it passes 1 either way: moves of 3 and 2
      // give 0.75, then 1.25, which sends one step. The reset drops the remaining 0.25, and a
      // single large move also sends just one step.
      state_->threeFingerAccumulator += d.delta.y() / 4;
      int step = 0;
      if (state_->threeFingerAccumulator > 1)
        step = 1;
      else if (state_->threeFingerAccumulator < -1)
        step = -1;
      if (step == 0) return;
      state_->threeFingerAccumulator = 0;
      run("onThreeFingerVerticalDragUpdate", onThreeFingerScroll(ffi_, step));
    };
  }
}

void RemoteTouchGestures::sendScale(int step) {
  auto p = ffi_.lock();
  if (!p) return;
  Json msg;
  msg["k"] = "touch";
  msg["v"] = Json{{"t", "scale"}, {"v", step}};
  ctx_.bridge().sessionSendPointer(p->sessionId, QString::fromStdString(msg.dump())).then([](auto) {});
}

Task<void> RemoteTouchGestures::onTapUp(Weak ffi, StateRef state, GestureDetails d) {
  auto s = state.lock();
  if (!s) co_return;
  const std::optional<GestureDetails> taken = std::move(s->lastTapDown);
  s->lastTapDown.reset();
  auto p = ffi.lock();
  if (!p || !p->cursorModel) co_return;
  bridge::Future<bool> move = p->cursorModel->move(d.localPosition.x(), d.localPosition.y());
  p.reset();
  bridge::Outcome<bool> moved = co_await move;
  // A failed or refused move ends the tap here, so no button goes out for a place the cursor did
  // not reach.
  if (!moved || !moved.value()) co_return;
  p = ffi.lock();
  s = state.lock();
  if (!p || !p->inputModel || !s) co_return;
  // Without a saved tap-down, or while a one-finger pan is active, only the release is sent. The
  // flag is read after the move, so a pan that began meanwhile counts.
  if (taken && !s->oneFingerPanActive) {
    bridge::Future<void> down = p->inputModel->tapDown(MouseButtons::left);
    p.reset();
    co_await down;
    p = ffi.lock();
    if (!p || !p->inputModel) co_return;
  }
  bridge::Future<void> up = p->inputModel->tapUp(MouseButtons::left);
  p.reset();
  co_await up;
}

Task<void> RemoteTouchGestures::onDoubleTapDown(Weak ffi, QPointF position) {
  auto p = ffi.lock();
  if (!p || !p->cursorModel) co_return;
  bridge::Future<bool> move = p->cursorModel->move(position.x(), position.y());
  p.reset();
  co_await move;
}

Task<void> RemoteTouchGestures::onDoubleTap(Weak ffi, StateRef state) {
  auto p = ffi.lock();
  auto s = state.lock();
  if (!p || !s || !p->cursorModel || !p->inputModel) co_return;
  if (p->ffiModel && p->ffiModel->touchMode && p->cursorModel->lastMoveBlocked) co_return;
  if (!p->cursorModel->isInRemoteRect(s->lastTapPosition)) co_return;
  // The second click waits for the first to complete. The session is locked anew each round, so if
  // it goes away in between, the second click is dropped.
  for (int i = 0; i < 2; ++i) {
    p = ffi.lock();
    if (!p || !p->inputModel) co_return;
    bridge::Future<void> click = p->inputModel->tap(MouseButtons::left);
    p.reset();
    co_await click;
  }
}

// Used for Android peers: the left button stays down until onLongPressUp(), so moves in between
// drag. Unlike in onTapUp(), the press follows even a refused move; the caller has already checked
// the remote rect.
Task<void> RemoteTouchGestures::onLongPressDown(Weak ffi, QPointF position) {
  auto p = ffi.lock();
  if (!p || !p->cursorModel) co_return;
  bridge::Future<bool> move = p->cursorModel->move(position.x(), position.y());
  p.reset();
  co_await move;
  p = ffi.lock();
  if (!p || !p->inputModel) co_return;
  bridge::Future<void> down = p->inputModel->tapDown(MouseButtons::left);
  p.reset();
  co_await down;
}

// For a non-Android peer the long press becomes a right click at the point where the finger went
// down. Android peers leave at once, since onLongPressDown() deals with their press.
Task<void> RemoteTouchGestures::onLongPress(Weak ffi, StateRef state) {
  auto p = ffi.lock();
  auto s = state.lock();
  if (!p || !s || !p->cursorModel || touchGesturesAndroid(p)) co_return;
  bridge::Future<bool> move = p->cursorModel->move(s->longPressDownPosition.x(), s->longPressDownPosition.y());
  p.reset();
  bridge::Outcome<bool> moved = co_await move;
  if (!moved || !moved.value()) co_return;
  p = ffi.lock();
  if (!p || !p->inputModel) co_return;
  bridge::Future<void> click = p->inputModel->tap(MouseButtons::right);
  p.reset();
  co_await click;
}

Task<void> RemoteTouchGestures::onLongPressMoveUpdate(Weak ffi, QPointF position) {
  auto p = ffi.lock();
  // Points outside the remote rect are skipped, so this task leaves the cursor at the last one
  // inside.
  if (!p || !p->cursorModel || !touchGesturesAndroid(p) || !p->cursorModel->isInRemoteRect(position)) co_return;
  bridge::Future<bool> move = p->cursorModel->move(position.x(), position.y());
  p.reset();
  co_await move;
}

Task<void> RemoteTouchGestures::onLongPressUp(Weak ffi) {
  auto p = ffi.lock();
  if (!p || !p->inputModel) co_return;
  bridge::Future<void> up = p->inputModel->tapUp(MouseButtons::left);
  p.reset();
  co_await up;
}

// The button goes down at the earlier point, and only then does the cursor go to the pan's start,
// so the drag includes the stretch covered before the pan was recognised. With a recent press at x
// 100 and a pan start at 140, that is 40 pixels.
Task<void> RemoteTouchGestures::onOneFingerPanStart(Weak ffi, StateRef state, std::optional<GestureDetails> taken,
                                                    GestureDetails d) {
  auto p = ffi.lock();
  if (!p || !p->cursorModel || !p->inputModel) co_return;
  if (taken) {
    bridge::Future<bool> move = p->cursorModel->move(taken->localPosition.x(), taken->localPosition.y());
    p.reset();
    co_await move;
    p = ffi.lock();
    if (!p || !p->cursorModel || !p->inputModel) co_return;
  }
  const QPointF start = d.localPosition;
  // Leaving here does not set oneFingerPanActive, so onOneFingerPanUpdate() ignores the moves that
  // follow.
  if (p->cursorModel->shouldBlock(start.x(), start.y()) || !p->cursorModel->isInRemoteRect(start)) co_return;
  auto s = state.lock();
  if (!s) co_return;
  // Set before the waits below: updates arriving meanwhile are let through, and onTapUp() does not
  // press a second time.
  s->oneFingerPanActive = true;
  p->cursorModel->trySetRemoteWindowCoords();
  if (p->ctx().clock().wallMs() - s->longPressDownTime < kTouchLongPressPanMs) {
    bridge::Future<bool> move = p->cursorModel->move(s->longPressDownPosition.x(), s->longPressDownPosition.y());
    p.reset();
    s.reset();
    co_await move;
    p = ffi.lock();
    if (!p || !p->cursorModel || !p->inputModel) co_return;
  }
  // Relative mode sends no press here, and onOneFingerPanEnd() sends no release.
  if (!p->inputModel->relativeMouseMode.get()) {
    bridge::Future<void> down = p->inputModel->sendMouse(QStringLiteral("down"), MouseButtons::left);
    p.reset();
    co_await down;
    p = ffi.lock();
    if (!p || !p->cursorModel) co_return;
  }
  bridge::Future<bool> move = p->cursorModel->move(start.x(), start.y());
  p.reset();
  co_await move;
}

Task<void> RemoteTouchGestures::onOneFingerPanUpdate(Weak ffi, StateRef state, GestureDetails d) {
  auto p = ffi.lock();
  auto s = state.lock();
  if (!p || !s || !p->cursorModel || !p->inputModel) co_return;
  if (p->cursorModel->shouldBlock(d.localPosition.x(), d.localPosition.y()) || !s->oneFingerPanActive) co_return;
  if (p->inputModel->relativeMouseMode.get()) {
    bridge::Future<void> sent = p->inputModel->sendMobileRelativeMouseMove(d.delta.x(), d.delta.y());
    p.reset();
    co_await sent;
  } else {
    bridge::Future<void> panned = p->cursorModel->updatePan(d.delta, d.localPosition, true);
    p.reset();
    co_await panned;
  }
}

Task<void> RemoteTouchGestures::onOneFingerPanEnd(Weak ffi) {
  auto p = ffi.lock();
  if (!p || !p->cursorModel || !p->inputModel) co_return;
  // Pairs with trySetRemoteWindowCoords() at the pan's start, and comes ahead of the mode check so
  // that relative mode gets it too.
  p->cursorModel->clearRemoteWindowCoords();
  if (p->inputModel->relativeMouseMode.get()) co_return;
  bridge::Future<void> up = p->inputModel->sendMouse(QStringLiteral("up"), MouseButtons::left);
  p.reset();
  co_await up;
}

// The release does not depend on an earlier press: a pinch with no pan before it also ends in one
// left up.
Task<void> RemoteTouchGestures::onTwoFingerScaleEnd(Weak ffi, bool isCamera) {
  auto p = ffi.lock();
  if (!p || !p->inputModel || isCamera) co_return;
  bridge::Future<void> up = p->inputModel->sendMouse(QStringLiteral("up"), MouseButtons::left);
  p.reset();
  co_await up;
}

// The position only decides whether to click; no cursor move is sent before the right click.
Task<void> RemoteTouchGestures::onTwoFingerTap(Weak ffi, QPointF position) {
  auto p = ffi.lock();
  if (!p || !p->cursorModel || !p->inputModel || !p->cursorModel->isInRemoteRect(position)) co_return;
  bridge::Future<void> click = p->inputModel->tap(MouseButtons::right);
  p.reset();
  co_await click;
}

// The caller passes 1 for a downward drag and -1 for an upward one, never 0.
Task<void> RemoteTouchGestures::onThreeFingerScroll(Weak ffi, int step) {
  auto p = ffi.lock();
  if (!p || !p->inputModel) co_return;
  bridge::Future<void> sent = p->inputModel->scroll(step);
  p.reset();
  co_await sent;
}

}  // namespace ui
