// Relative mouse and touch input of a session, each against a baseline in
// the same run:
// - native delta: "onMouseDelta" from the host to the mouse message handed
//   to the bridge, against dumping the same ordered_json and one call of the
//   same recording bridge;
//   the accumulator of the emulation allocates nothing;
// - three-finger update: one touch move through the dispatcher, its arena
//   and six recognisers, against six empty handler calls; after the ups and
//   a second of virtual time nothing may remain.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/fake_bridge.hpp"
#include "bridge/fake_host_channel.hpp"
#include "counting_new.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/gesture_arena.hpp"
#include "ui/models/relative_mouse_model.hpp"
#include "ui/models/standard_gestures.hpp"
#include "ui/models/touch_gestures.hpp"

namespace {

// Both delta benchmarks share one application, built on the first call. QCoreApplication keeps
// references to argc and argv, so these are static too and outlive the call. The object is never
// deleted, so no Qt teardown runs during static destruction.
QCoreApplication& touchBenchApp() {
  static int argc = 1;
  static char name[] = "session_touch_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// The sink of both: the recording bridge of the tests, its answers settled
// on the next turn of the loop.
void Baseline_NativeDelta(benchmark::State& state) {
  touchBenchApp();
  ui::test::TestWindow w(bridge::DesktopType::remote);
  const bridge::SessionId id = bridge::SessionId::createV4();
  int dx = 0;
  for (auto _ : state) {
    ++dx;
    nlohmann::ordered_json m;
    m["type"] = "move_relative";
    // The masks keep the numbers small and varying: x runs through 0 to 63 and y through 0 to -31.
    // With dx at 40, x is "40" and y is "-8".
    m["x"] = std::to_string(dx & 63);
    m["y"] = std::to_string(-(dx & 31));
    w.fake->sessionSendMouse(id, QString::fromStdString(m.dump())).then([](bridge::Outcome<void>) {});
    // Settles the answer inside the timed iteration, so posted work does not pile up from one
    // iteration to the next.
    QCoreApplication::sendPostedEvents();
    // The bridge records each call, so the record is emptied every 1024 iterations to bound its
    // memory.
    if ((dx & 1023) == 0) w.fake->clearCalls();
  }
}
BENCHMARK(Baseline_NativeDelta);

void Ours_NativeDelta(benchmark::State& state) {
  touchBenchApp();
  ui::test::TestWindow w(bridge::DesktopType::remote);
  w.host->answer(QStringLiteral("enableNativeRelativeMouseMode"), true);
  // The answer ignores its argument and is fixed to match the "1.4.5" that peerVersion returns
  // below; change the two together.
  w.fake->setHandler("version_to_number", [](const bridge::FakeJson&) -> bridge::FakeAnswer {
    return bridge::FakeJson(1004005);
  });
  // Declared before the model, which reaches it through the pointer in hooks, so it is destroyed
  // after the model.
  ui::Observable<bool> mode{false};
  ui::RelativeMouseHooks hooks;
  hooks.mode = &mode;
  hooks.keyboardPerm = [] { return true; };
  hooks.isViewCamera = [] { return false; };
  hooks.peerVersion = [] { return QStringLiteral("1.4.5"); };
  hooks.peerPlatform = [] { return QStringLiteral("Windows"); };
  ui::RelativeMouseModel model(*w.ctx, std::move(hooks));
  model.updateImageWidgetSize(QSizeF(800, 600));
  model.setRelativeMouseMode(true);
  // Answers arrive on later turns of the loop, so several turns are run to let the mode settle
  // before it is checked.
  for (int i = 0; i < 8; ++i) QCoreApplication::sendPostedEvents();
  // With the mode off, the loop would time something other than the path from host to bridge, so
  // the run ends as an error.
  if (!mode.get()) {
    state.SkipWithError("the mode did not come on");
    return;
  }
  int dx = 0;
  for (auto _ : state) {
    ++dx;
    // The map is built inside the loop, so its cost counts towards this side. The masks are those
    // of the baseline, which gives both the same sequence of deltas.
    w.host->deliver(QStringLiteral("onMouseDelta"),
                    QVariantMap{{QStringLiteral("dx"), dx & 63}, {QStringLiteral("dy"), -(dx & 31)}});
    QCoreApplication::sendPostedEvents();
    if ((dx & 1023) == 0) w.fake->clearCalls();
  }
}
BENCHMARK(Ours_NativeDelta);

void Ours_AccumulatorAdd(benchmark::State& state) {
  ui::RelativeMouseAccumulator acc;
  uint64_t allocations = 0;
  double step = 0.3;
  for (auto _ : state) {
    // The count is read right before and after add, so allocations made elsewhere in the loop are
    // not charged to it.
    const uint64_t before = allocation_count();
    auto d = acc.add(step, -step);
    allocations += allocation_count() - before;
    benchmark::DoNotOptimize(d);
    // Steps climb from 0.3 by 0.1 until one passes 3, then start again, so add mostly sees
    // fractional input, with opposite signs on the two axes.
    step = step > 3 ? 0.3 : step + 0.1;
  }
  // This is the total over the whole run, not a figure per iteration; a single allocation fails
  // the benchmark.
  state.counters["allocations"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("the accumulator allocated");
}
BENCHMARK(Ours_AccumulatorAdd);

void Baseline_ThreeFingerUpdate(benchmark::State& state) {
  std::vector<std::function<void(const ui::GestureDetails&)>> handlers(6, [](const ui::GestureDetails&) {});
  ui::GestureDetails d;
  for (auto _ : state) {
    for (auto& h : handlers) h(d);
    // Makes the compiler treat memory as changed, so the handler calls are not carried over or
    // merged between iterations.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Baseline_ThreeFingerUpdate);

void Ours_ThreeFingerUpdate(benchmark::State& state) {
  // One virtual clock fills both dispatcher arguments, so time moves only through advance and the
  // timed loop runs at a standstill. It and the dispatcher come before the recognisers, which hold
  // to the dispatcher's context and are destroyed first.
  ui::VirtualClock clock;
  ui::GestureDispatcher dispatcher(clock, clock);
  auto& ctx = dispatcher.context();
  ui::TapGestureRecognizer tap(ctx);
  ui::DoubleTapGestureRecognizer doubleTap(ctx);
  ui::LongPressGestureRecognizer longPress(ctx);
  ui::HoldTapMoveGestureRecognizer holdTapMove(ctx);
  ui::DoubleFinerTapGestureRecognizer doubleFinerTap(ctx);
  ui::CustomTouchGestureRecognizer custom(ctx);
  auto none = [](const ui::GestureDetails&) {};
  tap.onTapDown = none;
  doubleTap.onDoubleTapDown = none;
  longPress.onLongPressDown = none;
  holdTapMove.onHoldDragStart = none;
  doubleFinerTap.onDoubleFinerTap = none;
  custom.onThreeFingerVerticalDragUpdate = none;
  dispatcher.setRecognizers({&tap, &doubleTap, &longPress, &holdTapMove, &doubleFinerTap, &custom});
  auto send = [&](ui::GesturePointerEvent::Phase phase, int p, double x, double y) {
    ui::GesturePointerEvent e;
    e.phase = phase;
    e.pointer = p;
    e.position = e.localPosition = QPointF(x, y);
    dispatcher.handleEvent(e);
  };
  for (int p = 1; p <= 3; ++p) send(ui::GesturePointerEvent::Phase::down, p, 100.0 * p, 100);
  // All three fingers go down and travel from y 100 to 200 before timing starts, so the loop
  // measures later moves and not the opening of the gesture.
  for (int p = 1; p <= 3; ++p) send(ui::GesturePointerEvent::Phase::move, p, 100.0 * p, 200);
  double y = 200;
  for (auto _ : state) {
    // Every event carries a new position: y goes 201, 202 and so on to 801, then jumps back to
    // 200. Only finger 1 moves.
    y = y > 800 ? 200 : y + 1;
    send(ui::GesturePointerEvent::Phase::move, 1, 100, y);
  }
  for (int p = 1; p <= 3; ++p) send(ui::GesturePointerEvent::Phase::up, p, 100.0 * p, y);
  // Must come before the idle check, since timers still waiting after the ups would count as
  // pending. No real time passes.
  clock.advance(1000);
  const bool idle = dispatcher.arena().empty() && dispatcher.router().empty() && clock.pending() == 0 &&
                    tap.isIdle() && doubleTap.isIdle() && longPress.isIdle() && holdTapMove.isIdle() &&
                    doubleFinerTap.isIdle() && custom.isIdle();
  if (!idle) state.SkipWithError("an arena, tracker or timer remained after the ups");
}
BENCHMARK(Ours_ThreeFingerUpdate);

}  // namespace
