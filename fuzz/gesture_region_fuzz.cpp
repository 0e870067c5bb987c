// Touch streams into a gesture region's dispatcher and its six recognisers,
// over recording callbacks and virtual time. Each 4-byte record is one step:
// an event (down, move, up, cancel) of pointer 0..15 at a position, or a
// clock step. After the input every pointer still down lifts and a second
// passes: no arena, route, tracker or timer may remain.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/models/gesture_arena.hpp"
#include "ui/models/standard_gestures.hpp"
#include "ui/models/touch_gestures.hpp"

namespace {

void gestureFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ui::GesturePointerEvent;
  ui::VirtualClock clock;
  ui::GestureDispatcher dispatcher(clock, clock);
  ui::GestureContext& ctx = dispatcher.context();
  ui::TapGestureRecognizer tap(ctx);
  ui::DoubleTapGestureRecognizer doubleTap(ctx);
  ui::LongPressGestureRecognizer longPress(ctx);
  ui::HoldTapMoveGestureRecognizer holdTapMove(ctx);
  ui::DoubleFinerTapGestureRecognizer doubleFinerTap(ctx);
  ui::CustomTouchGestureRecognizer custom(ctx);
  std::size_t calls = 0;
  auto sink = [&calls](const ui::GestureDetails&) { ++calls; };
  auto sink0 = [&calls] { ++calls; };
  tap.onTapDown = tap.onTapUp = sink;
  tap.onTap = sink0;
  doubleTap.onDoubleTapDown = sink;
  doubleTap.onDoubleTap = sink0;
  longPress.onLongPressDown = longPress.onLongPressMoveUpdate = sink;
  longPress.onLongPress = longPress.onLongPressUp = sink0;
  holdTapMove.onHoldDragStart = holdTapMove.onHoldDragUpdate = holdTapMove.onHoldDragEnd = sink;
  doubleFinerTap.onDoubleFinerTapDown = doubleFinerTap.onDoubleFinerTap = sink;
  custom.onOneFingerPanStart = custom.onOneFingerPanUpdate = custom.onOneFingerPanEnd = sink;
  custom.onOneFingerPanCancel = sink0;
  custom.onTwoFingerScaleStart = custom.onTwoFingerScaleUpdate = custom.onTwoFingerScaleEnd = sink;
  custom.onThreeFingerVerticalDragUpdate = sink;
  std::vector<ui::GestureRecognizer*> all{&tap, &doubleTap, &longPress, &holdTapMove, &doubleFinerTap, &custom};
  dispatcher.setRecognizers(all);

  std::vector<bool> down(16, false);
  std::vector<QPointF> at(16);
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    const uint8_t op = data[i] % 6;
    const int pointer = data[i + 1] % 16;
    const QPointF pos(static_cast<double>(data[i + 2]) * 2, static_cast<double>(data[i + 3]) * 2);
    if (op == 4) {
      clock.advance(data[i + 2] * 4);
      continue;
    }
    if (op == 5) {
      // Dispose one recogniser mid-gesture; it must stay silent afterwards.
      all[data[i + 2] % all.size()]->dispose();
      continue;
    }
    GesturePointerEvent e;
    e.phase = static_cast<GesturePointerEvent::Phase>(op);
    e.pointer = pointer;
    e.position = e.localPosition = pos;
    e.buttons = (data[i + 3] & 0x80) != 0 ? 2 : 1;
    e.kind = (data[i + 3] & 0x40) != 0 ? ui::PointerKind::stylus : ui::PointerKind::touch;
    dispatcher.handleEvent(e);
    down[pointer] = e.phase == GesturePointerEvent::Phase::down || (down[pointer] && e.phase == GesturePointerEvent::Phase::move);
    at[pointer] = pos;
  }
  for (int p = 0; p < 16; ++p) {
    GesturePointerEvent e;
    e.phase = GesturePointerEvent::Phase::up;
    e.pointer = p;
    e.position = e.localPosition = at[p];
    dispatcher.handleEvent(e);
  }
  clock.advance(1000);
  gestureFuzzCheck(dispatcher.activePointers() == 0);
  gestureFuzzCheck(dispatcher.arena().empty());
  gestureFuzzCheck(dispatcher.router().empty());
  gestureFuzzCheck(clock.pending() == 0);
  for (ui::GestureRecognizer* r : all) gestureFuzzCheck(r->isIdle());
  for (ui::GestureRecognizer* r : all) r->dispose();
  const std::size_t before = calls;
  clock.advance(1000);
  gestureFuzzCheck(calls == before);
  return 0;
}
