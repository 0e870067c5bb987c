/*
 * Declares three recognisers that report to callbacks their owner assigns. Two derive directly
 * from GestureRecognizer and own one GestureTapTracker per pointer in a map, beside timers; the
 * third builds on ScaleGestureRecognizer and adds a gesture state and a debounce timer. In all
 * three a timer id of 0 stands for no timer, and isIdle counts a recogniser as busy while a timer
 * id is set, even with no pointer tracked.
 */
#pragma once
// The remote view's own touch recognisers, competing in the gesture arena
// with the standard ones:
// - HoldTapMoveGestureRecognizer: a tap, then a second touch held (300 ms)
//   or dragged (beyond 18) near it: double-tap-and-drag;
// - DoubleFinerTapGestureRecognizer: two fingers that touch and lift within
//   300 ms of the first one's down;
// - CustomTouchGestureRecognizer: one continuous touch gesture split into a
//   one-finger pan, a two-finger scale or a three-finger vertical drag,
//   with a 200 ms debounce when the number of fingers changes.

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "ui/models/gesture_arena.hpp"
#include "ui/models/standard_gestures.hpp"

namespace ui {

class HoldTapMoveGestureRecognizer final : public GestureRecognizer {
 public:
  explicit HoldTapMoveGestureRecognizer(GestureContext& ctx) : GestureRecognizer(ctx) {}
  ~HoldTapMoveGestureRecognizer() override;

  GestureCallback onHoldDragStart;
  GestureCallback onHoldDragUpdate;
  GestureCallback onHoldDragEnd;

  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  // Winning the arena for a pointer changes nothing here; the gesture advances through pointer
  // events and timers instead.
  void acceptGesture(int pointer) override { static_cast<void>(pointer); }
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }
  // firstTap_ is checked apart because it is owned outside trackers_: with the map empty and
  // firstTap_ set, the recogniser is still busy. secondTap_ needs no check, as its tracker keeps
  // the map non-empty.
  bool isIdle() const override {
    return trackers_.empty() && !firstTap_ && firstTapUpTimer_ == 0 && secondTapDownTimer_ == 0;
  }
  bool started() const { return started_; }

 private:
  void trackTap(const GesturePointerEvent& down);
  void handleEvent(const GesturePointerEvent& event);
  void registerFirstTap(int pointer);
  void registerSecondTap(int pointer);
  void resolveDrag();
  void reject(int pointer);
  void reset();
  void stopTimers();

  bool started_ = false;
  // Must return to 0 once the timer has fired or been stopped, or isIdle stays false.
  TimerId firstTapUpTimer_ = 0;
  TimerId secondTapDownTimer_ = 0;
  std::unique_ptr<GestureTapTracker> firstTap_;
  std::optional<int> secondTap_;  // its tracker stays in `trackers_`
  GesturePointerEvent lastDown_;
  // Keyed by pointer id and owning: erasing an entry destroys its tracker.
  std::map<int, std::unique_ptr<GestureTapTracker>> trackers_;
};

class DoubleFinerTapGestureRecognizer final : public GestureRecognizer {
 public:
  explicit DoubleFinerTapGestureRecognizer(GestureContext& ctx) : GestureRecognizer(ctx) {}
  ~DoubleFinerTapGestureRecognizer() override;

  GestureCallback onDoubleFinerTapDown;
  GestureCallback onDoubleFinerTap;

  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int pointer) override { static_cast<void>(pointer); }
  void rejectGesture(int pointer) override { reject(pointer); }
  void dispose() override { reset(); }
  // Neither started_ nor lifted_ is consulted. With trackers_ empty but timer_ at 7, say, the
  // result is still false.
  bool isIdle() const override { return trackers_.empty() && timer_ == 0; }

 private:
  void handleEvent(const GesturePointerEvent& event);
  void timeoutCheck();
  void resolveTap();
  void reset();
  void reject(int pointer);

  bool started_ = false;
  GesturePointerEvent firstDown_;
  TimerId timer_ = 0;
  // Being a set, it counts a pointer once even if its id is inserted twice.
  std::set<int> lifted_;
  std::map<int, std::unique_ptr<GestureTapTracker>> trackers_;
};

class CustomTouchGestureRecognizer final : public ScaleGestureRecognizer {
 public:
  enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };

  explicit CustomTouchGestureRecognizer(GestureContext& ctx);
  ~CustomTouchGestureRecognizer() override;

  GestureCallback onOneFingerPanStart;
  GestureCallback onOneFingerPanUpdate;
  GestureCallback onOneFingerPanEnd;
  // Only the one-finger pan has a cancel callback, and it carries no details.
  std::function<void()> onOneFingerPanCancel;
  GestureCallback onTwoFingerScaleStart;
  GestureCallback onTwoFingerScaleUpdate;
  GestureCallback onTwoFingerScaleEnd;
  // The three-finger drag has no start or end callback, so a listener sees updates alone.
  GestureCallback onThreeFingerVerticalDragUpdate;

  void rejectGesture(int pointer) override;
  void dispose() override;
  // The base class knows nothing of debounce_, so a delayed start still pending has to be counted
  // here.
  bool isIdle() const override { return ScaleGestureRecognizer::isIdle() && debounce_ == 0; }
  GestureState state() const { return state_; }

 private:
  void onScaleUpdate(const GestureDetails& details);
  void onScaleEnd(const GestureDetails& details);
  void oneFingerStartDebounce(const GestureDetails& details);
  void twoFingerStartDebounce(const GestureDetails& details);
  void startOneFingerPan(const GestureDetails& details);
  void startTwoFingerScale(const GestureDetails& details);
  void startDebounce(std::function<void()> fn);
  void cancelDebounce();

  GestureState state_ = GestureState::none;
  // One id serves every delayed start, so only one can be tracked; overwriting a pending id would
  // leave that timer impossible to cancel.
  TimerId debounce_ = 0;
};

}  // namespace ui
