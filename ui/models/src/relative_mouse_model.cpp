/*
 * Sends a peer relative mouse movement and single button presses while the local pointer is
 * locked. Enabling the mode asks the host for a native capture, and once it is granted the host's
 * deltas go straight to the bridge. With the mode on but no capture held, pointer positions are
 * turned into deltas, batched by a timer, and the cursor is warped back to the centre near an
 * edge. Models of one window share a WindowState, whose holder receives the host's deltas.
 * Asynchronous steps carry a weak life token and must check it after a wait, before touching the
 * model.
 */
#include "ui/models/relative_mouse_model.hpp"

#include <QtCore/qnamespace.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "bridge/host_channel.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kRelMouseLog{"ui::models"};

// A real as an int32 only when it is finite and in range.
std::optional<int> relMouseToInt(double v) {
  // NaN has to go first because it compares false with both limits below, and converting an
  // unrepresentable real to int is undefined. Truncating before the range check lets 2147483647.5
  // through as 2147483647.
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  if (t < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      t > static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  return static_cast<int>(t);
}

std::string relMouseErrorText(const bridge::BridgeError& e) {
  return e.code.isEmpty() ? e.message.toStdString() : (e.code + QStringLiteral(": ") + e.message).toStdString();
}

// Matches the whole mask instead of testing bits, so a combination such as 3 (left and right
// together) gives null, which the caller has to check.
const char* relMouseButtonName(int64_t mask) {
  switch (mask) {
    case 1: return "left";
    case 2: return "right";
    case 4: return "wheel";
    case 8: return "back";
    case 16: return "forward";
    default: return nullptr;
  }
}

int relMouseSaturatingAdd(int a, int b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  return static_cast<int>(std::clamp<int64_t>(s, std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Carries fractions over to later calls so slow movement is not lost: three steps of 0.4 give
// nothing, nothing, then 1 with 0.2 kept. Truncation goes toward zero, so -1.2 gives -1 and keeps
// -0.2.
std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
  x_ += dx;
  y_ += dy;
  const double ix = std::trunc(x_);
  const double iy = std::trunc(y_);
  if (ix == 0 && iy == 0) return std::nullopt;
  const double cx = std::clamp(ix, -static_cast<double>(kMaxDelta), static_cast<double>(kMaxDelta));
  const double cy = std::clamp(iy, -static_cast<double>(kMaxDelta), static_cast<double>(kMaxDelta));
  // The clamped step is subtracted, not the whole sum, so movement beyond kMaxDelta stays for
  // later calls.
  x_ -= cx;
  y_ -= cy;
  return RelativeMouseDelta{static_cast<int>(cx), static_cast<int>(cy)};
}

// A tenth of the shorter side, held between 20 and 100: 600 x 400 gives 40, 100 x 100 gives 20 and
// 2000 x 1500 gives 100.
double relativeMouseEdgeThreshold(QSizeF pictureSize) {
  return std::clamp(0.1 * std::min(pictureSize.width(), pictureSize.height()), 20.0, 100.0);
}

// The window's share: the model holding the host's capture and whether the
// channel handler is installed.
struct RelativeMouseModel::WindowState {
  // A plain pointer, so a model that is the holder must clear it before it goes away.
  RelativeMouseModel* holder = nullptr;
  bool channelReady = false;
};

namespace {
// Uses the caller's observable when there is one, otherwise creates one in own. Members are
// initialised in declaration order, so hooks_ and ownMode_ must be declared ahead of mode_.
Observable<bool>& relMouseModeOf(RelativeMouseHooks& hooks, std::unique_ptr<Observable<bool>>& own) {
  if (hooks.mode) return *hooks.mode;
  own = std::make_unique<Observable<bool>>(false);
  return *own;
}
}  // namespace

RelativeMouseModel::RelativeMouseModel(WindowContext& ctx, RelativeMouseHooks hooks, PointerLockWindowSource window)
    : ctx_(ctx), hooks_(std::move(hooks)), mode_(relMouseModeOf(hooks_, ownMode_)), window_(std::move(window)) {
  auto always = [](auto& fn, auto value) {
    if (!fn) fn = [value] { return value; };
  };
  always(hooks_.keyboardPerm, false);
  always(hooks_.isViewCamera, false);
  always(hooks_.peerVersion, QString());
  always(hooks_.peerPlatform, QString());
  // Creates the entry for the window's first model, so that share() has something to hand out.
  windowState();
  state_ = ctx_.registry().share<WindowState>(QString());
}

RelativeMouseModel::~RelativeMouseModel() {
  // Ending the token first makes replies and tasks still waiting see an expired life and leave
  // this object alone.
  life_.reset();
  // The window may already be gone (its registry holds the state): then
  // nothing of it is touched.
  auto state = state_.lock();
  if (!state) return;
  // The flush callback captures this without a life check, so the timer must not outlast the
  // model.
  if (flushTimer_ != 0) ctx_.timers().cancel(flushTimer_);
  if (state->holder == this) {
    state->holder = nullptr;
    if (auto* channel = ctx_.paPlatformChannel()) channel->disableNativeRelativeMouseMode().then([](auto) {});
  }
}

RelativeMouseModel::WindowState& RelativeMouseModel::windowState() {
  if (auto* s = ctx_.registry().tryFind<WindowState>(QString())) return *s;
  return ctx_.registry().put<WindowState>(QString(), std::make_shared<WindowState>());
}

// Installs the handler once per window. It captures the shared state, not a model, so deltas go to
// whichever model is the holder when they arrive. Without a channel nothing is marked ready, and a
// later enable tries again.
void RelativeMouseModel::ensureChannel() {
  WindowState& state = windowState();
  if (state.channelReady) return;
  auto* channel = ctx_.paPlatformChannel();
  if (!channel) return;
  state.channelReady = true;
  std::weak_ptr<WindowState> weak = ctx_.registry().share<WindowState>(QString());
  channel->setMouseDeltaHandler([weak](int dx, int dy) {
    auto s = weak.lock();
    if (s && s->holder) s->holder->onNativeDelta(dx, dy);
  });
}

bool RelativeMouseModel::holdsNativeMode() const {
  auto* s = ctx_.registry().tryFind<WindowState>(QString());
  return s && s->holder == this;
}

bool RelativeMouseModel::allowed() const { return hooks_.keyboardPerm() && !hooks_.isViewCamera(); }

// A missing version or a failed comparison counts as unsupported. For peers other than Linux,
// 1.4.5 passes and 1.4.4 does not.
bool RelativeMouseModel::isSupported() const {
  const QString version = hooks_.peerVersion();
  if (hooks_.peerPlatform() == QStringLiteral("Linux") || version.isEmpty()) return false;
  auto cmp = versionCmp(ctx_, version, QStringLiteral("1.4.5"));
  return cmp && cmp.value() >= 0;
}

Json RelativeMouseModel::movement(int dx, int dy) const {
  Json m;
  m["type"] = "move_relative";
  m["x"] = std::to_string(dx);
  m["y"] = std::to_string(dy);
  return m;
}

// True means the request was accepted, not that the mode is on: an enable still waits for the
// host, and completeEnable switches the mode later. Turning off takes effect at once and runs
// onDisable even if the mode was already off.
bool RelativeMouseModel::setRelativeMouseMode(bool on) {
  if (!on) {
    // The new number makes a waiting enable stale, so its answer cannot switch the mode back on.
    ++enableRequest_;
    spawnSend(Json{{"relative_mouse_mode", "0"}}, false, true);
    disableNative();
    mode_.set(false);
    resetState();
    if (onDisable) onDisable();
    return true;
  }
  if (!allowed()) return false;
  if (!pictureSize_) {
    ctx_.toasts().showToast(translate(ctx_, QStringLiteral("rel-mouse-not-ready-tip")));
    return false;
  }
  if (!isSupported()) {
    ctx_.toasts().showToast(translate(ctx_, QStringLiteral("rel-mouse-not-supported-peer-tip")));
    return false;
  }
  const int request = ++enableRequest_;
  waitingEnables_.insert(request);
  spawn(ctx_, "relative mouse enable", enableTask(life_, this, request));
  return true;
}

// A request completes only if its number is still the latest. With enables 1 and 2 in flight,
// answer 1 finds 2 waiting and leaves the capture to it. After an off request nothing newer waits,
// so a late capture is released.
Task<void> RelativeMouseModel::enableTask(std::weak_ptr<int> life, RelativeMouseModel* self, int request) {
  const bool captured = co_await enableNative(life, self);
  if (life.expired()) co_return;
  self->waitingEnables_.erase(request);
  if (request != self->enableRequest_) {
    // Superseded. The capture goes back unless a newer enable still waits
    // for its own answer.
    const bool newerWaiting = !self->waitingEnables_.empty() && *self->waitingEnables_.rbegin() > request;
    if (captured && !newerWaiting && !self->mode_.get()) self->disableNative();
    co_return;
  }
  if (captured) self->completeEnable();
}

Task<bool> RelativeMouseModel::enableNative(std::weak_ptr<int> life, RelativeMouseModel* self) {
  self->ensureChannel();
  WindowState& state = self->windowState();
  if (state.holder && state.holder != self) {
    ZLOG_DEBUG(kRelMouseLog, "[RelMouse] Another model already has native relative mouse mode active");
    co_return false;
  }
  auto* channel = self->ctx_.paPlatformChannel();
  if (!channel) co_return false;
  bridge::Outcome<bool> answer = co_await channel->enableNativeRelativeMouseMode();
  if (life.expired()) co_return false;
  if (!answer) {
    ZLOG_DEBUG(kRelMouseLog, "[RelMouse] Failed to enable native relative mouse mode: {}",
               relMouseErrorText(answer.error()));
    co_return false;
  }
  if (!answer.value()) co_return false;
  // The holder is looked up and checked again because another model may have taken the capture
  // during the wait.
  WindowState& now = self->windowState();
  if (now.holder && now.holder != self) {
    // Another session took the capture meanwhile; ours is the same capture.
    co_return false;
  }
  now.holder = self;
  co_return true;
}

void RelativeMouseModel::completeEnable() {
  mode_.set(true);
  ToastOptions centre;
  centre.alignY = 0;
  ctx_.toasts().showNotice(translate(ctx_, QStringLiteral("rel-mouse-exit-{Cmd+G}-tip")), centre);
  Json marker;
  marker["relative_mouse_mode"] = "1";
  marker["type"] = "move_relative";
  marker["x"] = "0";
  marker["y"] = "0";
  spawn(ctx_, "relative mouse marker", sendMarker(life_, this, std::move(marker)));
}

Task<void> RelativeMouseModel::sendMarker(std::weak_ptr<int> life, RelativeMouseModel* self, Json map) {
  if (!self->allowed()) co_return;
  if (self->hooks_.modify) self->hooks_.modify(map);
  WindowContext& ctx = self->ctx_;
  const bridge::SessionId id = self->hooks_.sessionId;
  bridge::Outcome<void> sent = co_await ctx.bridge().sessionSendMouse(id, QString::fromStdString(map.dump()));
  if (life.expired()) co_return;
  if (!sent) ZLOG_DEBUG(kRelMouseLog, "[RelMouse] Failed to send enable marker: {}", relMouseErrorText(sent.error()));
}

// True means the bridge took the message and the model still existed at that point. The bypass
// lifts the keyboard permission check, not the camera one.
Task<bool> RelativeMouseModel::sendMessage(std::weak_ptr<int> life, RelativeMouseModel* self, Json map,
                                           bool disableOnError, bool bypassKeyboardPerm) {
  if (life.expired()) co_return false;
  if (!bypassKeyboardPerm && !self->hooks_.keyboardPerm()) co_return false;
  if (self->hooks_.isViewCamera()) co_return false;
  if (self->hooks_.modify) self->hooks_.modify(map);
  WindowContext& ctx = self->ctx_;
  const bridge::SessionId id = self->hooks_.sessionId;
  bridge::Outcome<void> sent = co_await ctx.bridge().sessionSendMouse(id, QString::fromStdString(map.dump()));
  if (life.expired()) co_return false;
  if (!sent) {
    ZLOG_DEBUG(kRelMouseLog, "[RelMouse] Error sending mouse message: {}", relMouseErrorText(sent.error()));
    if (disableOnError && self->mode_.get()) self->disableWithCleanup();
    co_return false;
  }
  co_return true;
}

// The message reaches the bridge before this returns, so calls in a row keep their order. The
// bypass lets the disable marker out even after the keyboard permission is withdrawn.
void RelativeMouseModel::spawnSend(Json map, bool disableOnError, bool bypassKeyboardPerm) {
  // Not awaited by anyone: sent at once, the answer checked when it comes.
  if (!bypassKeyboardPerm && !hooks_.keyboardPerm()) return;
  if (hooks_.isViewCamera()) return;
  if (hooks_.modify) hooks_.modify(map);
  std::weak_ptr<int> life = life_;
  ctx_.bridge()
      .sessionSendMouse(hooks_.sessionId, QString::fromStdString(map.dump()))
      .then([life, this, disableOnError](bridge::Outcome<void> sent) {
        if (life.expired() || sent) return;
        ZLOG_DEBUG(kRelMouseLog, "[RelMouse] Error sending mouse message: {}", relMouseErrorText(sent.error()));
        if (disableOnError && mode_.get()) disableWithCleanup();
      });
}

void RelativeMouseModel::onNativeDelta(int dx, int dy) {
  if (!mode_.get()) return;
  spawnSend(movement(dx, dy), true);
}

void RelativeMouseModel::disableNative() {
  WindowState& state = windowState();
  if (state.holder != this) return;
  // Cleared before the host is asked, so deltas still on their way find no holder.
  state.holder = nullptr;
  auto* channel = ctx_.paPlatformChannel();
  if (!channel) return;
  channel->disableNativeRelativeMouseMode().then([](bridge::Outcome<void> r) {
    if (!r)
      ZLOG_DEBUG(kRelMouseLog, "[RelMouse] Failed to disable native relative mouse mode: {}",
                 relMouseErrorText(r.error()));
  });
}

void RelativeMouseModel::performCleanupCore() {
  // The mode may still be on here, so disableOnError is false: a failed marker must not start the
  // cleanup again.
  spawnSend(Json{{"relative_mouse_mode", "0"}}, false, true);
  disableNative();
  resetState();
}

void RelativeMouseModel::disableWithCleanup() {
  ++enableRequest_;
  performCleanupCore();
  mode_.set(false);
  if (onDisable) onDisable();
}

// Whole units waiting for the flush are sent before they are zeroed, while the accumulator's
// fraction is dropped. pictureSize_ stays, so the mode can be enabled again without a new size
// report.
void RelativeMouseModel::resetState() {
  if (flushTimer_ != 0 || pendingX_ != 0 || pendingY_ != 0) {
    if (flushTimer_ != 0) ctx_.timers().cancel(flushTimer_);
    flushTimer_ = 0;
    if (pendingX_ != 0 || pendingY_ != 0) {
      spawnSend(movement(pendingX_, pendingY_), false);
      pendingX_ = pendingY_ = 0;
    }
  }
  accumulator_.reset();
  localCenter_.reset();
  screenCenter_.reset();
  regionTopLeft_.reset();
  lastLocal_.reset();
  skipNextMove_ = false;
  if (hooks_.setPointerInside) hooks_.setPointerInside(false);
}

// True means the event is consumed. Under native capture the position is ignored, as the host's
// deltas already carry the movement. Otherwise the first position only sets the baseline, and
// later ones are sent as differences from the one before.
bool RelativeMouseModel::handleRelativeMouseMove(QPointF localPosition) {
  if (!mode_.get()) return false;
  if (holdsNativeMode()) return true;
  ensurePointerLockEngaged();
  if (skipNextMove_) {
    // The warp made by recenterTask comes back as a move, so it only becomes the new baseline.
    // Sent as movement, a jump from x 580 to 300 would pull the peer's pointer back by 280.
    skipNextMove_ = false;
    lastLocal_ = localPosition;
    return true;
  }
  const std::optional<QPointF> previous = lastLocal_;
  lastLocal_ = localPosition;
  if (!previous) return true;
  const QPointF delta = localPosition - *previous;
  if (delta.isNull()) return true;
  sendRelativeMouseMove(delta.x(), delta.y());
  return true;
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
  const std::optional<RelativeMouseDelta> d = accumulator_.add(dx, dy);
  if (!d) return;
  pendingX_ = relMouseSaturatingAdd(pendingX_, d->x);
  pendingY_ = relMouseSaturatingAdd(pendingY_, d->y);
  // A running timer is not restarted, so steady movement cannot keep postponing the flush; it goes
  // out kFlushMs after the first step of the batch.
  if (flushTimer_ == 0 || !ctx_.timers().isActive(flushTimer_)) {
    flushTimer_ = ctx_.timers().singleShot(kFlushMs, [this] {
      flushTimer_ = 0;
      flushPendingDelta();
    });
  }
}

void RelativeMouseModel::flushPendingDelta() {
  if (pendingX_ == 0 && pendingY_ == 0) return;
  const RelativeMouseDelta delta{pendingX_, pendingY_};
  // Zeroed before the send starts, so movement arriving during the wait goes into the next batch.
  pendingX_ = pendingY_ = 0;
  spawn(ctx_, "relative mouse flush", flushTask(life_, this, delta));
}

Task<void> RelativeMouseModel::flushTask(std::weak_ptr<int> life, RelativeMouseModel* self,
                                         RelativeMouseDelta delta) {
  const bool sent = co_await sendMessage(life, self, self->movement(delta.x, delta.y), true, false);
  if (life.expired() || !sent) co_return;
  self->recenterIfNearEdge();
}

void RelativeMouseModel::recenterIfNearEdge() {
  if (!lastLocal_ || !pictureSize_) return;
  // For a 600 x 400 picture the margin is 40: x 580 lies past 560 and recentres, while (315, 197)
  // does not.
  const double t = relativeMouseEdgeThreshold(*pictureSize_);
  const QPointF p = *lastLocal_;
  if (p.x() < t || p.x() > pictureSize_->width() - t || p.y() < t || p.y() > pictureSize_->height() - t)
    recenterMouse();
}

void RelativeMouseModel::recenterMouse() {
  if (recentring_) return;
  spawn(ctx_, "relative mouse recentre", recenterTask(life_, this));
}

// Tries to warp the cursor up to kRecenterAttempts times. The conditions are tested again on each
// round because the pointer may leave or the mode end during the pause. A centre that does not fit
// an int counts as a failed attempt, and when the last one fails the mode is turned off with a
// toast.
Task<void> RelativeMouseModel::recenterTask(std::weak_ptr<int> life, RelativeMouseModel* self) {
  auto inside = [self] { return self->hooks_.getPointerInside && self->hooks_.getPointerInside(); };
  if (!self->mode_.get() || !inside() || !self->screenCenter_) co_return;
  self->recentring_ = true;
  for (int attempt = 1; attempt <= kRecenterAttempts; ++attempt) {
    if (!self->mode_.get() || !inside() || !self->screenCenter_) {
      self->recentring_ = false;
      co_return;
    }
    const std::optional<int> x = relMouseToInt(self->screenCenter_->x());
    const std::optional<int> y = relMouseToInt(self->screenCenter_->y());
    bool moved = false;
    if (x && y) {
      bridge::Outcome<bool> r = self->ctx_.bridge().mainSetCursorPosition(*x, *y);
      moved = r && r.value();
    }
    if (moved) {
      self->skipNextMove_ = true;
      self->recentring_ = false;
      co_return;
    }
    if (attempt < kRecenterAttempts) {
      co_await sleepFor(self->ctx_, kRecenterRetryMs);
      if (life.expired()) co_return;
    }
  }
  self->recentring_ = false;
  self->disableWithCleanup();
  self->ctx_.toasts().showToast(translate(self->ctx_, QStringLiteral("rel-mouse-lock-failed-tip")));
}

void RelativeMouseModel::ensurePointerLockEngaged() {
  if (!mode_.get()) return;
  if (hooks_.setPointerInside) hooks_.setPointerInside(true);
  if (!localCenter_ || !screenCenter_) {
    computePointerLockCenter();
    recenterMouse();
  }
}

bridge::Future<void> RelativeMouseModel::updatePointerLockCenter() {
  computePointerLockCenter();
  return bridge::Future<void>::ready({});
}

// Works out both centres, or turns an active mode off when something needed is absent. Example:
// frame (100, 50) sized 800 x 620, view 1200 px at ratio 2, so 600 high, leaving a 20 high title
// bar. Region (100, 150) plus half of 600 x 400 is (400, 350), which lands at (500, 420) on
// screen. Without a region the frame's centre is used.
void RelativeMouseModel::computePointerLockCenter() {
  auto offWithCleanup = [this] {
    if (mode_.get()) disableWithCleanup();
  };
  if (!ctx_.windowId()) return offWithCleanup();
  const std::optional<PointerLockWindow> w = window_ ? window_() : std::nullopt;
  // The negated comparisons also refuse NaN.
  if (!w || !(w->frame.width() > 0) || !(w->frame.height() > 0)) return offWithCleanup();
  if (!pictureSize_) return offWithCleanup();
  localCenter_ = QPointF(pictureSize_->width() / 2, pictureSize_->height() / 2);
  if (!w->viewHeightPx) {
    ZLOG_DEBUG(kRelMouseLog, "[RelMouse] No view available for coordinate calculation");
    return offWithCleanup();
  }
  if (regionTopLeft_ && w->devicePixelRatio > 0) {
    const QPointF p = *regionTopLeft_ + *localCenter_;
    const double titleBar = w->frame.height() - *w->viewHeightPx / w->devicePixelRatio;
    screenCenter_ = QPointF(w->frame.left() + p.x(), w->frame.top() + titleBar + p.y());
  } else {
    screenCenter_ = w->frame.center();
  }
}

void RelativeMouseModel::sendRelativeMouseButton(const MouseEventMap& map) {
  if (!mode_.get()) return;
  ensurePointerLockEngaged();
  const char* out = map.type == QStringLiteral("mousedown") ? "down" : map.type == QStringLiteral("mouseup") ? "up" : nullptr;
  const char* name = relMouseButtonName(map.buttons);
  if (!out || !name) return;
  Json msg;
  msg["type"] = out;
  msg["buttons"] = name;
  spawnSend(std::move(msg), true);
}

// computePointerLockCenter adds the frame's origin and title bar to this offset, so it must be
// relative to the window's view, not to the screen.
void RelativeMouseModel::updatePointerRegionTopLeftGlobal(const PointerEventInfo& event) {
  regionTopLeft_ = event.globalPos - event.localPos;
}

void RelativeMouseModel::updateImageWidgetSize(QSizeF size) {
  pictureSize_ = size;
  if (mode_.get()) localCenter_ = QPointF(size.width() / 2, size.height() / 2);
}

// True means the key was consumed. The matching release is not, because the mode is already off by
// then.
bool RelativeMouseModel::handleKeyEvent(const KeyEventInfo& event, bool ctrl, bool alt, bool command) {
  static_cast<void>(ctrl);
  static_cast<void>(alt);
  if (!allowed() || !mode_.get()) return false;
  if (event.type == KeyEventType::down && event.logicalKey == Qt::Key_G && command) {
    setRelativeMouseMode(false);
    return true;
  }
  return false;
}

void RelativeMouseModel::onEnterOrLeaveImage(bool entered) {
  if (!mode_.get()) return;
  // Has to come before recenterMouse, since recenterTask gives up when the pointer is not reported
  // inside.
  if (hooks_.setPointerInside) hooks_.setPointerInside(entered);
  if (!holdsNativeMode() && entered) {
    computePointerLockCenter();
    recenterMouse();
  }
}

void RelativeMouseModel::onWindowBlur() {
  // Reporting the pointer as outside also makes a waiting recentre give up, so the cursor is not
  // pulled back while another window is in use.
  if (mode_.get() && hooks_.setPointerInside) hooks_.setPointerInside(false);
}

void RelativeMouseModel::onWindowFocus() {
  if (!mode_.get()) return;
  if (holdsNativeMode()) {
    if (hooks_.setPointerInside) hooks_.setPointerInside(false);
    return;
  }
  if (!pictureSize_) return disableWithCleanup();
  if (hooks_.setPointerInside) hooks_.setPointerInside(false);
  computePointerLockCenter();
}

void RelativeMouseModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ++enableRequest_;
  performCleanupCore();
  pictureSize_.reset();
  mode_.set(false);
  // Moved out before the call and then nulled, because a moved-from callable has no defined
  // content. The callback therefore cannot run a second time through a later disable.
  if (auto fn = std::move(onDisable)) {
    onDisable = nullptr;
    fn();
  }
}

}  // namespace ui
