/*
 * Turns pointer events into three kinds of touch gesture. The first two recognisers keep one
 * tracker per followed pointer, hold that pointer's arena while undecided, and then accept or
 * reject it, driven by moves, lifts and timeouts. The third takes the updates of the scale
 * recogniser it derives from and sorts them by finger count into pan, scale or three-finger drag,
 * delaying some changes with a timer. Throughout, a timer id of 0 means that no timer runs, so
 * callbacks clear their id before doing anything else.
 */
#include "ui/models/touch_gestures.hpp"

#include "ui/core/log.hpp"

namespace ui {
namespace {
const zyk_common::log::Target kTouchGesturesLog{"ui::models"};
}  // namespace

using TouchGestureDisposition = GestureArenaManager::Disposition;
using TouchGesturePhase = GesturePointerEvent::Phase;

// ---- hold, tap and move

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() { stopTimers(); }

// Only a first touch is checked for the primary button and for a listener. While a first tap is
// waiting, any touch passes, because addAllowedPointer compares it with that tap.
bool HoldTapMoveGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  if (!firstTap_ &&
      (down.buttons != kGesturePrimaryButton || !(onHoldDragStart || onHoldDragUpdate || onHoldDragEnd)))
    return false;
  return true;
}

// A touch too far from the waiting first tap is ignored, and the tap goes on waiting. One that
// comes too soon or with another button discards the tap and is then tracked as a new first touch.
void HoldTapMoveGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  if (firstTap_) {
    if (!firstTap_->isWithinGlobalTolerance(down, kGestureDoubleTapSlop)) return;
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) reset();
  }
  trackTap(down);
}

void HoldTapMoveGestureRecognizer::trackTap(const GesturePointerEvent& down) {
  // Stops the wait for a second tap, so the first tap cannot expire between this down and its
  // registration.
  stopTimers();
  trackers_.erase(down.pointer);
  auto tracker = std::make_unique<GestureTapTracker>(ctx_, down, this);
  tracker->startTracking(PointerRouter::Handler{this, [](void* self, const GesturePointerEvent& e) {
    static_cast<HoldTapMoveGestureRecognizer*>(self)->handleEvent(e);
  }});
  trackers_[down.pointer] = std::move(tracker);
  // Kept for resolveDrag, which may run from a timer with no event at hand and needs the pointer
  // kind.
  lastDown_ = down;
}

void HoldTapMoveGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  auto it = trackers_.find(event.pointer);
  if (it == trackers_.end()) return;
  GestureTapTracker& tracker = *it->second;
  switch (event.phase) {
    case TouchGesturePhase::up:
      // The state tells what a lift means: with no tap yet it completes the first tap, with a
      // first tap but no second it rejects the gesture, and for the second tap's pointer it ends
      // the drag.
      if (!firstTap_ && !secondTap_) {
        registerFirstTap(event.pointer);
      } else if (firstTap_ && !secondTap_) {
        reject(event.pointer);
      } else if (secondTap_ && *secondTap_ == event.pointer) {
        if (onHoldDragEnd) onHoldDragEnd(GestureDetails{});
        secondTap_.reset();
        started_ = false;
        // The lifted second touch is followed no further; its arena is no
        // longer held by us (else nobody would ever sweep it).
        auto lifted = trackers_.find(event.pointer);
        // Looked up again because the callback above may have changed the map.
        if (lifted != trackers_.end()) {
          std::unique_ptr<GestureTapTracker> t = std::move(lifted->second);
          trackers_.erase(lifted);
          t->stopTracking();
        }
        ctx_.arena.release(event.pointer);
      }
      break;
    case TouchGesturePhase::down:
      // A down gets here only if trackTap has just stored its tracker. With a first tap still
      // waiting, it is therefore the second touch.
      if (firstTap_ && !secondTap_) registerSecondTap(event.pointer);
      break;
    case TouchGesturePhase::move:
      // Moves within the slop are dropped. The first one beyond it does not wait for the hold
      // timer: resolveDrag starts the drag, and the same event is then delivered as an update.
      if (tracker.isWithinGlobalTolerance(event, kGestureTouchSlop)) break;
      if (firstTap_ && firstTap_->pointer() == event.pointer) {
        reject(event.pointer);
      } else if (secondTap_ && *secondTap_ == event.pointer) {
        if (!started_) resolveDrag();
        if (onHoldDragUpdate) onHoldDragUpdate(gestureDetailsOf(event));
      }
      break;
    case TouchGesturePhase::cancel:
      reject(event.pointer);
      break;
  }
}

// The pointer must be in trackers_, as handleEvent has just checked. Its tracker moves to
// firstTap_ and stops listening, but stays available for comparing position, time and button with
// the next down. The hold keeps the sweep at the lift from deciding the arena before a second tap
// can come.
void HoldTapMoveGestureRecognizer::registerFirstTap(int pointer) {
  if (firstTapUpTimer_ == 0) firstTapUpTimer_ = ctx_.timers.singleShot(kGestureDoubleTapTimeoutMs, [this] {
    firstTapUpTimer_ = 0;
    reset();
  });
  ctx_.arena.hold(pointer);
  auto it = trackers_.find(pointer);
  std::unique_ptr<GestureTapTracker> tracker = std::move(it->second);
  trackers_.erase(it);
  tracker->stopTracking();
  firstTap_ = std::move(tracker);
}

// The first tap has done its work and is dropped. The second is kept as a pointer id, while its
// tracker stays in trackers_ so that moves and the lift still reach handleEvent.
void HoldTapMoveGestureRecognizer::registerSecondTap(int pointer) {
  if (firstTap_) {
    if (firstTapUpTimer_ != 0) ctx_.timers.cancel(firstTapUpTimer_);
    firstTapUpTimer_ = 0;
    firstTap_->stopTracking();
    firstTap_.reset();
  }
  // A finger that stays within the slop for this long starts the drag without moving.
  if (secondTapDownTimer_ == 0) secondTapDownTimer_ = ctx_.timers.singleShot(kGestureDoubleTapTimeoutMs, [this] {
    secondTapDownTimer_ = 0;
    resolveDrag();
  });
  ctx_.arena.hold(pointer);
  secondTap_ = pointer;
}

// Reached from the hold timer or from the first move past the slop, whichever comes first.
// Cancelling the timer keeps it from starting the drag a second time.
void HoldTapMoveGestureRecognizer::resolveDrag() {
  if (secondTapDownTimer_ != 0) ctx_.timers.cancel(secondTapDownTimer_);
  secondTapDownTimer_ = 0;
  if (firstTap_) firstTap_->resolve(TouchGestureDisposition::accepted);
  if (secondTap_) {
    auto it = trackers_.find(*secondTap_);
    if (it != trackers_.end()) it->second->resolve(TouchGestureDisposition::accepted);
  }
  started_ = true;
  if (onHoldDragStart) {
    GestureDetails d;
    d.kind = lastDown_.kind;
    onHoldDragStart(d);
  }
}

// Losing one pointer gives up the whole gesture, through the reset at the end. The tracker leaves
// the map before it is resolved, because a rejection is reported back through rejectGesture, which
// must then find nothing and stop the recursion.
void HoldTapMoveGestureRecognizer::reject(int pointer) {
  started_ = false;
  auto it = trackers_.find(pointer);
  if (it != trackers_.end()) {
    std::unique_ptr<GestureTapTracker> tracker = std::move(it->second);
    trackers_.erase(it);
    if (secondTap_ && *secondTap_ == pointer) secondTap_.reset();
    tracker->stopTracking();
    tracker->resolve(TouchGestureDisposition::rejected);
  }
  reset();
}

// Trackers are moved into locals before they are resolved, for the same reason as in reject: calls
// coming back find the state already empty. The first tap's arena was held in registerFirstTap and
// has to be released here, or its sweep would stay pending.
void HoldTapMoveGestureRecognizer::reset() {
  started_ = false;
  stopTimers();
  if (firstTap_) {
    std::unique_ptr<GestureTapTracker> first = std::move(firstTap_);
    first->stopTracking();
    first->resolve(TouchGestureDisposition::rejected);
    ctx_.arena.release(first->pointer());
  }
  secondTap_.reset();
  std::map<int, std::unique_ptr<GestureTapTracker>> trackers = std::move(trackers_);
  // A moved-from map is valid but not guaranteed to be empty.
  trackers_.clear();
  for (auto& [pointer, tracker] : trackers) {
    tracker->stopTracking();
    tracker->resolve(TouchGestureDisposition::rejected);
  }
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  // The first tap is checked separately because its tracker is no longer in trackers_.
  if (trackers_.count(pointer) != 0 || (firstTap_ && firstTap_->pointer() == pointer)) reject(pointer);
}

void HoldTapMoveGestureRecognizer::stopTimers() {
  if (firstTapUpTimer_ != 0) ctx_.timers.cancel(firstTapUpTimer_);
  if (secondTapDownTimer_ != 0) ctx_.timers.cancel(secondTapDownTimer_);
  firstTapUpTimer_ = secondTapDownTimer_ = 0;
}

// ---- two-finger tap

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() {
  if (timer_ != 0) ctx_.timers.cancel(timer_);
}

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  return down.buttons == kGesturePrimaryButton && (onDoubleFinerTapDown || onDoubleFinerTap);
}

// The first finger opens one time window, which later fingers do not extend. Each further down
// within it is reported at once, so three fingers give two onDoubleFinerTapDown calls, before it
// is known whether a tap will come of them.
void DoubleFinerTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  ZLOG_DEBUG(kTouchGesturesLog, "addAllowedPointer");
  if (!started_) {
    started_ = true;
    firstDown_ = down;
    if (timer_ == 0) timer_ = ctx_.timers.singleShot(kGestureDoubleTapTimeoutMs, [this] {
      timer_ = 0;
      timeoutCheck();
    });
  } else if (onDoubleFinerTapDown) {
    onDoubleFinerTapDown(gestureDetailsOf(down));
  }
  trackers_.erase(down.pointer);
  auto tracker = std::make_unique<GestureTapTracker>(ctx_, down, this);
  tracker->startTracking(PointerRouter::Handler{this, [](void* self, const GesturePointerEvent& e) {
    static_cast<DoubleFinerTapGestureRecognizer*>(self)->handleEvent(e);
  }});
  trackers_[down.pointer] = std::move(tracker);
  // Without the hold, a finger lifted early would have its arena swept before the window closes.
  ctx_.arena.hold(down.pointer);
}

void DoubleFinerTapGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  auto it = trackers_.find(event.pointer);
  if (it == trackers_.end()) return;
  if (event.phase == TouchGesturePhase::up) {
    ZLOG_DEBUG(kTouchGesturesLog, "double finger tap: pointer {} up", event.pointer);
    // A lift is only noted; the verdict waits for timeoutCheck, since another finger may still
    // join. A finger that moved too far has lost its tracker, so its lift is not counted: of two
    // fingers with one moved, lifted_ ends up holding one.
    lifted_.insert(event.pointer);
  } else if (event.phase == TouchGesturePhase::move) {
    if (!it->second->isWithinGlobalTolerance(event, kGestureTouchSlop)) reject(event.pointer);
  } else if (event.phase == TouchGesturePhase::cancel) {
    reject(event.pointer);
  }
}

// Runs when the window opened by the first down closes. One lifted finger, or three, gives no tap.
void DoubleFinerTapGestureRecognizer::timeoutCheck() {
  started_ = false;
  if (lifted_.size() == 2)
    resolveTap();
  else
    reset();
  lifted_.clear();
}

// Ids are copied and looked up again because resolving a tracker may remove entries. The closing
// reset passes the remaining trackers through reject, which releases the holds.
void DoubleFinerTapGestureRecognizer::resolveTap() {
  if (onDoubleFinerTap) {
    GestureDetails d;
    d.kind = firstDown_.kind;
    onDoubleFinerTap(d);
  }
  std::vector<int> pointers;
  for (const auto& [pointer, tracker] : trackers_) pointers.push_back(pointer);
  for (int pointer : pointers) {
    auto it = trackers_.find(pointer);
    if (it != trackers_.end()) it->second->resolve(TouchGestureDisposition::accepted);
  }
  reset();
}

void DoubleFinerTapGestureRecognizer::reset() {
  if (timer_ != 0) ctx_.timers.cancel(timer_);
  timer_ = 0;
  started_ = false;
  lifted_.clear();
  // reject erases from trackers_, so the ids are collected before the loop.
  std::vector<int> pointers;
  for (const auto& [pointer, tracker] : trackers_) pointers.push_back(pointer);
  for (int pointer : pointers) reject(pointer);
}

// Taking the tracker out first makes a repeated call for the same pointer return early, also when
// it comes from within resolve.
void DoubleFinerTapGestureRecognizer::reject(int pointer) {
  auto it = trackers_.find(pointer);
  if (it == trackers_.end()) return;
  std::unique_ptr<GestureTapTracker> tracker = std::move(it->second);
  trackers_.erase(it);
  tracker->resolve(TouchGestureDisposition::rejected);
  tracker->stopTracking();
  // Our hold must not keep a lifted pointer's arena waiting.
  ctx_.arena.release(pointer);
}

// ---- one, two and three fingers

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureContext& ctx) : ScaleGestureRecognizer(ctx) {
  ZLOG_DEBUG(kTouchGesturesLog, "CustomTouchGestureRecognizer init");
  // No start callback is hooked up here, because onScaleUpdate works out the starts itself from
  // the finger count and state_.
  onUpdate = [this](const GestureDetails& d) { onScaleUpdate(d); };
  onEnd = [this](const GestureDetails& d) { onScaleEnd(d); };
}

// A pending timer holds a pointer to this object and must not outlive it.
CustomTouchGestureRecognizer::~CustomTouchGestureRecognizer() { cancelDebounce(); }

// Each update cancels the pending debounce, so a delayed start happens only once moves pause.
// Until then state_ is unchanged and the update goes to the previous gesture: after a scale, the
// moves of one remaining finger still arrive as scale updates.
void CustomTouchGestureRecognizer::onScaleUpdate(const GestureDetails& details) {
  cancelDebounce();
  if (details.pointerCount == 1 && state_ != GestureState::oneFingerPan) {
    oneFingerStartDebounce(details);
  } else if (details.pointerCount == 2 && state_ != GestureState::twoFingerScale) {
    twoFingerStartDebounce(details);
  } else if (details.pointerCount == 3 && state_ != GestureState::threeFingerVerticalDrag) {
    // Three fingers take over from any other state at once, with no debounce and no start
    // callback.
    state_ = GestureState::threeFingerVerticalDrag;
    ZLOG_DEBUG(kTouchGesturesLog, "start threeFingerScale");
  }
  auto drag = [&details] {
    GestureDetails d;
    d.delta = details.delta;
    d.globalPosition = details.globalPosition;
    d.localPosition = details.localPosition;
    return d;
  };
  // A start made above has already changed state_, so the update that caused it is also delivered
  // as the first update of the new gesture.
  switch (state_) {
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(drag());
      break;
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(details);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(drag());
      break;
    case GestureState::none:
      break;
  }
}

void CustomTouchGestureRecognizer::startOneFingerPan(const GestureDetails& details) {
  state_ = GestureState::oneFingerPan;
  if (onOneFingerPanStart) {
    GestureDetails start;
    start.globalPosition = details.globalPosition;
    start.localPosition = details.localPosition;
    onOneFingerPanStart(start);
  }
}

void CustomTouchGestureRecognizer::startTwoFingerScale(const GestureDetails& details) {
  state_ = GestureState::twoFingerScale;
  if (onTwoFingerScaleStart) {
    GestureDetails start;
    start.globalPosition = details.globalPosition;
    start.localPosition = details.localPosition;
    start.pointerCount = details.pointerCount;
    onTwoFingerScaleStart(start);
  }
}

// Starts at once from none, but waits when another gesture was under way, as when a finger lifts
// out of a scale. The lambda copies the details, since the reference is no longer valid when the
// timer fires.
void CustomTouchGestureRecognizer::oneFingerStartDebounce(const GestureDetails& details) {
  if (state_ != GestureState::none) {
    startDebounce([this, details] {
      startOneFingerPan(details);
      ZLOG_DEBUG(kTouchGesturesLog, "debounce start oneFingerPan");
    });
    return;
  }
  startOneFingerPan(details);
  ZLOG_DEBUG(kTouchGesturesLog, "start oneFingerPan");
}

// Only the step down from three fingers waits. From one finger to two, the scale starts at once.
void CustomTouchGestureRecognizer::twoFingerStartDebounce(const GestureDetails& details) {
  if (state_ == GestureState::threeFingerVerticalDrag) {
    startDebounce([this, details] {
      startTwoFingerScale(details);
      ZLOG_DEBUG(kTouchGesturesLog, "debounce start twoFingerScale");
    });
    return;
  }
  startTwoFingerScale(details);
  ZLOG_DEBUG(kTouchGesturesLog, "start twoFingerScale");
}

// Reports the end but leaves state_ as it was, so fingers still down are judged against the
// gesture just ended.
void CustomTouchGestureRecognizer::onScaleEnd(const GestureDetails& details) {
  ZLOG_DEBUG(kTouchGesturesLog, "scale end, pointers {}", details.pointerCount);
  cancelDebounce();
  switch (state_) {
    case GestureState::twoFingerScale:
      ZLOG_DEBUG(kTouchGesturesLog, "TwoFingerState.scale onEnd");
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(details);
      break;
    case GestureState::oneFingerPan: {
      ZLOG_DEBUG(kTouchGesturesLog, "OneFingerState.pan onEnd");
      GestureDetails end;
      end.velocity = details.velocity;
      if (onOneFingerPanEnd) onOneFingerPanEnd(end);
      break;
    }
    case GestureState::threeFingerVerticalDrag:
      ZLOG_DEBUG(kTouchGesturesLog, "ThreeFingerState.vertical onEnd");
      break;
    case GestureState::none:
      break;
  }
  // The state is cleared after a quiet pause. An update before that cancels this timer, and any
  // start it calls for is debounced by the rules above.
  startDebounce([this] { state_ = GestureState::none; });
}

void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  ScaleGestureRecognizer::rejectGesture(pointer);
  // A debounced start must not begin a gesture that was lost.
  cancelDebounce();
  // Only the pan has a cancel callback. It runs before state_ is cleared, because the state tells
  // whether a pan was active.
  if (state_ == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  state_ = GestureState::none;
}

// Ends without reporting an end or a cancel from here.
void CustomTouchGestureRecognizer::dispose() {
  cancelDebounce();
  ScaleGestureRecognizer::dispose();
  state_ = GestureState::none;
}

// One timer serves both delayed starts and the clearing of the state, so a new request replaces
// the old one. The id is zeroed before fn runs, so a later cancel does not act on a timer that has
// already fired.
void CustomTouchGestureRecognizer::startDebounce(std::function<void()> fn) {
  cancelDebounce();
  debounce_ = ctx_.timers.singleShot(200, [this, fn = std::move(fn)] {
    debounce_ = 0;
    fn();
  });
}

void CustomTouchGestureRecognizer::cancelDebounce() {
  if (debounce_ != 0) ctx_.timers.cancel(debounce_);
  debounce_ = 0;
}

}  // namespace ui
