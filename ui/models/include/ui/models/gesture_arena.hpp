#pragma once
// Our gesture layer: touch pointers, the arena in which recognisers compete
// for each pointer, the router that hands a pointer's events to the
// recognisers following it, and the base classes of the recognisers.
//
// One `GestureDispatcher` serves one gesture region. For each pointer, the
// down is offered to every recogniser (each that wants it joins the
// pointer's arena and routes its events), then routed, then the arena
// closes: a closed arena with one member resolves to it. At the up the event
// is routed, then the arena is swept unless a member holds it: the first
// member wins and the others are rejected. `accept` wins at once and rejects
// the rest; `reject` removes a member.
//
// Everything runs on the window's thread; timers come from the window's
// `Timers`. A recogniser must outlive no dispatcher it was added to, and is
// disposed before it goes.

#include <QPointF>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/models/input_events.hpp"

namespace ui {

// The distances and times the standard recognisers use (logical pixels,
// milliseconds).
inline constexpr double kGestureTouchSlop = 18;
inline constexpr double kGesturePanSlop = 36;
inline constexpr double kGestureScaleSlop = 18;
inline constexpr double kGestureDoubleTapSlop = 100;
inline constexpr int64_t kGesturePressTimeoutMs = 100;
inline constexpr int64_t kGestureDoubleTapTimeoutMs = 300;
inline constexpr int64_t kGestureDoubleTapMinTimeMs = 40;
inline constexpr int64_t kGestureLongPressTimeoutMs = 500;
inline constexpr int kGesturePrimaryButton = 1;

// One event of one pointer. `delta` is the move since the pointer's last
// event (the dispatcher fills it).
//
// The points come first, each on a 16-byte boundary of the record: events
// are copied in 16-byte pieces on their way through the dispatcher, and a
// point read right after such a copy is then served whole from the copy's
// store instead of waiting for two halves to reach the cache.
struct GesturePointerEvent {
  enum class Phase { down, move, up, cancel };
  QPointF position;       // global
  QPointF localPosition;  // in the region
  QPointF delta;
  Phase phase = Phase::down;
  int pointer = 0;
  int buttons = kGesturePrimaryButton;
  PointerKind kind = PointerKind::touch;
};

// What the recognisers hand their callbacks: tap, long-press and drag
// details use the positions (and `kind` where known), drag updates `delta`,
// drag ends `velocity`, scale details the focal point as position with
// `scale` and `pointerCount`.
struct GestureDetails {
  QPointF globalPosition;
  QPointF localPosition;
  QPointF delta;
  std::optional<PointerKind> kind;
  double scale = 1;
  int pointerCount = 0;
  QPointF velocity;  // logical pixels per second
};

class GestureArenaMember {
 public:
  virtual void acceptGesture(int pointer) = 0;
  virtual void rejectGesture(int pointer) = 0;

 protected:
  ~GestureArenaMember() = default;
};

// The arena of one pointer.
struct GestureArena {
  std::vector<GestureArenaMember*> members;
  bool isOpen = true;
  bool isHeld = false;
  bool hasPendingSweep = false;
  GestureArenaMember* eagerWinner = nullptr;
};

// The arenas of one region's pointers.
class GestureArenaManager {
 public:
  enum class Disposition { accepted, rejected };

  void add(int pointer, GestureArenaMember* member);
  void close(int pointer);
  void sweep(int pointer);
  void hold(int pointer);
  void release(int pointer);
  void resolve(int pointer, GestureArenaMember* member, Disposition disposition);

  bool empty() const { return arenas_.empty(); }
  std::size_t size() const { return arenas_.size(); }
  const GestureArena* arena(int pointer) const;

 private:
  void tryToResolve(int pointer);
  void resolveInFavorOf(int pointer, GestureArenaMember* winner);

  std::map<int, GestureArena> arenas_;
};

// Routes of each pointer's events to handlers, one per owner, called in
// the order they were added.
class PointerRouter {
 public:
  // A route's handler: a plain function and the object it runs on, held by
  // value and owning nothing (an owner removes its routes before it goes).
  // Routing an event is then one indirect call, with nothing allocated when
  // a route is added.
  struct Handler {
    void* object = nullptr;
    void (*call)(void* object, const GesturePointerEvent& event) = nullptr;
    void operator()(const GesturePointerEvent& event) const { call(object, event); }
  };
  void addRoute(int pointer, const void* owner, Handler handler);
  void removeRoute(int pointer, const void* owner);
  // Calls every route of the event's pointer present now and still present
  // when its turn comes.
  void route(const GesturePointerEvent& event);
  bool empty() const { return routes_.empty(); }

 private:
  struct Route {
    const void* owner;
    Handler handler;
  };
  struct PointerRoutes {
    int pointer;
    std::vector<Route> routes;  // in the order added
  };
  std::vector<PointerRoutes>::iterator find(int pointer);

  // A handful of pointers at most: a flat list.
  std::vector<PointerRoutes> routes_;
};

// What a recogniser reaches: the region's arena, router, timers and clock.
struct GestureContext {
  GestureArenaManager& arena;
  PointerRouter& router;
  Timers& timers;
  Clock& clock;
};

// The protocol every recogniser follows.
class GestureRecognizer : public GestureArenaMember {
 public:
  explicit GestureRecognizer(GestureContext& ctx) : ctx_(ctx) {}
  virtual ~GestureRecognizer() = default;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  // Offers a down: `addAllowedPointer` when allowed.
  void addPointer(const GesturePointerEvent& down);
  virtual bool isPointerAllowed(const GesturePointerEvent& down) const;
  virtual void addAllowedPointer(const GesturePointerEvent& down) = 0;
  // Releases every pointer, route and timer; no callback follows.
  virtual void dispose() = 0;
  // Whether the recogniser follows a pointer or runs a timer.
  virtual bool isIdle() const = 0;

 protected:
  GestureContext& ctx_;
};

// A recogniser that follows pointers one gesture at a time, with one arena
// entry per pointer.
class OneSequenceGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  ~OneSequenceGestureRecognizer() override;

  void dispose() override;
  bool isIdle() const override { return tracked_.empty(); }

 protected:
  virtual void handleEvent(const GesturePointerEvent& event) = 0;
  virtual void didStopTrackingLastPointer(int pointer) = 0;
  void startTrackingPointer(int pointer);
  void stopTrackingPointer(int pointer);
  void stopTrackingIfPointerNoLongerDown(const GesturePointerEvent& event);
  // Resolves every pointer this recogniser entered.
  void resolve(GestureArenaManager::Disposition disposition);
  void resolvePointer(int pointer, GestureArenaManager::Disposition disposition);
  const std::set<int>& trackedPointers() const { return tracked_; }

 private:
  // Forgets pointers whose arena was decided without this recogniser.
  void pruneEntered();

  std::set<int> tracked_;
  std::set<int> entered_;
};

// A recogniser of one primary pointer with a deadline and slop tolerances
// before and after it won.
class PrimaryPointerGestureRecognizer : public OneSequenceGestureRecognizer {
 public:
  enum class State { ready, possible, defunct };

  PrimaryPointerGestureRecognizer(GestureContext& ctx, std::optional<int64_t> deadlineMs,
                                  std::optional<double> preAcceptSlop, std::optional<double> postAcceptSlop)
      : OneSequenceGestureRecognizer(ctx),
        deadlineMs_(deadlineMs),
        preAcceptSlop_(preAcceptSlop),
        postAcceptSlop_(postAcceptSlop) {}
  ~PrimaryPointerGestureRecognizer() override;

  void addAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  void dispose() override;
  bool isIdle() const override { return OneSequenceGestureRecognizer::isIdle() && timer_ == 0; }
  State state() const { return state_; }

 protected:
  virtual void handlePrimaryPointer(const GesturePointerEvent& event) = 0;
  virtual void didExceedDeadline() {}
  void handleEvent(const GesturePointerEvent& event) override;
  void didStopTrackingLastPointer(int pointer) override;
  void stopTimer();

  std::optional<int> primaryPointer_;
  GesturePointerEvent initialEvent_;

 private:
  std::optional<int64_t> deadlineMs_;
  std::optional<double> preAcceptSlop_;
  std::optional<double> postAcceptSlop_;
  State state_ = State::ready;
  bool accepted_ = false;
  TimerId timer_ = 0;
};

// The raw gesture detector of one region: owns the arena and router, and
// dispatches each touch event to the recognisers given.
class GestureDispatcher {
 public:
  GestureDispatcher(Timers& timers, Clock& clock) : ctx_{arena_, router_, timers, clock} {}

  GestureContext& context() { return ctx_; }
  // The recognisers offered every down, in this order; not owned.
  void setRecognizers(std::vector<GestureRecognizer*> recognizers) { recognizers_ = std::move(recognizers); }
  // Bad streams (an up or move without a down, a repeated down, more than
  // ten pointers) are dropped or cancelled, never passed on.
  void handleEvent(GesturePointerEvent event);

  const GestureArenaManager& arena() const { return arena_; }
  const PointerRouter& router() const { return router_; }
  // Pointers down now.
  std::size_t activePointers() const { return down_.size(); }

  static constexpr std::size_t kMaxPointers = 10;

 private:
  GestureArenaManager arena_;
  PointerRouter router_;
  GestureContext ctx_;
  std::vector<GestureRecognizer*> recognizers_;
  // Pointer and its last global position; ten at most, so a flat list.
  std::vector<std::pair<int, QPointF>> down_;
};

// Distance between two points; inline, as the recognisers call it for every
// tracked pointer on every move.
inline double gestureDistance(const QPointF& a, const QPointF& b) {
  const double dx = a.x() - b.x();
  const double dy = a.y() - b.y();
  return std::sqrt(dx * dx + dy * dy);  // hypot's care for overflow is not needed at screen sizes
}

}  // namespace ui
