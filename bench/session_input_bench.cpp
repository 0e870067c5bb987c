// Session input over the fake core (its call record is the sink), each item
// beside its baseline in the same run:
// - "hover move": a mouse hover through the input model into a mouse
//   message, against dumping the same four-member message and one sink call;
// - "hover move region": a QMouseEvent sent to the offscreen pointer region,
//   against sending it to a bare QWidget plus the direct model call;
// - "key repeat": a repeated key through the input model, against one HID
//   lookup and one sink call with the same five values;
// - native delta: "onMouseDelta" from the host to the mouse message handed
//   to the bridge, against dumping the same ordered_json and one call of the
//   same recording bridge; the accumulator of the emulation allocates
//   nothing;
// - three-finger update: one touch move (built beforehand, the same moves
//   on both sides) through the dispatcher, its arena and six recognisers,
//   against the move's details handed to six empty handlers; every move
//   reaches the drag handler, none allocates, and after the ups and a
//   second of virtual time nothing may remain.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QVariantMap>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/fake_bridge.hpp"
#include "bridge/fake_host_channel.hpp"
#include "counting_new.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/gesture_arena.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/relative_mouse_model.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/standard_gestures.hpp"
#include "ui/models/touch_gestures.hpp"
#include "ui/views/remote_input_views.hpp"

namespace {

// Widgets need a QApplication; the offscreen platform needs no display.
QApplication& inputBenchApp() {
  static int argc = 1;
  static char name[] = "session_input_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A session over a 1920 × 1080 view showing a display of the same size,
// keys forwarded.
struct InputBenchSession {
  InputBenchSession() : w(bridge::DesktopType::remote) {
    inputBenchApp();
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    ffi->id = QStringLiteral("123456789");
    ui::initSharedStates(*w.ctx, ffi->id);
    ffi->ffiModel->rect = ui::DisplayRect{0, 0, 1920, 1080};
    ui::StateGlobal& g = ui::stateGlobal(*w.ctx);
    ffi->canvasModel->windowMetrics = [&g] {
      return ui::CanvasWindowMetrics{QSizeF(1920 + 2 * g.windowBorderWidth.get(),
                                            1080 + g.tabBarHeight() + 2 * g.windowBorderWidth.get()),
                                     1};
    };
    ffi->canvasModel->updateSize();
    w.fake->setHandler("main_get_input_source", [](const bridge::FakeJson&) -> bridge::FakeAnswer {
      return bridge::FakeJson("Input source 2");
    });
    ui::stateGlobal(*w.ctx).getInputSource(true);
  }
  // Keeps the sink's record small and settles the sends.
  void settle(int64_t i) {
    if ((i & 255) == 0) {
      QCoreApplication::sendPostedEvents();
      w.fake->clearCalls();
    }
  }
  ui::test::TestWindow w;
  std::shared_ptr<ui::FFI> ffi;
};

void Ours_HoverMove(benchmark::State& state) {
  InputBenchSession s;
  ui::PointerEventInfo e;
  int64_t i = 0;
  for (auto _ : state) {
    // Moves of more than 12, so none is taken for the peer's own.
    e.scenePos = QPointF(100 + (i & 63) * 13, 129 + (i & 31) * 13);
    s.ffi->inputModel->onPointHoverImage(e);
    s.settle(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Ours_HoverMove);

void Baseline_HoverMove(benchmark::State& state) {
  InputBenchSession s;
  const bridge::SessionId id = s.ffi->sessionId;
  int64_t i = 0;
  for (auto _ : state) {
    nlohmann::ordered_json msg = nlohmann::ordered_json::object();
    msg["buttons"] = "";
    msg["type"] = "";
    msg["x"] = std::to_string(99 + (i & 63) * 13);
    msg["y"] = std::to_string(100 + (i & 31) * 13);
    s.w.fake->sessionSendMouse(id, QString::fromStdString(msg.dump())).then([](bridge::Outcome<void>) {});
    s.settle(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Baseline_HoverMove);

// The same hover as a Qt event: into the pointer region over the picture,
// against the same event sent to a bare widget plus the direct model call.
QMouseEvent inputBenchHover(int64_t i) {
  const QPointF p(100 + (i & 63) * 13, 129 + (i & 31) * 13);
  return QMouseEvent(QEvent::MouseMove, p, p, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
}

void Ours_HoverMoveRegion(benchmark::State& state) {
  InputBenchSession s;
  ui::RawPointerMouseRegion region(*s.ffi->inputModel, new QWidget(), std::nullopt, {}, {});
  region.resize(1920, 1080);
  int64_t i = 0;
  for (auto _ : state) {
    QMouseEvent e = inputBenchHover(i);
    QCoreApplication::sendEvent(&region, &e);
    s.settle(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Ours_HoverMoveRegion);

void Baseline_HoverMoveRegion(benchmark::State& state) {
  InputBenchSession s;
  QWidget bare;
  bare.setMouseTracking(true);
  bare.resize(1920, 1080);
  ui::PointerEventInfo info;
  int64_t i = 0;
  for (auto _ : state) {
    QMouseEvent e = inputBenchHover(i);
    QCoreApplication::sendEvent(&bare, &e);
    info.scenePos = info.localPos = e.position();
    s.ffi->inputModel->onPointHoverImage(info);
    s.settle(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Baseline_HoverMoveRegion);

void Ours_KeyRepeat(benchmark::State& state) {
  InputBenchSession s;
  ui::KeyEventInfo e;
  e.type = ui::KeyEventType::repeat;
  e.usbHidUsage = ui::usbHidUsageFromNativeScanCode(38);
  e.character = QStringLiteral("a");
  int64_t i = 0;
  for (auto _ : state) {
    s.ffi->inputModel->handleKeyEvent(e);
    s.settle(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Ours_KeyRepeat);

void Baseline_KeyRepeat(benchmark::State& state) {
  InputBenchSession s;
  const bridge::SessionId id = s.ffi->sessionId;
  const QString character = QStringLiteral("a");
  int64_t i = 0;
  for (auto _ : state) {
    const uint32_t usage = ui::usbHidUsageFromNativeScanCode(38);
    s.w.fake->sessionHandleUiKeyEvent(id, character, static_cast<int32_t>(usage & 0xFFFF), 0, true)
        .then([](bridge::Outcome<void>) {});
    s.settle(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Baseline_KeyRepeat);


// The sink of both: the recording bridge of the tests, its answers settled
// on the next turn of the loop.
void Baseline_NativeDelta(benchmark::State& state) {
  inputBenchApp();
  ui::test::TestWindow w(bridge::DesktopType::remote);
  const bridge::SessionId id = bridge::SessionId::createV4();
  int dx = 0;
  for (auto _ : state) {
    ++dx;
    nlohmann::ordered_json m;
    m["type"] = "move_relative";
    m["x"] = std::to_string(dx & 63);
    m["y"] = std::to_string(-(dx & 31));
    w.fake->sessionSendMouse(id, QString::fromStdString(m.dump())).then([](bridge::Outcome<void>) {});
    QCoreApplication::sendPostedEvents();
    if ((dx & 1023) == 0) w.fake->clearCalls();
  }
}
BENCHMARK(Baseline_NativeDelta);

void Ours_NativeDelta(benchmark::State& state) {
  inputBenchApp();
  ui::test::TestWindow w(bridge::DesktopType::remote);
  w.host->answer(QStringLiteral("enableNativeRelativeMouseMode"), true);
  w.fake->setHandler("version_to_number", [](const bridge::FakeJson&) -> bridge::FakeAnswer {
    return bridge::FakeJson(1004005);
  });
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
  for (int i = 0; i < 8; ++i) QCoreApplication::sendPostedEvents();
  if (!mode.get()) {
    state.SkipWithError("the mode did not come on");
    return;
  }
  int dx = 0;
  for (auto _ : state) {
    ++dx;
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
    const uint64_t before = allocation_count();
    auto d = acc.add(step, -step);
    allocations += allocation_count() - before;
    benchmark::DoNotOptimize(d);
    step = step > 3 ? 0.3 : step + 0.1;
  }
  state.counters["allocations"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("the accumulator allocated");
}
BENCHMARK(Ours_AccumulatorAdd);

// The moves both sides are handed: pointer 1 of three walking down from
// y 201 to 800 and back to the top, built before the timed loops (building
// a move is the region's work, not the arena's).
std::vector<ui::GesturePointerEvent> threeFingerMoves() {
  std::vector<ui::GesturePointerEvent> moves;
  for (int y = 201; y <= 800; ++y) {
    ui::GesturePointerEvent e;
    e.phase = ui::GesturePointerEvent::Phase::move;
    e.pointer = 1;
    e.position = e.localPosition = QPointF(100, y);
    moves.push_back(e);
  }
  return moves;
}

// Six empty handlers called with the details of each move.
void Baseline_ThreeFingerUpdate(benchmark::State& state) {
  std::vector<std::function<void(const ui::GestureDetails&)>> handlers(6, [](const ui::GestureDetails&) {});
  const std::vector<ui::GesturePointerEvent> moves = threeFingerMoves();
  std::size_t i = 0;
  for (auto _ : state) {
    const ui::GesturePointerEvent& e = moves[i];
    i = i + 1 == moves.size() ? 0 : i + 1;
    ui::GestureDetails d;
    d.globalPosition = e.position;
    d.localPosition = e.localPosition;
    for (auto& h : handlers) h(d);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Baseline_ThreeFingerUpdate);

// Each move through the dispatcher, the arena's router and the six
// recognisers (the custom one, winner of all three arenas, reports each move
// as a three-finger drag); no move allocates.
void Ours_ThreeFingerUpdate(benchmark::State& state) {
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
  int64_t drags = 0;
  tap.onTapDown = none;
  doubleTap.onDoubleTapDown = none;
  longPress.onLongPressDown = none;
  holdTapMove.onHoldDragStart = none;
  doubleFinerTap.onDoubleFinerTap = none;
  custom.onThreeFingerVerticalDragUpdate = [&drags](const ui::GestureDetails&) { ++drags; };
  dispatcher.setRecognizers({&tap, &doubleTap, &longPress, &holdTapMove, &doubleFinerTap, &custom});
  auto send = [&](ui::GesturePointerEvent::Phase phase, int p, double x, double y) {
    ui::GesturePointerEvent e;
    e.phase = phase;
    e.pointer = p;
    e.position = e.localPosition = QPointF(x, y);
    dispatcher.handleEvent(e);
  };
  for (int p = 1; p <= 3; ++p) send(ui::GesturePointerEvent::Phase::down, p, 100.0 * p, 100);
  for (int p = 1; p <= 3; ++p) send(ui::GesturePointerEvent::Phase::move, p, 100.0 * p, 200);
  const std::vector<ui::GesturePointerEvent> moves = threeFingerMoves();
  std::size_t i = 0;
  drags = 0;
  const uint64_t allocationsBefore = allocation_count();
  for (auto _ : state) {
    dispatcher.handleEvent(moves[i]);
    i = i + 1 == moves.size() ? 0 : i + 1;
  }
  const uint64_t allocations = allocation_count() - allocationsBefore;
  const int64_t iterations = static_cast<int64_t>(state.iterations());
  for (int p = 1; p <= 3; ++p) send(ui::GesturePointerEvent::Phase::up, p, 100.0 * p, 300);
  clock.advance(1000);
  state.counters["allocations"] = static_cast<double>(allocations);
  const bool idle = dispatcher.arena().empty() && dispatcher.router().empty() && clock.pending() == 0 &&
                    tap.isIdle() && doubleTap.isIdle() && longPress.isIdle() && holdTapMove.isIdle() &&
                    doubleFinerTap.isIdle() && custom.isIdle();
  if (drags != iterations)
    state.SkipWithError("a move was not reported as a three-finger drag");
  else if (allocations != 0)
    state.SkipWithError("a move allocated");
  else if (!idle)
    state.SkipWithError("an arena, tracker or timer remained after the ups");
}
BENCHMARK(Ours_ThreeFingerUpdate);

}  // namespace
