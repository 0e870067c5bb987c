#pragma once
// Relative mouse mode of one session: while it is on, the host holds the
// pointer captured and reports raw movement ("onMouseDelta"), which goes to
// the peer as "move_relative" mouse messages. Also the pointer-lock
// emulation for the mode without the host's capture: the local cursor kept
// at the picture's centre and pointer positions turned into batched deltas.
//
// One model per session, owned by its input model, which forwards pointer
// moves and buttons, key events, entry and exit of the picture, window focus
// and the picture's size. Per window (a registry entry, never static): the
// model that holds the host's capture (at most one) and the channel handler.
//
// Turning the mode off raises the enable request number too, so an enable
// still waiting for the host cannot turn the mode on afterwards; a stale
// true answer gives the capture back unless a newer enable is still waiting.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "bridge/types.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/input_events.hpp"
#include "ui/models/input_model.hpp"

namespace ui {

class WindowContext;

// Fractional movement not yet sent. Adding yields the whole part (each axis
// clamped to ±10000, the rest kept) or none while both are 0.
struct RelativeMouseDelta {
  int x = 0;
  int y = 0;
  friend bool operator==(const RelativeMouseDelta&, const RelativeMouseDelta&) = default;
};
class RelativeMouseAccumulator {
 public:
  static constexpr int kMaxDelta = 10000;
  // A non-finite step is ignored.
  std::optional<RelativeMouseDelta> add(double dx, double dy);
  void reset() { x_ = y_ = 0; }
  double x() const { return x_; }
  double y() const { return y_; }

 private:
  double x_ = 0;
  double y_ = 0;
};

// The edge band in which the emulation recentres: a tenth of the shorter
// side, within [20, 100].
double relativeMouseEdgeThreshold(QSizeF pictureSize);

// The session window as the centre computation needs it: its frame on the
// screen and, when it has one, its view's height in physical pixels and
// pixel ratio.
struct PointerLockWindow {
  QRectF frame;
  std::optional<double> viewHeightPx;
  double devicePixelRatio = 1;
};

// The window's frame and view for the centre computation, from the
// multi-window facility; none when the frame cannot be had.
using PointerLockWindowSource = std::function<std::optional<PointerLockWindow>()>;

class RelativeMouseModel final : public RelativeMouseSide {
 public:
  // `hooks.mode` is the input model's observable; only this model sets it.
  RelativeMouseModel(WindowContext& ctx, RelativeMouseHooks hooks, PointerLockWindowSource window = {});
  ~RelativeMouseModel() override;
  RelativeMouseModel(const RelativeMouseModel&) = delete;
  RelativeMouseModel& operator=(const RelativeMouseModel&) = delete;

  // Called whenever the mode is turned off; cancels the page's pending
  // centre update.
  std::function<void()> onDisable;
  void setOnDisable(std::function<void()> callback) override { onDisable = std::move(callback); }

  // On: whether the request was accepted (the mode comes on when the host
  // captured the pointer). Off: always true.
  bool setRelativeMouseMode(bool on) override;
  bool isSupported() const override;
  bool isOn() const { return mode_.get(); }
  // True when the event was the exit shortcut (Command+G down) and was
  // consumed.
  bool handleKeyEvent(const KeyEventInfo& event, bool ctrl, bool alt, bool command) override;
  bool handleRelativeMouseMove(QPointF localPosition) override;
  // "mousedown" or "mouseup" with one button.
  void sendRelativeMouseButton(const MouseEventMap& map) override;
  void updatePointerRegionTopLeftGlobal(const PointerEventInfo& event) override;
  void updateImageWidgetSize(QSizeF size) override;
  bridge::Future<void> updatePointerLockCenter() override;
  void onEnterOrLeaveImage(bool entered) override;
  void onWindowFocus() override;
  void onWindowBlur() override;
  void dispose() override;

  // The batching path of the emulation (16 ms).
  void sendRelativeMouseMove(double dx, double dy);

  // Reads for tests and diagnostics.
  bool holdsNativeMode() const;
  const RelativeMouseAccumulator& accumulator() const { return accumulator_; }
  std::optional<QPointF> localCenter() const { return localCenter_; }
  std::optional<QPointF> screenCenter() const { return screenCenter_; }
  RelativeMouseDelta pending() const { return {pendingX_, pendingY_}; }
  int enableRequest() const { return enableRequest_; }

  static constexpr int64_t kFlushMs = 16;
  static constexpr int kRecenterAttempts = 3;
  static constexpr int64_t kRecenterRetryMs = 100;

 private:
  struct WindowState;
  WindowState& windowState();
  void ensureChannel();
  void onNativeDelta(int dx, int dy);

  static Task<void> enableTask(std::weak_ptr<int> life, RelativeMouseModel* self, int request);
  static Task<bool> enableNative(std::weak_ptr<int> life, RelativeMouseModel* self);
  static Task<bool> sendMessage(std::weak_ptr<int> life, RelativeMouseModel* self, Json map, bool disableOnError,
                                bool bypassKeyboardPerm);
  static Task<void> sendMarker(std::weak_ptr<int> life, RelativeMouseModel* self, Json map);
  static Task<void> flushTask(std::weak_ptr<int> life, RelativeMouseModel* self, RelativeMouseDelta delta);
  static Task<void> recenterTask(std::weak_ptr<int> life, RelativeMouseModel* self);
  void spawnSend(Json map, bool disableOnError, bool bypassKeyboardPerm = false);
  void completeEnable();
  void disableNative();
  void performCleanupCore();
  void disableWithCleanup();
  void resetState();
  void flushPendingDelta();
  void recenterIfNearEdge();
  void recenterMouse();
  void ensurePointerLockEngaged();
  Json movement(int dx, int dy) const;
  bool allowed() const;

  void computePointerLockCenter();

  WindowContext& ctx_;
  RelativeMouseHooks hooks_;
  std::unique_ptr<Observable<bool>> ownMode_;  // when the hooks bring none
  Observable<bool>& mode_;
  PointerLockWindowSource window_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::weak_ptr<WindowState> state_;  // expires with the window
  RelativeMouseAccumulator accumulator_;
  std::optional<QPointF> localCenter_;
  std::optional<QPointF> screenCenter_;
  std::optional<QPointF> regionTopLeft_;
  std::optional<QPointF> lastLocal_;
  bool recentring_ = false;
  int enableRequest_ = 0;
  std::set<int> waitingEnables_;
  int pendingX_ = 0;
  int pendingY_ = 0;
  TimerId flushTimer_ = 0;
  std::optional<QSizeF> pictureSize_;
  bool skipNextMove_ = false;
  bool disposed_ = false;
};

}  // namespace ui
