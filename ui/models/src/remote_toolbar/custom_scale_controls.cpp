/*
 * Turns slider moves and nudges into a zoom percent for one session and brings it to the core once
 * the control has rested. A change is shown and reported at once, then handed to a debouncer whose
 * single timer starts a task. That task stores the percent, makes sure the view style is "custom"
 * and refreshes the canvas. The tasks hold session and control through weak pointers, because
 * either may be gone when an answer arrives. Loading the stored percent updates the control
 * without writing it back.
 */
#include "ui/models/remote_toolbar/custom_scale_controls.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/custom_scale.hpp"
#include "ui/models/ffi.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kScaleLog{"ui::models::remote_toolbar"};

constexpr double kScaleThird = 1.0 / 3.0;

// Turns a failed answer into an exception, so that the steps of applyScale share one catch.
void scaleCheck(const bridge::Outcome<void>& r) {
  if (!r) throw std::runtime_error(r.error().toString().toStdString());
}

}  // namespace

// self_ wraps the raw address in a shared pointer that the control owns. Tasks get weak copies,
// which no longer lock once the control is destroyed.
CustomScaleControls::CustomScaleControls(WindowContext& ctx, std::weak_ptr<FFI> ffi,
                                         std::function<void(int)> onScaleChanged)
    : ctx_(ctx),
      ffi_(std::move(ffi)),
      onScaleChanged_(std::move(onScaleChanged)),
      position_(mapPercentToPos(100)),
      self_(std::make_shared<CustomScaleControls*>(this)) {}

CustomScaleControls::~CustomScaleControls() {
  // A change still waiting for its rest is dropped, not stored.
  if (storeTimer_ != 0) ctx_.timers().cancel(storeTimer_);
}

// Two straight pieces: 5 to 100 % fill the first third of the slider, 100 to 1000 % the rest. 550
// gives 1/3 + 450/900 * 2/3 = 2/3.
double CustomScaleControls::mapPercentToPos(int percent) {
  const int p = clampCustomScalePercent(percent);
  if (p > 100) return kScaleThird + (p - 100) / 900.0 * (1 - kScaleThird);
  return (p - 5) / 95.0 * kScaleThird;
}

// The inverse: 0.5 lies a quarter of the way into the upper piece, so it gives 100 + 0.25 * 900 =
// 325.
int CustomScaleControls::mapPosToPercent(double x) {
  if (x <= 0) return kMinCustomScalePercent;
  if (x >= 1) return kMaxCustomScalePercent;
  const double percent =
      x <= kScaleThird ? 5 + x / kScaleThird * 95 : 100 + (x - kScaleThird) / (1 - kScaleThird) * 900;
  return clampCustomScalePercent(static_cast<int64_t>(std::round(percent)));
}

double CustomScaleControls::snapNormalizedPos(double x) {
  if (std::abs(x - kScaleThird) <= kSnapWindow) return kScaleThird;
  return std::clamp(x, 0.0, 1.0);
}

void CustomScaleControls::onSliderChanged(double position) {
  const double snapped = snapNormalizedPos(position);
  const int percent = mapPosToPercent(snapped);
  // Both are compared, since neighbouring positions can round to the same percent and the thumb
  // must still follow.
  if (percent == scaleValue_ && snapped == position_) return;
  position_ = snapped;
  scaleValue_ = percent;
  changed.notify();
  if (onScaleChanged_) onScaleChanged_(percent);
  debounce(percent);
}

void CustomScaleControls::nudgeScale(int delta) {
  // Added in 64 bits, so a large delta is clamped and does not overflow.
  const int percent = clampCustomScalePercent(static_cast<int64_t>(scaleValue_) + delta);
  scaleValue_ = percent;
  position_ = mapPercentToPos(percent);
  changed.notify();
  if (onScaleChanged_) onScaleChanged_(percent);
  debounce(percent);
}

void CustomScaleControls::debounce(int percent) {
  if (percent == debouncedPercent_) return;
  debouncedPercent_ = percent;
  storeDueMs_ = ctx_.clock().monotonicMs() + kDebounceMs;
  // A running timer is left alone; later changes only move storeDueMs_.
  if (storeTimer_ == 0) armStore(kDebounceMs);
}

void CustomScaleControls::armStore(int64_t ms) {
  // The destructor cancels the timer: `this` is alive when it fires.
  storeTimer_ = ctx_.timers().singleShot(ms, [this] {
    storeTimer_ = 0;
    // Moves at 0 and 299 ms make 599 the due time: the timer fires at 300, finds 299 ms left and
    // waits again.
    const int64_t left = storeDueMs_ - ctx_.clock().monotonicMs();
    if (left > 0) {
      armStore(left);
      return;
    }
    spawn(ctx_, "custom scale", applyScale(ctx_, ffi_, self_, debouncedPercent_));
  });
}

Task<void> CustomScaleControls::applyScale(WindowContext& ctx, std::weak_ptr<FFI> weak,
                                           std::weak_ptr<CustomScaleControls*> self, int percent) {
  const int p = clampCustomScalePercent(percent);
  if (auto s = self.lock()) {
    (*s)->scaleValue_ = p;
    (*s)->changed.notify();
  }
  try {
    auto ffi = weak.lock();
    if (!ffi) co_return;
    const bridge::SessionId sessionId = ffi->sessionId;
    // Released so that a waiting task does not keep the session alive; it is locked again before
    // the canvas is used.
    ffi.reset();
    scaleCheck(co_await ctx.bridge().sessionSetUiOption(sessionId, QStringLiteral("custom_scale_percent"),
                                                        QString::number(p)));
    auto style = co_await ctx.bridge().sessionGetViewStyle(sessionId);
    if (!style) throw std::runtime_error(style.error().toString().toStdString());
    if (style.value().value_or(QString()) != QStringLiteral("custom")) {
      scaleCheck(co_await ctx.bridge().sessionSetViewStyle(sessionId, QStringLiteral("custom")));
    }
    ffi = weak.lock();
    if (!ffi) co_return;
    auto updated = ffi->canvasModel->updateViewStyle();
    ffi.reset();
    scaleCheck(co_await std::move(updated));
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kScaleLog, "[CustomScale] Apply failed: {}", e.what());
    co_return;
  }
  // Reached only if all steps succeeded, so a failed apply is not reported.
  if (auto s = self.lock()) {
    if ((*s)->onScaleChanged_) (*s)->onScaleChanged_(p);
  }
}

void CustomScaleControls::loadStoredPercent() {
  spawn(ctx_, "custom scale load", loadTask(ctx_, ffi_, self_));
}

Task<void> CustomScaleControls::loadTask(WindowContext& ctx, std::weak_ptr<FFI> weak,
                                         std::weak_ptr<CustomScaleControls*> self) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const bridge::SessionId sessionId = ffi->sessionId;
  ffi.reset();
  auto stored = co_await getSessionCustomScalePercent(ctx, sessionId);
  // Locked after the wait, as the control may have been destroyed meanwhile.
  auto s = self.lock();
  if (!s) co_return;
  if (!stored) {
    ZLOG_DEBUG(kScaleLog, "[CustomScale] Failed to get initial value: {}",
               stored.error().toString().toStdString());
    co_return;
  }
  CustomScaleControls& controls = **s;
  controls.scaleValue_ = clampCustomScalePercent(stored.value());
  controls.position_ = mapPercentToPos(controls.scaleValue_);
  // The debouncer keeps what is shown, so a first move back to 100 % is
  // stored too.
  controls.debouncedPercent_ = controls.scaleValue_;
  controls.changed.notify();
}

}  // namespace ui
