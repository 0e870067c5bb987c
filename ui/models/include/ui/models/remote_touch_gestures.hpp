#pragma once
// The touch gestures over a session's remote picture: the six recognisers
// of one gesture region (tap, double tap, long press, and the view's own
// hold-drag, two-finger tap and one/two/three-finger ones) over one
// dispatcher, and the handlers that turn what they recognise into remote
// mouse moves, clicks, pinch steps and scroll steps.
//
// Every handler first records the pointer kind its details carry and acts
// only for touch screens and pens; mouse and trackpad input reach the peer
// through the pointer region instead. Handlers run as tasks that await each
// step in order; they hold the session weakly and stop once it is gone.

#include <QPointF>

#include <cstdint>
#include <memory>
#include <optional>

#include "ui/core/task.hpp"
#include "ui/models/gesture_arena.hpp"
#include "ui/models/standard_gestures.hpp"
#include "ui/models/touch_gestures.hpp"

namespace ui {

class FFI;
class WindowContext;

class RemoteTouchGestures {
 public:
  RemoteTouchGestures(WindowContext& ctx, std::weak_ptr<FFI> ffi, bool isCamera);
  ~RemoteTouchGestures();
  RemoteTouchGestures(const RemoteTouchGestures&) = delete;
  RemoteTouchGestures& operator=(const RemoteTouchGestures&) = delete;

  // Gives the recognisers fresh handlers (the three-finger one follows the
  // peer's platform: none for Android). Called on every build.
  void makeGestures();
  void handleEvent(const GesturePointerEvent& event) { dispatcher_.handleEvent(event); }
  // Disposes every recogniser: no handler runs afterwards.
  void dispose();

  // The region's state, for tests and diagnostics.
  std::optional<PointerKind> lastPointerKind() const { return state_->lastPointerKind; }
  bool oneFingerPanActive() const { return state_->oneFingerPanActive; }
  double lastScale() const { return state_->lastScale; }
  double threeFingerAccumulator() const { return state_->threeFingerAccumulator; }
  const GestureDispatcher& dispatcher() const { return dispatcher_; }
  // The recognisers whose handlers tests call directly, for orders of
  // events no single region's arena lets through.
  TapGestureRecognizer& tapRecognizer() { return tap_; }
  CustomTouchGestureRecognizer& customRecognizer() { return custom_; }
  bool idle() const;

 private:
  struct State {
    std::optional<PointerKind> lastPointerKind;
    std::optional<GestureDetails> lastTapDown;
    QPointF lastTapPosition;
    QPointF twoFingerTapDownPosition;
    QPointF longPressDownPosition;
    int64_t longPressDownTime = 0;
    bool oneFingerPanActive = false;
    double threeFingerAccumulator = 0;
    double lastScale = 1.0;
  };
  using Weak = std::weak_ptr<FFI>;
  using StateRef = std::weak_ptr<State>;

  bool recordKind(const GestureDetails& d);
  bool touchBased() const;
  void run(const char* name, Task<void> task);

  static Task<void> onTapUp(Weak ffi, StateRef state, GestureDetails d);
  static Task<void> onDoubleTapDown(Weak ffi, QPointF position);
  static Task<void> onDoubleTap(Weak ffi, StateRef state);
  static Task<void> onLongPressDown(Weak ffi, QPointF position);
  static Task<void> onLongPress(Weak ffi, StateRef state);
  static Task<void> onLongPressMoveUpdate(Weak ffi, QPointF position);
  static Task<void> onLongPressUp(Weak ffi);
  static Task<void> onOneFingerPanStart(Weak ffi, StateRef state, std::optional<GestureDetails> taken,
                                        GestureDetails d);
  static Task<void> onOneFingerPanUpdate(Weak ffi, StateRef state, GestureDetails d);
  static Task<void> onOneFingerPanEnd(Weak ffi);
  static Task<void> onTwoFingerScaleEnd(Weak ffi, bool isCamera);
  static Task<void> onTwoFingerTap(Weak ffi, QPointF position);
  static Task<void> onThreeFingerScroll(Weak ffi, int step);
  void sendScale(int step);

  WindowContext& ctx_;
  Weak ffi_;
  bool isCamera_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  GestureDispatcher dispatcher_;
  TapGestureRecognizer tap_;
  DoubleTapGestureRecognizer doubleTap_;
  LongPressGestureRecognizer longPress_;
  HoldTapMoveGestureRecognizer holdTapMove_;
  DoubleFinerTapGestureRecognizer doubleFinerTap_;
  CustomTouchGestureRecognizer custom_;
};

}  // namespace ui
