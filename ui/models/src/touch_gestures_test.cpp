/*
 * Checks the gesture arena and the pointer router on their own, then six recognisers together
 * behind one dispatcher. A rig feeds in hand-made pointer events and moves a virtual clock, so
 * deadlines are hit to the millisecond without real waiting. Callbacks append to a log that is
 * compared with the expected lines, order included. The gesture tests finish by checking that no
 * arena, route, tracker or timer is left.
 */
#include "ui/models/touch_gestures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/models/gesture_arena.hpp"
#include "ui/models/standard_gestures.hpp"

namespace ui {
namespace {

using TouchRigPhase = GesturePointerEvent::Phase;

// An arena member that records what it was told.
struct ArenaProbe final : GestureArenaMember {
  std::string name;
  // Not owned. Probes share one list, so the order of calls across members can be checked too.
  std::vector<std::string>* out;
  ArenaProbe(std::string n, std::vector<std::string>* o) : name(std::move(n)), out(o) {}
  void acceptGesture(int pointer) override { out->push_back(name + " won " + std::to_string(pointer)); }
  void rejectGesture(int pointer) override { out->push_back(name + " lost " + std::to_string(pointer)); }
};

// Each step uses a new pointer id, hence an arena of its own, so one step's outcome cannot affect
// the next.
TEST(GestureArenaTest, ResolvesByDefaultSweepHoldAcceptAndReject) {
  std::vector<std::string> out;
  ArenaProbe a("a", &out), b("b", &out), c("c", &out);
  GestureArenaManager arena;

  // One member: it wins when the arena closes.
  arena.add(1, &a);
  arena.close(1);
  EXPECT_EQ(out, (std::vector<std::string>{"a won 1"}));
  EXPECT_TRUE(arena.empty());

  // Swept at the up: the first member wins.
  out.clear();
  arena.add(2, &a);
  arena.add(2, &b);
  arena.close(2);
  arena.sweep(2);
  EXPECT_EQ(out, (std::vector<std::string>{"a won 2", "b lost 2"}));

  // Held: the sweep waits for the release.
  out.clear();
  arena.add(3, &a);
  arena.add(3, &b);
  arena.close(3);
  arena.hold(3);
  arena.sweep(3);
  EXPECT_TRUE(out.empty());
  arena.release(3);
  EXPECT_EQ(out, (std::vector<std::string>{"a won 3", "b lost 3"}));

  // Accepting wins at once; an accept while open waits for the close.
  out.clear();
  arena.add(4, &a);
  arena.add(4, &b);
  arena.add(4, &c);
  arena.resolve(4, &b, GestureArenaManager::Disposition::accepted);
  EXPECT_TRUE(out.empty());
  arena.close(4);
  // Here the losers hear first and the winner last, whereas a sweep tells the winner first, as
  // with pointer 2 above.
  EXPECT_EQ(out, (std::vector<std::string>{"a lost 4", "c lost 4", "b won 4"}));

  // Rejection in a closed arena leaves one member, which wins.
  out.clear();
  arena.add(5, &a);
  arena.add(5, &b);
  arena.close(5);
  arena.resolve(5, &a, GestureArenaManager::Disposition::rejected);
  EXPECT_EQ(out, (std::vector<std::string>{"a lost 5", "b won 5"}));
  EXPECT_TRUE(arena.empty());
  // A member that is not in the arena cannot win it.
  arena.add(6, &a);
  arena.add(6, &b);
  arena.close(6);
  out.clear();
  // Pointer 6 still has two undecided members, so the arena manager is not expected to be empty at
  // the end of this test.
  arena.resolve(6, &c, GestureArenaManager::Disposition::accepted);
  EXPECT_TRUE(out.empty());
}

// A route owner whose handler writes a line and then runs what the test
// set for it (routes added or removed while the event is routed).
struct RouterProbe {
  std::string name;
  std::vector<std::string>* out;
  // May be left empty, in which case the handler only writes its line.
  std::function<void()> then;
  // Static because a handler is a plain function plus an owner pointer, which comes back as self.
  static void onEvent(void* self, const GesturePointerEvent& e) {
    auto* p = static_cast<RouterProbe*>(self);
    p->out->push_back(p->name + " " + std::to_string(e.pointer));
    if (p->then) p->then();
  }
  // A second function for the same owner, whose different output shows which of the two handlers
  // was called.
  static void onEventAgain(void* self, const GesturePointerEvent& e) {
    auto* p = static_cast<RouterProbe*>(self);
    p->out->push_back(p->name + " again " + std::to_string(e.pointer));
  }
  PointerRouter::Handler handler() { return {this, &RouterProbe::onEvent}; }
};

TEST(GestureArenaTest, RouterCallsRoutesInOrderAndHonoursChangesMadeWhileRouting) {
  std::vector<std::string> out;
  RouterProbe a{"a", &out, {}}, b{"b", &out, {}}, c{"c", &out, {}};
  PointerRouter router;
  GesturePointerEvent e;
  e.pointer = 1;

  // In the order added; another pointer's routes are not called; a second
  // route of the same owner replaces its handler in place.
  router.addRoute(1, &a, a.handler());
  router.addRoute(1, &b, b.handler());
  router.addRoute(2, &c, c.handler());
  router.addRoute(1, &a, PointerRouter::Handler{&a, &RouterProbe::onEventAgain});
  router.route(e);
  EXPECT_EQ(out, (std::vector<std::string>{"a again 1", "b 1"}));
  // Puts the plain handler back for the next step; the route keeps its place ahead of b.
  router.addRoute(1, &a, a.handler());

  // A handler removes its own route and the next one, and adds a route: the
  // removed one is not called, the added one only from the next event on.
  out.clear();
  // Pointer 1 has the routes a, b when the event arrives. While a runs, both are removed and c is
  // added, so this event writes only "a 1" and the next one only "c 1".
  a.then = [&] {
    router.removeRoute(1, &a);
    router.removeRoute(1, &b);
    router.addRoute(1, &c, c.handler());
  };
  router.route(e);
  EXPECT_EQ(out, (std::vector<std::string>{"a 1"}));
  out.clear();
  router.route(e);
  EXPECT_EQ(out, (std::vector<std::string>{"c 1"}));

  // A handler that empties its pointer's routes ends the routing there.
  out.clear();
  router.addRoute(1, &b, b.handler());
  // Pointer 1 now has the routes c, b. c removes both, so b is not called although it was still
  // registered when the event arrived.
  c.then = [&] {
    router.removeRoute(1, &c);
    router.removeRoute(1, &b);
  };
  router.route(e);
  EXPECT_EQ(out, (std::vector<std::string>{"c 1"}));
  EXPECT_FALSE(router.empty());  // pointer 2's route remains
  router.removeRoute(2, &c);
  EXPECT_TRUE(router.empty());
}

// The six recognisers of a touch region over one dispatcher, each callback
// writing a line.
struct TouchGestureRig {
  VirtualClock clock;
  // The same clock is passed for both arguments, so advance() moves timestamps and timers
  // together.
  GestureDispatcher dispatcher{clock, clock};
  TapGestureRecognizer tap{dispatcher.context()};
  DoubleTapGestureRecognizer doubleTap{dispatcher.context()};
  LongPressGestureRecognizer longPress{dispatcher.context()};
  HoldTapMoveGestureRecognizer holdTapMove{dispatcher.context()};
  DoubleFinerTapGestureRecognizer doubleFinerTap{dispatcher.context()};
  CustomTouchGestureRecognizer custom{dispatcher.context()};
  // Declared after the recognisers and thus destroyed before them, which is why the destructor
  // disposes them while the log still exists.
  std::vector<std::string> log;

  // With all set to false the callbacks are wired but nothing is registered, so a test can pick
  // its own subset with setRecognizers.
  explicit TouchGestureRig(bool all = true) {
    // The lambdas keep the bare pointer, so names must outlive them; string literals do.
    auto rec = [this](const char* name) { return [this, name](const GestureDetails&) { log.emplace_back(name); }; };
    auto rec0 = [this](const char* name) { return [this, name] { log.emplace_back(name); }; };
    tap.onTapDown = rec("tapDown");
    tap.onTapUp = rec("tapUp");
    doubleTap.onDoubleTapDown = rec("doubleTapDown");
    doubleTap.onDoubleTap = rec0("doubleTap");
    longPress.onLongPressDown = rec("longPressDown");
    longPress.onLongPress = rec0("longPress");
    longPress.onLongPressMoveUpdate = rec("longPressMove");
    longPress.onLongPressUp = rec0("longPressUp");
    holdTapMove.onHoldDragStart = rec("holdStart");
    holdTapMove.onHoldDragUpdate = rec("holdUpdate");
    holdTapMove.onHoldDragEnd = rec("holdEnd");
    doubleFinerTap.onDoubleFinerTapDown = rec("fingerDown");
    doubleFinerTap.onDoubleFinerTap = rec("twoFingerTap");
    custom.onOneFingerPanStart = rec("panStart");
    custom.onOneFingerPanUpdate = [this](const GestureDetails& d) {
      // Writes the horizontal step of this one update, cut to an integer, so tests can tell a step
      // from the total distance.
      log.push_back("pan " + std::to_string(static_cast<int>(d.delta.x())));
    };
    custom.onOneFingerPanEnd = rec("panEnd");
    custom.onOneFingerPanCancel = rec0("panCancel");
    custom.onTwoFingerScaleStart = rec("scaleStart");
    custom.onTwoFingerScaleUpdate = rec("scale");
    custom.onTwoFingerScaleEnd = rec("scaleEnd");
    custom.onThreeFingerVerticalDragUpdate = rec("three");
    if (all)
      dispatcher.setRecognizers({&tap, &doubleTap, &longPress, &holdTapMove, &doubleFinerTap, &custom});
  }
  // Names the six directly, whichever of them were registered. Some tests dispose recognisers
  // themselves, so dispose has to cope with a second call.
  ~TouchGestureRig() {
    for (GestureRecognizer* r : std::vector<GestureRecognizer*>{&tap, &doubleTap, &longPress, &holdTapMove,
                                                                &doubleFinerTap, &custom})
      r->dispose();
  }

  // Global and local positions are the same here. The buttons keep their default, which the
  // recognisers must accept as the primary button for these tests to work.
  void send(TouchRigPhase phase, int pointer, double x, double y) {
    GesturePointerEvent e;
    e.phase = phase;
    e.pointer = pointer;
    e.position = e.localPosition = QPointF(x, y);
    dispatcher.handleEvent(e);
  }
  void down(int p, double x, double y) { send(TouchRigPhase::down, p, x, y); }
  void move(int p, double x, double y) { send(TouchRigPhase::move, p, x, y); }
  void up(int p, double x, double y) { send(TouchRigPhase::up, p, x, y); }
  void tapAt(int p, double x, double y, int64_t holdMs = 20) {
    down(p, x, y);
    clock.advance(holdMs);
    up(p, x, y);
  }
  // Nothing left behind: arenas, routes, trackers and timers.
  void expectIdle() {
    EXPECT_TRUE(dispatcher.arena().empty());
    EXPECT_TRUE(dispatcher.router().empty());
    // Counts timers still waiting, so a test must first advance the clock past the longest
    // timeout.
    EXPECT_EQ(clock.pending(), 0u);
    EXPECT_TRUE(tap.isIdle() && doubleTap.isIdle() && longPress.isIdle() && holdTapMove.isIdle() &&
                doubleFinerTap.isIdle() && custom.isIdle());
  }
  using Lines = std::vector<std::string>;
};

TEST(TouchGesturesTest, StandardTapDoubleTapAndLongPress) {
  {
    SCOPED_TRACE("tap: down after the 100 ms deadline, up once the holds of the double-tap recognisers end");
    TouchGestureRig r;
    r.down(1, 50, 50);
    // Stopping at 99 ms and then adding 1 pins the deadline from both sides.
    r.clock.advance(99);
    EXPECT_EQ(r.log, TouchGestureRig::Lines{"longPressDown"});
    r.clock.advance(1);
    EXPECT_EQ(r.log, (TouchGestureRig::Lines{"longPressDown", "tapDown"}));
    r.up(1, 50, 50);
    // Well beyond the 300 ms for which the hold-drag and two-finger recognisers can hold the
    // arena; tapUp has to wait for them.
    r.clock.advance(1000);
    EXPECT_EQ(r.log, (TouchGestureRig::Lines{"longPressDown", "tapDown", "tapUp"}));
    r.expectIdle();
  }
  {
    SCOPED_TRACE("double tap wins over the hold-drag recogniser, which sees neither start nor end");
    TouchGestureRig r;
    r.tapAt(1, 50, 50);
    r.clock.advance(100);
    // This down comes 120 ms after the first down and 100 ms after the first lift: later than the
    // 40 ms minimum and inside the 300 ms limit.
    r.tapAt(2, 60, 55);
    r.clock.advance(1000);
    // fingerDown appears because the two-finger window, opened by the first down, is still running
    // at 120 ms. No twoFingerTap follows, as the double tap wins.
    EXPECT_EQ(r.log, (TouchGestureRig::Lines{"longPressDown", "doubleTapDown", "fingerDown", "longPressDown",
                                              "doubleTap"}));
    r.expectIdle();
  }
  {
    SCOPED_TRACE("second down within 40 ms of the first, or 300 ms late, or 100 away: no double tap");
    for (auto [gap, dx] : std::vector<std::pair<int64_t, double>>{{5, 0}, {320, 0}, {100, 101}}) {
      TouchGestureRig r;
      r.down(1, 50, 50);
      // A gap of 30 or less selects the quick case: 1 ms held plus 1 ms waited puts the second
      // down 2 ms after the first. The other rows hold for 10 ms and wait the full gap, giving 330
      // ms and 110 ms between the downs.
      r.clock.advance(gap > 30 ? 10 : 1);
      r.up(1, 50, 50);
      r.clock.advance(gap > 30 ? gap : 1);
      r.tapAt(2, 50 + dx, 50);
      r.clock.advance(1000);
      EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "doubleTap"), 0) << gap << " " << dx;
      r.expectIdle();
    }
  }
  {
    SCOPED_TRACE("long press at 500 ms, moves while held, release");
    TouchGestureRig r;
    r.down(1, 50, 50);
    // Passes two deadlines in one step, tapDown at 100 ms and longPress at 500 ms, which are
    // expected in that order.
    r.clock.advance(500);
    r.move(1, 55, 52);
    r.up(1, 55, 52);
    r.clock.advance(1000);
    EXPECT_EQ(r.log, (TouchGestureRig::Lines{"longPressDown", "tapDown", "longPress", "longPressMove",
                                              "longPressUp"}));
    r.expectIdle();
  }
}

TEST(TouchGesturesTest, HoldTapMoveHoldDragAndLimits) {
  struct HoldCase {
    const char* name;
    int64_t firstHoldMs;    // first tap down .. up
    int64_t gapMs;          // first up .. second down
    double secondDx;        // second down's distance from the first
    int64_t secondHoldMs;   // held still
    double moveDx;          // then moved by this much
    TouchGestureRig::Lines want;
  };
  // In the second row the second down comes 50 + 50 = 100 ms after the first, 10 away. After 10 ms
  // it moves 19, just past 18, so start and update arrive together. In the restart row the downs
  // are 10 + 10 = 20 ms apart, under 40, so the second touch counts as a new first one and its
  // long hold starts nothing.
  const std::vector<HoldCase> cases = {
      {"held 300 ms starts before any move", 50, 50, 10, 300, 0, {"holdStart", "holdEnd"}},
      {"a move beyond 18 starts at once with an update", 50, 50, 10, 10, 19,
       {"holdStart", "holdUpdate", "holdEnd"}},
      {"a move within 18 sends nothing", 50, 50, 10, 10, 18, {"holdEnd", "holdStart"}},
      {"second touch over 100 away is not followed", 50, 50, 101, 400, 30, {}},
      {"second touch within 40 ms of the first down restarts", 10, 10, 10, 400, 30, {}},
      {"no second touch within 300 ms: reset", 50, 301, 10, 400, 30, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recogniser under test is registered alone, so no competitor can take its pointers.
    TouchGestureRig r(false);
    r.dispatcher.setRecognizers({&r.holdTapMove});
    r.tapAt(1, 100, 100, c.firstHoldMs);
    r.clock.advance(c.gapMs);
    r.down(2, 100 + c.secondDx, 100);
    r.clock.advance(c.secondHoldMs);
    // A row with a distance of 0 sends no move event at all, so its start can only come from the
    // hold timer.
    if (c.moveDx != 0) r.move(2, 100 + c.secondDx + c.moveDx, 100);
    r.up(2, 100 + c.secondDx + c.moveDx, 100);
    r.clock.advance(1000);
    EXPECT_EQ(r.log, c.want);
    r.holdTapMove.dispose();
    r.clock.advance(1000);
    r.expectIdle();
  }
}

TEST(TouchGesturesTest, TwoFingerTapNeedsExactlyTwoStillFingersWithin300Ms) {
  struct FingerCase {
    const char* name;
    int fingers;
    double moveBy;
    int64_t liftAfterMs;
    // How many twoFingerTap lines the row expects.
    int taps;
  };
  // The fingers go down at the same moment, so a lift after 100 ms is inside the 300 ms window and
  // one after 310 ms is outside it. The moved finger goes 19, one more than the slop allows.
  const std::vector<FingerCase> cases = {
      {"two fingers", 2, 0, 100, 1},   {"one finger", 1, 0, 100, 0},  {"three fingers", 3, 0, 100, 0},
      {"a finger moved over 18", 2, 19, 100, 0}, {"lifted too late", 2, 0, 310, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TouchGestureRig r;
    for (int f = 1; f <= c.fingers; ++f) r.down(f, 100 + 50 * f, 100);
    // Finger 2 went down at x = 100 + 50 * 2 = 200, so a moveBy of 19 takes it to 219.
    if (c.moveBy != 0) r.move(2, 150 + 50 + c.moveBy, 100);
    r.clock.advance(c.liftAfterMs);
    for (int f = 1; f <= c.fingers; ++f) r.up(f, 100 + 50 * f + (f == 2 ? c.moveBy : 0), 100);
    r.clock.advance(1000);
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "twoFingerTap"), c.taps);
    // The first finger opens the window silently and each later one is reported, whether or not a
    // tap comes of it: three fingers give two lines.
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "fingerDown"), c.fingers - 1);
    r.expectIdle();
  }
}

TEST(TouchGesturesTest, CustomTouchDebouncesFingerChanges) {
  TouchGestureRig r;
  // Two fingers spread: scale starts and updates.
  r.down(1, 100, 100);
  r.down(2, 200, 100);
  r.clock.advance(10);
  r.move(1, 80, 100);
  r.move(2, 220, 100);
  EXPECT_EQ(r.log, (TouchGestureRig::Lines{"longPressDown", "fingerDown", "scaleStart", "scale"}));
  // One finger lifts: the scale ends, and one-finger moves stay two-finger
  // updates until they pause for 200 ms.
  r.log.clear();
  r.up(2, 220, 100);
  r.move(1, 90, 100);
  // Short of the 200 ms pause, so the next move cancels the pending pan start and the wait begins
  // again. That is why both moves are logged as scale.
  r.clock.advance(150);
  r.move(1, 100, 100);
  EXPECT_EQ(r.log, (TouchGestureRig::Lines{"scaleEnd", "scale", "scale"}));
  r.log.clear();
  // A full pause with no event at all: the pan starts from the timer, and "pan 10" follows only
  // with the next move, from 100 to 110.
  r.clock.advance(200);
  EXPECT_EQ(r.log, (TouchGestureRig::Lines{"panStart"}));
  r.move(1, 110, 100);
  EXPECT_EQ(r.log, (TouchGestureRig::Lines{"panStart", "pan 10"}));
  // One finger to two: the scale starts at once.
  r.log.clear();
  r.down(3, 300, 100);
  r.move(3, 320, 100);
  // There is no fingerDown here: 10 + 150 + 200 = 360 ms have passed since the first down, so the
  // old two-finger window has closed and pointer 3 opens a new one. The pan ends before the scale
  // starts.
  EXPECT_EQ(r.log, (TouchGestureRig::Lines{"longPressDown", "panEnd", "scaleStart", "scale"}));
  r.up(1, 110, 100);
  r.up(3, 320, 100);
  r.clock.advance(1000);
  r.expectIdle();
}

TEST(TouchGesturesTest, OneFingerPanStartsPastThePanSlopAndIsCancelledWhenTheArenaIsLost) {
  TouchGestureRig r(false);
  r.dispatcher.setRecognizers({&r.holdTapMove, &r.custom});
  r.down(1, 100, 100);
  // A distance of 30 is past the 18 of the tap slop but not yet past the larger pan slop, so
  // nothing starts.
  r.move(1, 130, 100);
  EXPECT_TRUE(r.log.empty());
  r.move(1, 140, 100);
  // The first update carries the last step, 140 - 130 = 10, and not the 40 travelled since the
  // down.
  EXPECT_EQ(r.log, (TouchGestureRig::Lines{"panStart", "pan 10"}));
  r.log.clear();
  // Another recogniser winning the pointer cancels the pan.
  r.custom.rejectGesture(1);
  EXPECT_EQ(r.log, (TouchGestureRig::Lines{"panCancel"}));
  EXPECT_EQ(r.custom.state(), CustomTouchGestureRecognizer::GestureState::none);
  // The finger is still on the screen, but its further moves must neither revive the pan nor
  // report a second cancel.
  r.move(1, 160, 100);
  r.up(1, 160, 100);
  r.clock.advance(1000);
  EXPECT_EQ(r.log, (TouchGestureRig::Lines{"panCancel"}));
  r.expectIdle();
}

TEST(TouchGesturesTest, BadStreamsAndDisposeMidGesture) {
  TouchGestureRig r;
  r.up(7, 10, 10);     // no down
  r.move(8, 10, 10);   // no down
  r.send(TouchRigPhase::cancel, 9, 0, 0);
  EXPECT_TRUE(r.log.empty());
  // A repeated down cancels the first stream; more than ten pointers are
  // dropped.
  r.down(1, 10, 10);
  r.down(1, 12, 12);
  // With pointer 1 already down, ids 2 to 10 fill the ten places, and 11 and 12 are the ones
  // dropped.
  for (int p = 2; p <= 12; ++p) r.down(p, 10.0 * p, 300);
  EXPECT_EQ(r.dispatcher.activePointers(), GestureDispatcher::kMaxPointers);
  r.send(TouchRigPhase::cancel, 3, 30, 300);
  // Also sends to pointer 3, just cancelled, and to 11 and 12, which were not admitted, so moves
  // and lifts without a live stream are covered again.
  for (int p = 1; p <= 12; ++p) r.move(p, 10.0 * p + 40, 340);
  for (int p = 1; p <= 12; ++p) r.up(p, 10.0 * p + 40, 340);
  r.clock.advance(1000);
  r.expectIdle();

  // Dispose in the middle of a gesture: nothing is called afterwards.
  r.down(1, 100, 100);
  r.down(2, 200, 100);
  r.move(2, 260, 100);
  // Cleared before the disposal, so a callback made by dispose itself, such as a pan or scale
  // ending, would fail the check as well.
  r.log.clear();
  for (GestureRecognizer* g : std::vector<GestureRecognizer*>{&r.tap, &r.doubleTap, &r.longPress, &r.holdTapMove,
                                                              &r.doubleFinerTap, &r.custom})
    g->dispose();
  r.move(2, 300, 100);
  // Gives any timer that survived the disposal the time to fire and show up in the log.
  r.clock.advance(1000);
  r.up(1, 100, 100);
  r.up(2, 300, 100);
  r.clock.advance(1000);
  EXPECT_TRUE(r.log.empty());
  r.expectIdle();
}

}  // namespace
}  // namespace ui
