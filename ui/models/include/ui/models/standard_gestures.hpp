#pragma once
// The standard recognisers of our gesture layer: tap (press deadline
// 100 ms), double tap (second down within 300 ms and 100 of the first, at
// least 40 ms after it), long press (500 ms) and scale (claims after the
// focal point moved over 36 or the span changed over 18). Touch slop 18.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/models/gesture_arena.hpp"

namespace ui {

using GestureCallback = std::function<void(const GestureDetails&)>;

// One followed pointer of the tap-like recognisers: its down, its arena
// entry and the 40 ms minimum time.
class GestureTapTracker {
 public:
  GestureTapTracker(GestureContext& ctx, const GesturePointerEvent& down, GestureArenaMember* member);
  ~GestureTapTracker();
  GestureTapTracker(const GestureTapTracker&) = delete;
  GestureTapTracker& operator=(const GestureTapTracker&) = delete;

  int pointer() const { return down_.pointer; }
  const GesturePointerEvent& down() const { return down_; }
  void resolve(GestureArenaManager::Disposition disposition);
  void startTracking(PointerRouter::Handler handler);
  void stopTracking();
  bool isWithinGlobalTolerance(const GesturePointerEvent& event, double tolerance) const;
  bool hasElapsedMinTime() const;
  bool hasSameButton(const GesturePointerEvent& event) const { return event.buttons == down_.buttons; }

 private:
  GestureContext& ctx_;
  GesturePointerEvent down_;
  GestureArenaMember* member_;
  int64_t downMs_;
  bool routed_ = false;
};

GestureDetails gestureDetailsOf(const GesturePointerEvent& event);

class TapGestureRecognizer final : public PrimaryPointerGestureRecognizer {
 public:
  explicit TapGestureRecognizer(GestureContext& ctx)
      : PrimaryPointerGestureRecognizer(ctx, kGesturePressTimeoutMs, kGestureTouchSlop, kGestureTouchSlop) {}

  GestureCallback onTapDown;
  GestureCallback onTapUp;
  std::function<void()> onTap;

  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  void dispose() override;

 private:
  void handlePrimaryPointer(const GesturePointerEvent& event) override;
  void didExceedDeadline() override { checkDown(); }
  void checkDown();
  void checkUp();
  void reset();

  std::optional<GesturePointerEvent> down_;
  std::optional<GesturePointerEvent> up_;
  bool sentTapDown_ = false;
  bool wonArena_ = false;
};

class LongPressGestureRecognizer final : public PrimaryPointerGestureRecognizer {
 public:
  explicit LongPressGestureRecognizer(GestureContext& ctx)
      : PrimaryPointerGestureRecognizer(ctx, kGestureLongPressTimeoutMs, kGestureTouchSlop, std::nullopt) {}

  GestureCallback onLongPressDown;
  std::function<void()> onLongPress;
  GestureCallback onLongPressMoveUpdate;
  std::function<void()> onLongPressUp;

  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void acceptGesture(int pointer) override { static_cast<void>(pointer); }
  void dispose() override;

 private:
  void handlePrimaryPointer(const GesturePointerEvent& event) override;
  void didExceedDeadline() override;

  bool longPressAccepted_ = false;
};

class DoubleTapGestureRecognizer final : public GestureRecognizer {
 public:
  explicit DoubleTapGestureRecognizer(GestureContext& ctx) : GestureRecognizer(ctx) {}
  ~DoubleTapGestureRecognizer() override;

  GestureCallback onDoubleTapDown;
  std::function<void()> onDoubleTap;

  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int pointer) override { static_cast<void>(pointer); }
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }
  bool isIdle() const override { return trackers_.empty() && !firstTap_ && timer_ == 0; }

 private:
  void trackTap(const GesturePointerEvent& down);
  void handleEvent(const GesturePointerEvent& event);
  void reject(std::unique_ptr<GestureTapTracker> tracker);
  void reset();
  void registerFirstTap(std::unique_ptr<GestureTapTracker> tracker);
  void registerSecondTap(std::unique_ptr<GestureTapTracker> tracker);
  void clearTrackers();
  void stopTimer();

  std::map<int, std::unique_ptr<GestureTapTracker>> trackers_;
  std::unique_ptr<GestureTapTracker> firstTap_;
  TimerId timer_ = 0;
};

// Follows every pointer of one gesture; reports its focal point (the mean
// of the pointers), scale (span over the span at the last change of
// pointers) and pointer count. A change in the number of pointers ends a
// started gesture; the next move starts it again.
class ScaleGestureRecognizer : public OneSequenceGestureRecognizer {
 public:
  explicit ScaleGestureRecognizer(GestureContext& ctx) : OneSequenceGestureRecognizer(ctx) {}

  GestureCallback onStart;
  GestureCallback onUpdate;
  GestureCallback onEnd;

  void addAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  void dispose() override;

 protected:
  enum class ScaleState { ready, possible, accepted, started };
  void handleEvent(const GesturePointerEvent& event) override;
  void didStopTrackingLastPointer(int pointer) override;

 private:
  struct Track {
    QPointF position;
    QPointF local;
    QPointF lastDelta;
    int64_t lastMoveMs = 0;
    int64_t prevMoveMs = 0;
  };
  void update();
  bool reconfigure(const QPointF& velocity);
  void advance(bool shouldStartIfAccepted);
  void dispatchStart();
  int pointerCount() const { return static_cast<int>(tracks_.size()); }
  // The track of a pointer, made when it has none.
  Track& trackOf(int pointer);
  void eraseTrack(int pointer);

  ScaleState state_ = ScaleState::ready;
  // By pointer, in increasing order. A gesture has a handful of pointers,
  // and every move walks them all: a flat list, not a tree.
  std::vector<std::pair<int, Track>> tracks_;
  QPointF focal_;
  QPointF localFocal_;
  QPointF lastFocal_;
  QPointF initialFocal_;
  double span_ = 0;
  double initialSpan_ = 0;
};

}  // namespace ui
