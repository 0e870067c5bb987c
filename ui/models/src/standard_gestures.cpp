/*
 * Recognizes taps, long presses, double taps and pan or scale gestures from pointer events.
 * Recognizers compete for a pointer in the gesture arena: each one claims or gives up by
 * resolving, and learns the outcome through acceptGesture or rejectGesture. Resolving can call
 * back into the same recognizer, so the double tap code takes trackers out of its members before
 * it resolves them. Tap and long press follow one primary pointer, double tap keeps one tracker
 * per pointer, and scale combines all tracked pointers into a focal point and a span.
 */
#include "ui/models/standard_gestures.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ui {

using GestureDisposition = GestureArenaManager::Disposition;
using GesturePhase = GesturePointerEvent::Phase;

GestureDetails gestureDetailsOf(const GesturePointerEvent& event) {
  GestureDetails d;
  d.globalPosition = event.position;
  d.localPosition = event.localPosition;
  d.delta = event.delta;
  d.kind = event.kind;
  return d;
}

// ---- tracker

GestureTapTracker::GestureTapTracker(GestureContext& ctx, const GesturePointerEvent& down,
                                     GestureArenaMember* member)
    : ctx_(ctx), down_(down), member_(member), downMs_(ctx.clock.monotonicMs()) {
  // Entering the arena and listening for events are separate: the route is added only by
  // startTracking.
  ctx_.arena.add(down.pointer, member);
}

// Drops the route but does not resolve the arena entry; whoever discards a tracker has to resolve
// it first if the arena should know.
GestureTapTracker::~GestureTapTracker() { stopTracking(); }

void GestureTapTracker::resolve(GestureDisposition disposition) { ctx_.arena.resolve(pointer(), member_, disposition); }

void GestureTapTracker::startTracking(PointerRouter::Handler handler) {
  ctx_.router.addRoute(pointer(), member_, handler);
  routed_ = true;
}

// May be called repeatedly. The recognizer stops a tracker explicitly and the destructor does so
// again, and routed_ makes the second call do nothing.
void GestureTapTracker::stopTracking() {
  if (!routed_) return;
  routed_ = false;
  ctx_.router.removeRoute(pointer(), member_);
}

// Measures from the down position, not from the previous event, so slow drift adds up until it
// passes the tolerance.
bool GestureTapTracker::isWithinGlobalTolerance(const GesturePointerEvent& event, double tolerance) const {
  return gestureDistance(event.position, down_.position) <= tolerance;
}

// Counts from the moment the tracker was built, which is the first tap's down and not its up.
bool GestureTapTracker::hasElapsedMinTime() const {
  return ctx_.clock.monotonicMs() - downMs_ >= kGestureDoubleTapMinTimeMs;
}

// ---- tap

bool TapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  return down.buttons == kGesturePrimaryButton && (onTapDown || onTapUp || onTap);
}

void TapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  // Only a down that arrives in the ready state is remembered, so a second finger cannot replace
  // the one the tap began with.
  if (state() == State::ready) down_ = down;
  if (down_) PrimaryPointerGestureRecognizer::addAllowedPointer(down);
}

void TapGestureRecognizer::handlePrimaryPointer(const GesturePointerEvent& event) {
  if (event.phase == GesturePhase::up) {
    // The up may come before or after the arena is won. It is kept here, and checkUp fires only
    // when both have happened.
    up_ = event;
    checkUp();
  } else if (event.phase == GesturePhase::cancel) {
    resolve(GestureDisposition::rejected);
    reset();
  } else if (event.phase == GesturePhase::move && down_ && event.buttons != down_->buttons) {
    // A change of buttons during the press means it is no longer the tap that began, so it is
    // given up at once.
    resolve(GestureDisposition::rejected);
    if (primaryPointer_) stopTrackingPointer(*primaryPointer_);
  }
}

void TapGestureRecognizer::acceptGesture(int pointer) {
  PrimaryPointerGestureRecognizer::acceptGesture(pointer);
  if (primaryPointer_ && pointer == *primaryPointer_) {
    // The order keeps onTapDown ahead of onTapUp even when the finger was lifted before the arena
    // was decided.
    checkDown();
    wonArena_ = true;
    checkUp();
  }
}

void TapGestureRecognizer::rejectGesture(int pointer) {
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
  if (primaryPointer_ && pointer == *primaryPointer_) reset();
}

void TapGestureRecognizer::dispose() {
  PrimaryPointerGestureRecognizer::dispose();
  reset();
}

void TapGestureRecognizer::checkDown() {
  if (sentTapDown_ || !down_) return;
  sentTapDown_ = true;
  if (onTapDown) onTapDown(gestureDetailsOf(*down_));
}

void TapGestureRecognizer::checkUp() {
  if (!wonArena_ || !up_) return;
  // Copied before reset, which clears up_. The callbacks then run with the tap state already
  // cleared, so they cannot fire twice for one up.
  GestureDetails up = gestureDetailsOf(*up_);
  reset();
  if (onTapUp) onTapUp(up);
  if (onTap) onTap();
}

void TapGestureRecognizer::reset() {
  sentTapDown_ = false;
  wonArena_ = false;
  up_.reset();
  down_.reset();
}

// ---- long press

bool LongPressGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  return down.buttons == kGesturePrimaryButton;
}

// Reached when the pointer has been held for the deadline. The long press claims the arena itself
// here, and longPressAccepted_ from then on decides whether moves and the up are reported.
void LongPressGestureRecognizer::didExceedDeadline() {
  resolve(GestureDisposition::accepted);
  longPressAccepted_ = true;
  if (primaryPointer_) PrimaryPointerGestureRecognizer::acceptGesture(*primaryPointer_);
  if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::handlePrimaryPointer(const GesturePointerEvent& event) {
  switch (event.phase) {
    case GesturePhase::down:
      // The button change branch below leaves the flag as it was, so every new press has to start
      // by clearing it.
      longPressAccepted_ = false;
      if (onLongPressDown) onLongPressDown(gestureDetailsOf(event));
      break;
    case GesturePhase::move:
      if (event.buttons != initialEvent_.buttons) {
        resolve(GestureDisposition::rejected);
        stopTrackingPointer(event.pointer);
      } else if (longPressAccepted_ && onLongPressMoveUpdate) {
        onLongPressMoveUpdate(gestureDetailsOf(event));
      }
      break;
    case GesturePhase::up:
      if (longPressAccepted_) {
        longPressAccepted_ = false;
        if (onLongPressUp) onLongPressUp();
      } else {
        // Lifted before the deadline: this was no long press, so the pointer is left to the other
        // recognizers.
        resolve(GestureDisposition::rejected);
      }
      break;
    case GesturePhase::cancel:
      // A cancelled press ends without onLongPressUp, even when the long press had already been
      // reported.
      longPressAccepted_ = false;
      resolve(GestureDisposition::rejected);
      break;
  }
}

void LongPressGestureRecognizer::dispose() {
  PrimaryPointerGestureRecognizer::dispose();
  longPressAccepted_ = false;
}

// ---- double tap

DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() { stopTimer(); }

bool DoubleTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  // The button and callback checks apply only to a first tap. Once one is pending,
  // addAllowedPointer judges the second down, because a wrong button there must restart the
  // sequence and not just be ignored.
  if (!firstTap_ && (down.buttons != kGesturePrimaryButton || !(onDoubleTapDown || onDoubleTap))) return false;
  return true;
}

void DoubleTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  if (firstTap_) {
    // A down too far from the first tap is not tracked at all; the first tap stays pending and its
    // timeout keeps running.
    if (!firstTap_->isWithinGlobalTolerance(down, kGestureDoubleTapSlop)) return;
    // Too quick or with another button, the down cannot complete the pair. The old first tap is
    // rejected and this down becomes a candidate for a new first tap.
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) {
      reset();
      trackTap(down);
      return;
    }
    if (onDoubleTapDown) onDoubleTapDown(gestureDetailsOf(down));
  }
  trackTap(down);
}

void DoubleTapGestureRecognizer::trackTap(const GesturePointerEvent& down) {
  // While a finger is down the timeout must not fire, or it would discard the first tap in the
  // middle of the second.
  stopTimer();
  // The old tracker must go before the new one adds its route: both use the same pointer and
  // member, so a later destructor would remove the new route.
  trackers_.erase(down.pointer);
  auto tracker = std::make_unique<GestureTapTracker>(ctx_, down, this);
  tracker->startTracking(PointerRouter::Handler{this, [](void* self, const GesturePointerEvent& e) {
    static_cast<DoubleTapGestureRecognizer*>(self)->handleEvent(e);
  }});
  trackers_[down.pointer] = std::move(tracker);
}

void DoubleTapGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  auto it = trackers_.find(event.pointer);
  if (it == trackers_.end()) return;
  if (event.phase == GesturePhase::up) {
    // Taken out of the map first, so that a rejectGesture raised by resolving no longer finds this
    // tracker and cannot reject it again.
    std::unique_ptr<GestureTapTracker> tracker = std::move(it->second);
    trackers_.erase(it);
    if (!firstTap_)
      registerFirstTap(std::move(tracker));
    else
      registerSecondTap(std::move(tracker));
  } else if (event.phase == GesturePhase::move) {
    // Moving beyond the touch slop makes it a drag, which cannot be part of a double tap.
    if (!it->second->isWithinGlobalTolerance(event, kGestureTouchSlop)) {
      std::unique_ptr<GestureTapTracker> tracker = std::move(it->second);
      trackers_.erase(it);
      reject(std::move(tracker));
    }
  } else if (event.phase == GesturePhase::cancel) {
    std::unique_ptr<GestureTapTracker> tracker = std::move(it->second);
    trackers_.erase(it);
    reject(std::move(tracker));
  }
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
  auto it = trackers_.find(pointer);
  if (it != trackers_.end()) {
    std::unique_ptr<GestureTapTracker> tracker = std::move(it->second);
    trackers_.erase(it);
    reject(std::move(tracker));
  } else if (firstTap_ && firstTap_->pointer() == pointer) {
    reset();  // rejects the first tap and releases its arena
  }
}

void DoubleTapGestureRecognizer::reject(std::unique_ptr<GestureTapTracker> tracker) {
  tracker->stopTracking();
  tracker->resolve(GestureDisposition::rejected);
  // A failed second tap takes the pending first tap with it, unless another finger is still being
  // tracked and could complete the pair.
  if (firstTap_ && trackers_.empty()) reset();
}

void DoubleTapGestureRecognizer::reset() {
  stopTimer();
  if (firstTap_) {
    // Emptied before resolving, for a rejectGesture with this pointer would otherwise see
    // firstTap_ and enter reset again.
    std::unique_ptr<GestureTapTracker> first = std::move(firstTap_);
    const int pointer = first->pointer();
    first->stopTracking();
    first->resolve(GestureDisposition::rejected);
    // Matches the hold taken in registerFirstTap; without it the arena of the first pointer would
    // stay held.
    ctx_.arena.release(pointer);
  }
  clearTrackers();
}

void DoubleTapGestureRecognizer::registerFirstTap(std::unique_ptr<GestureTapTracker> tracker) {
  if (timer_ == 0) timer_ = ctx_.timers.singleShot(kGestureDoubleTapTimeoutMs, [this] {
    // Zeroed first, so that stopTimer inside reset does not cancel a timer that has already fired.
    timer_ = 0;
    reset();
  });
  // Keeps the first pointer's arena open after the finger is up, so that a single tap recognizer
  // does not win while a second tap may still come.
  ctx_.arena.hold(tracker->pointer());
  tracker->stopTracking();
  // Other fingers are dropped while firstTap_ is still empty, so rejecting them cannot reset the
  // tap being registered.
  clearTrackers();
  firstTap_ = std::move(tracker);
}

void DoubleTapGestureRecognizer::registerSecondTap(std::unique_ptr<GestureTapTracker> tracker) {
  std::unique_ptr<GestureTapTracker> first = std::move(firstTap_);
  // Both pointers have their own arena entries, so both must be claimed. The hold is released only
  // after the first is accepted.
  first->resolve(GestureDisposition::accepted);
  tracker->resolve(GestureDisposition::accepted);
  tracker->stopTracking();
  ctx_.arena.release(first->pointer());
  first.reset();
  tracker.reset();
  // firstTap_ is empty by now, so this only stops the timer and rejects leftover trackers. The
  // callback comes last and finds the recognizer ready for a new sequence.
  reset();
  if (onDoubleTap) onDoubleTap();
}

void DoubleTapGestureRecognizer::clearTrackers() {
  // Iterates over a moved copy, because resolving may reach rejectGesture, which erases from
  // trackers_.
  std::map<int, std::unique_ptr<GestureTapTracker>> trackers = std::move(trackers_);
  trackers_.clear();
  for (auto& [pointer, tracker] : trackers) {
    tracker->stopTracking();
    tracker->resolve(GestureDisposition::rejected);
  }
}

void DoubleTapGestureRecognizer::stopTimer() {
  if (timer_ != 0) ctx_.timers.cancel(timer_);
  timer_ = 0;
}

// ---- scale

ScaleGestureRecognizer::Track& ScaleGestureRecognizer::trackOf(int pointer) {
  auto it = std::lower_bound(tracks_.begin(), tracks_.end(), pointer,
                             [](const std::pair<int, Track>& t, int p) { return t.first < p; });
  if (it == tracks_.end() || it->first != pointer) it = tracks_.insert(it, {pointer, Track{}});
  return it->second;
}

void ScaleGestureRecognizer::eraseTrack(int pointer) {
  auto it = std::lower_bound(tracks_.begin(), tracks_.end(), pointer,
                             [](const std::pair<int, Track>& t, int p) { return t.first < p; });
  if (it != tracks_.end() && it->first == pointer) tracks_.erase(it);
}

void ScaleGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  startTrackingPointer(down.pointer);
  // Only the first finger starts from a clean slate; later ones join the gesture that is under
  // way.
  if (state_ == ScaleState::ready) {
    state_ = ScaleState::possible;
    span_ = initialSpan_ = 0;
    tracks_.clear();
  }
}

void ScaleGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  bool configChanged = false;
  bool shouldStart = false;
  QPointF velocity;
  const int64_t now = ctx_.clock.monotonicMs();
  switch (event.phase) {
    case GesturePhase::move: {
      Track& t = trackOf(event.pointer);
      t.position = event.position;
      t.local = event.localPosition;
      t.lastDelta = event.delta;
      t.prevMoveMs = t.lastMoveMs;
      t.lastMoveMs = now;
      shouldStart = true;
      break;
    }
    case GesturePhase::down: {
      Track& t = trackOf(event.pointer);
      t.position = event.position;
      t.local = event.localPosition;
      // Both times start at the down, so a single move followed by a lift already has an interval
      // to compute a speed from.
      t.lastMoveMs = t.prevMoveMs = now;
      configChanged = true;
      shouldStart = true;
      break;
    }
    case GesturePhase::up:
    case GesturePhase::cancel: {
      auto it = std::find_if(tracks_.begin(), tracks_.end(),
                             [&event](const std::pair<int, Track>& t) { return t.first == event.pointer; });
      if (it != tracks_.end()) {
        const Track& t = it->second;
        const int64_t dt = t.lastMoveMs - t.prevMoveMs;
        // Lifted soon after its last move: that move's speed.
        if (dt > 0 && now - t.lastMoveMs <= 100) velocity = t.lastDelta * (1000.0 / static_cast<double>(dt));
        tracks_.erase(it);
      }
      configChanged = true;
      break;
    }
  }
  update();
  // A finger added or lifted during a running gesture ends it, and nothing more is reported for
  // that event. The next move starts a new gesture with fresh baselines.
  if (!configChanged || reconfigure(velocity)) advance(shouldStart);
  stopTrackingIfPointerNoLongerDown(event);
}

void ScaleGestureRecognizer::update() {
  lastFocal_ = focal_;
  QPointF sum;
  QPointF localSum;
  for (const auto& [p, t] : tracks_) {
    sum += t.position;
    localSum += t.local;
  }
  // With no fingers left the divisor is 1, which avoids a division by zero and puts the focal
  // point at the origin.
  const double n = tracks_.empty() ? 1.0 : static_cast<double>(tracks_.size());
  const QPointF focal = sum / n;
  double spread = 0;
  for (const auto& [p, t] : tracks_) spread += gestureDistance(focal, t.position);
  focal_ = focal;
  localFocal_ = localSum / n;
  // The span is the mean distance to the focal point: fingers at x = 0 and x = 10 have focal 5 and
  // span 5. A single finger has span 0.
  span_ = spread / n;
}

bool ScaleGestureRecognizer::reconfigure(const QPointF& velocity) {
  initialFocal_ = focal_;
  // Keeps the delta at zero for an update sent in the same event, so the focal jump caused by a
  // new finger is not reported as a pan.
  lastFocal_ = focal_;
  initialSpan_ = span_;
  if (state_ == ScaleState::started) {
    if (onEnd) {
      GestureDetails d;
      d.velocity = velocity;
      d.pointerCount = pointerCount();
      onEnd(d);
    }
    state_ = ScaleState::accepted;
    return false;
  }
  return true;
}

void ScaleGestureRecognizer::advance(bool shouldStartIfAccepted) {
  if (state_ == ScaleState::ready) state_ = ScaleState::possible;
  if (state_ == ScaleState::possible) {
    const double spanDelta = std::abs(span_ - initialSpan_);
    const double focalDelta = gestureDistance(focal_, initialFocal_);
    // Either enough spreading or enough travel claims the gesture. If acceptGesture runs inside
    // this call, the state is already started when the checks below are reached.
    if (spanDelta > kGestureScaleSlop || focalDelta > kGesturePanSlop) resolve(GestureDisposition::accepted);
  } else if (state_ == ScaleState::accepted || state_ == ScaleState::started) {
    resolve(GestureDisposition::accepted);
  }
  // The accepted state is set when a running gesture was ended by a finger change. Lifting another
  // finger passes false and leaves it there; a move or a down starts again.
  if (state_ == ScaleState::accepted && shouldStartIfAccepted) {
    state_ = ScaleState::started;
    dispatchStart();
  }
  if (state_ == ScaleState::started && onUpdate) {
    GestureDetails d;
    d.globalPosition = focal_;
    d.localPosition = localFocal_;
    d.delta = focal_ - lastFocal_;
    // Spreading two fingers from 10 to 20 apart takes the span from 5 to 10, a scale of 2. One
    // finger has no initial span and reports 1.
    d.scale = initialSpan_ > 0 ? span_ / initialSpan_ : 1.0;
    d.pointerCount = pointerCount();
    onUpdate(d);
  }
}

void ScaleGestureRecognizer::dispatchStart() {
  if (!onStart) return;
  GestureDetails d;
  d.globalPosition = focal_;
  d.localPosition = localFocal_;
  d.pointerCount = pointerCount();
  onStart(d);
}

void ScaleGestureRecognizer::acceptGesture(int pointer) {
  static_cast<void>(pointer);
  // Each finger can bring its own acceptance; only the first one finds the state possible, so
  // onStart runs once.
  if (state_ == ScaleState::possible) {
    state_ = ScaleState::started;
    dispatchStart();
  }
}

void ScaleGestureRecognizer::rejectGesture(int pointer) {
  // Losing one pointer removes only that finger, and the remaining ones carry on.
  eraseTrack(pointer);
  stopTrackingPointer(pointer);
}

void ScaleGestureRecognizer::didStopTrackingLastPointer(int pointer) {
  static_cast<void>(pointer);
  // The fingers left without passing a slop, so the claim is given up before the state returns to
  // ready.
  if (state_ == ScaleState::possible) resolve(GestureDisposition::rejected);
  state_ = ScaleState::ready;
  tracks_.clear();
}

void ScaleGestureRecognizer::dispose() {
  OneSequenceGestureRecognizer::dispose();
  state_ = ScaleState::ready;
  tracks_.clear();
}

}  // namespace ui
