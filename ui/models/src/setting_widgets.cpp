/*
 * Backs the controls for custom image quality, frame rate and trackpad speed: reads the stored
 * values, checks their ranges and sends changes over the bridge. readCustomQualityOpening()
 * gathers the starting values and what may be offered. CustomQualityControls takes slider moves,
 * passes them through one RememberingDebouncer per value and then calls the actions in its Params,
 * while CustomQualitySender turns values into bridge calls and adds the initial ones on first use.
 * TrackpadSpeedEditor works apart from these, matching a text with a slider until submit() saves.
 * Sessions are held weakly across waits, so pending work does not keep one open.
 */
#include "ui/models/setting_widgets.hpp"

#include <zyk_common/log.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "bridge/bridge_api.hpp"
#include "ui/core/json.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kSettingWidgetsLog{"ui::models::setting_widgets"};

constexpr int kDecimalMaxBytes = 64;

// Drops the fraction towards zero, so 49.9 becomes 49. Converting a double outside the int32_t
// range is undefined, so the limits are handled before the cast; NaN and the infinities give 0.
int32_t settingWidgetsTruncate(double value) {
  if (!std::isfinite(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(t);
}

QString settingWidgetsNumber(std::optional<double> value) {
  return value ? QString::number(*value) : QStringLiteral("null");
}

// Below `version` by the core's version numbers; an unreadable version is
// below (the newer rows are not offered).
bool settingWidgetsBelow(WindowContext& ctx, const QString& peerVersion, const char* version) {
  auto cmp = versionCmp(ctx, peerVersion, QString::fromLatin1(version));
  if (!cmp) {
    ZLOG_DEBUG(kSettingWidgetsLog, "version_to_number: {}", cmp.error().toString().toStdString());
    return true;
  }
  return cmp.value() < 0;
}

}  // namespace

// An index outside the steps lands on the nearest end. positions() must be at least 1, since
// std::clamp needs its lower bound not to exceed its upper one.
int SliderSteps::valueAt(int index) const { return min + step * std::clamp(index, 0, positions() - 1); }

// Picks the nearest step: with min 10 and step 5, 23 gives 2.6 and rounds to index 3, if there are
// that many steps. The clamp works on the double, so an infinity still fits the cast; NaN would
// slip through it and is caught first.
int SliderSteps::indexOf(double value) const {
  if (std::isnan(value)) return 0;
  const double i = std::round((value - min) / step);
  return static_cast<int>(std::clamp(i, 0.0, static_cast<double>(positions() - 1)));
}

// The result says what to hide. A relayed connection on the public server hides both rows whatever
// the peer's version; otherwise each row depends on its own version check.
CustomQualityOffer customQualityOffer(bool publicServer, bool direct, bool belowFpsVersion,
                                      bool belowMoreVersion) {
  const bool relayedOnPublic = publicServer && !direct;
  return CustomQualityOffer{relayedOnPublic || belowFpsVersion, relayedOnPublic || belowMoreVersion};
}

std::optional<double> parseDecimal(const QString& text) {
  if (text.isEmpty() || text.size() > kDecimalMaxBytes) return std::nullopt;
  int i = 0;
  if (text[0] == u'+' || text[0] == u'-') ++i;
  int digits = 0;
  bool point = false;
  for (int k = i; k < text.size(); ++k) {
    const QChar c = text[k];
    if (c >= u'0' && c <= u'9') {
      ++digits;
    } else if (c == u'.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  bool ok = false;
  const double v = text.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A value out of range is replaced by the default, not moved to the nearest end. So a stored
// quality that fits just the larger range falls back to the default once that range is not
// offered.
double checkedCustomQuality(double quality, bool moreOffered) {
  const double highest = moreOffered ? kMoreQualitySteps.max : kQualitySteps.max;
  if (std::isnan(quality) || quality < kQualitySteps.min || quality > highest) return kDefaultCustomQuality;
  return quality;
}

double checkedCustomFps(double fps) {
  if (std::isnan(fps) || fps < kFpsSteps.min || fps > kFpsSteps.max) return kDefaultCustomFps;
  return fps;
}

double initialCustomQuality(const std::optional<std::vector<int32_t>>& stored, bool moreOffered) {
  if (!stored || stored->empty()) return kDefaultCustomQuality;
  return checkedCustomQuality(stored->front(), moreOffered);
}

// Unset, unreadable and out-of-range texts all end at kDefaultCustomFps.
double initialCustomFps(const std::optional<QString>& stored) {
  if (!stored) return kDefaultCustomFps;
  return checkedCustomFps(parseDecimal(*stored).value_or(kDefaultCustomFps));
}

// Gives nullopt when a check after a wait finds the session gone. Failed bridge reads are logged
// and replaced by fallbacks, so they do not stop the opening.
Task<std::optional<CustomQualityOpening>> readCustomQualityOpening(WindowContext& ctx,
                                                                   bridge::SessionId sessionId,
                                                                   QString peerId,
                                                                   std::weak_ptr<FFI> session) {
  // Direct only once the record says so; unknown or unset counts as relayed.
  const ConnectionType* type = ConnectionTypeState::tryFind(ctx, peerId);
  // Read before the first wait, because the pointer refers to shared state that may change while
  // this coroutine is suspended.
  const bool direct = type != nullptr && type->direct.get().isEmpty();
  auto publicFuture = ctx.bridge().mainIsUsingPublicServer();
  auto onPublic = co_await publicFuture;
  if (!onPublic) {
    ZLOG_DEBUG(kSettingWidgetsLog, "main_is_using_public_server: {}",
               onPublic.error().toString().toStdString());
  }
  // A failed query counts as not public, so it hides nothing by itself.
  const bool publicServer = onPublic && onPublic.value();
  QString version;
  {
    // The inner scope releases the strong reference before the next wait.
    auto ffi = session.lock();
    if (!ffi) co_return std::nullopt;
    if (ffi->ffiModel) version = ffi->ffiModel->pi.version;
  }
  CustomQualityOpening out;
  out.offer = customQualityOffer(publicServer, direct, settingWidgetsBelow(ctx, version, "1.2.0"),
                                 settingWidgetsBelow(ctx, version, "1.2.2"));
  auto qualityFuture = ctx.bridge().sessionGetCustomImageQuality(sessionId);
  auto stored = co_await qualityFuture;
  if (session.expired()) co_return std::nullopt;
  std::optional<std::vector<int32_t>> list;
  if (!stored) {
    ZLOG_DEBUG(kSettingWidgetsLog, "session_get_custom_image_quality: {}",
               stored.error().toString().toStdString());
  } else if (stored.value()) {
    list.emplace(stored.value()->begin(), stored.value()->end());
  }
  // The offer has to be known by now: it decides the upper limit the stored quality is checked
  // against.
  out.quality = initialCustomQuality(list, !out.offer.moreHidden);
  auto fpsFuture = ctx.bridge().sessionGetOption(sessionId, QStringLiteral("custom-fps"));
  auto fps = co_await fpsFuture;
  if (session.expired()) co_return std::nullopt;
  if (!fps)
    ZLOG_DEBUG(kSettingWidgetsLog, "session_get_option custom-fps: {}", fps.error().toString().toStdString());
  out.fps = initialCustomFps(fps ? fps.value() : std::nullopt);
  co_return out;
}

RememberingDebouncer::RememberingDebouncer(Timers& timers, const Clock& clock, int64_t ms, double initial,
                                           std::function<void(double)> action)
    : timers_(timers), clock_(clock), ms_(ms), last_(initial), action_(std::move(action)) {}

// A value equal to the last one is dropped and does not prolong a running wait. A new one moves
// changedAt_ and starts a timer only if none is pending; due() makes up the difference.
void RememberingDebouncer::give(double value) {
  if (value == last_) return;
  last_ = value;
  changedAt_ = clock_.monotonicMs();
  if (!isPending()) wait(ms_);
}

void RememberingDebouncer::wait(int64_t ms) {
  // A wait of its own length each time; the old one has run out.
  wait_.emplace(timers_, ms);
  wait_->call([this] { due(); });
}

// Passes the value on once ms_ have gone by since the last change. With ms_ 1000 and values given
// at 0 and 600, the timer at 1000 finds 600 left, waits again and delivers the second value at
// 1600.
void RememberingDebouncer::due() {
  const int64_t left = changedAt_ + ms_ - clock_.monotonicMs();
  if (left > 0) {
    wait(left);
    return;
  }
  if (action_) action_(last_);
}

CustomQualitySender::CustomQualitySender(WindowContext& ctx, bridge::SessionId sessionId,
                                         std::weak_ptr<FFI> session, double initialQuality, double initialFps,
                                         bool fpsHidden)
    : ctx_(ctx),
      sessionId_(std::move(sessionId)),
      session_(std::move(session)),
      initialQuality_(initialQuality),
      initialFps_(initialFps),
      fpsHidden_(fpsHidden) {}

// A failure is logged and not passed on, so setCustomValues() carries on with its next value.
Task<void> CustomQualitySender::sendQuality(double quality) {
  if (session_.expired()) co_return;
  auto sent = ctx_.bridge().sessionSetCustomImageQuality(sessionId_, settingWidgetsTruncate(quality));
  auto r = co_await sent;
  if (!r) {
    ZLOG_DEBUG(kSettingWidgetsLog, "session_set_custom_image_quality: {}",
               r.error().toString().toStdString());
  }
}

Task<void> CustomQualitySender::sendFps(double fps) {
  if (session_.expired()) co_return;
  auto sent = ctx_.bridge().sessionSetCustomFps(sessionId_, settingWidgetsTruncate(fps));
  auto r = co_await sent;
  if (!r) ZLOG_DEBUG(kSettingWidgetsLog, "session_set_custom_fps: {}", r.error().toString().toStdString());
}

// The first call also sends the initial value of whatever it was not given. With an initial fps of
// 30, a first call with quality 60 sends 60 and then 30, unless fps is hidden; a second such call
// sends just the quality.
Task<void> CustomQualitySender::setCustomValues(std::optional<double> quality, std::optional<double> fps) {
  // Keeps the sender alive over the waits, which requires that a shared_ptr owns it.
  auto self = shared_from_this();
  ZLOG_DEBUG(kSettingWidgetsLog, "{}",
             (QStringLiteral("setCustomValues quality:") + settingWidgetsNumber(quality) +
              QStringLiteral(", fps:") + settingWidgetsNumber(fps))
                 .toStdString());
  // Each flag is set before its wait, so that a step running meanwhile
  // does not send the initial value again.
  if (quality) {
    qualitySent_ = true;
    co_await sendQuality(*quality);
  }
  if (fps) {
    fpsSent_ = true;
    co_await sendFps(*fps);
  }
  if (!qualitySent_) {
    qualitySent_ = true;
    co_await sendQuality(initialQuality_);
  }
  // fpsHidden_ holds back just the initial fps; one passed in by the caller is sent regardless.
  if (!fpsHidden_ && !fpsSent_) {
    fpsSent_ = true;
    co_await sendFps(initialFps_);
  }
}

void CustomQualitySender::send(std::optional<double> quality, std::optional<double> fps) {
  spawn(ctx_, "setCustomValues", setCustomValues(quality, fps));
}

std::shared_ptr<CustomQualityControls> CustomQualityControls::create(WindowContext& ctx, Params params) {
  return std::shared_ptr<CustomQualityControls>(new CustomQualityControls(ctx, std::move(params)));
}

// Starting values out of range are corrected here, and each debouncer starts from the corrected
// value, so the correction alone triggers no action. The larger range starts switched on when the
// quality already lies above kQualitySteps.max.
CustomQualityControls::CustomQualityControls(WindowContext& ctx, Params params)
    : ctx_(ctx),
      params_(std::move(params)),
      showFps_(params_.showFps),
      moreOffered_(params_.moreOffered),
      quality_(checkedCustomQuality(params_.initialQuality, params_.moreOffered)),
      fps_(checkedCustomFps(params_.initialFps)),
      more_(quality_() > kQualitySteps.max) {
  // The address makes the tag differ between controls that are alive at the same time.
  holdTag_ =
      QStringLiteral("custom_image_quality_pending_") + QString::number(reinterpret_cast<quintptr>(this), 16);
  qualityDebouncer_ =
      std::make_unique<RememberingDebouncer>(ctx_.timers(), ctx_.clock(), kCustomQualityDebounceMs,
                                             quality_(), [this](double v) { fired(params_.onQuality, v); });
  fpsDebouncer_ =
      std::make_unique<RememberingDebouncer>(ctx_.timers(), ctx_.clock(), kCustomQualityDebounceMs, fps_(),
                                             [this](double v) { fired(params_.onFps, v); });
}

CustomQualityControls::~CustomQualityControls() = default;

void CustomQualityControls::moveQuality(double value) {
  quality_.set(value);
  qualityDebouncer_->give(value);
  holdWhilePending();
}

void CustomQualityControls::moveFps(double value) {
  if (!showFps_) return;
  fps_.set(value);
  fpsDebouncer_->give(value);
  holdWhilePending();
}

// Switching off pulls a quality above the normal range down to its maximum, and that goes out
// through the debouncer. In the other cases the quality is unchanged and give() drops it as equal.
void CustomQualityControls::setMore(std::optional<bool> on) {
  if (!on || !moreOffered_) return;
  more_.set(*on);
  if (!*on && quality_() > kQualitySteps.max) quality_.set(kQualitySteps.max);
  qualityDebouncer_->give(quality_());
  holdWhilePending();
}

// Puts a shared reference to these controls in the registry, so that a change still waiting is
// delivered even if the owner lets go within the debounce time. held_ keeps this to one entry.
void CustomQualityControls::holdWhilePending() {
  if (held_ || !pending()) return;
  held_ = true;
  ctx_.registry().put<CustomQualityControls>(holdTag_, shared_from_this());
}

void CustomQualityControls::fired(const std::function<void(double)>& action, double value) {
  // An exception from the action stops here, so that the hold below is still released.
  if (action) {
    try {
      action(value);
    } catch (const std::exception& e) {
      ZLOG_DEBUG(kSettingWidgetsLog, "custom image quality action failed: {}", e.what());
    }
  }
  if (!held_ || pending()) return;
  // Let go on a later turn: the timer that called here runs inside these
  // controls' own debouncer.
  std::weak_ptr<CustomQualityControls> weak = weak_from_this();
  WindowContext* ctx = &ctx_;
  // The checks are repeated because another move may have started a wait before this turn. self
  // also keeps the object, and with it holdTag_, alive while the registry drops its reference.
  ctx_.tasks().post([weak, ctx] {
    auto self = weak.lock();
    if (!self || !self->held_ || self->pending()) return;
    self->held_ = false;
    ctx->registry().remove<CustomQualityControls>(self->holdTag_);
  });
}

std::optional<int> parseTrackpadSpeed(const QString& text) {
  // Longer texts are no integer of the range; the bound keeps the
  // conversion small.
  if (text.size() > 32) return std::nullopt;
  const auto v = parseInteger(text.toStdString());
  // The range is checked before the cast, so narrowing to int cannot alter the number.
  if (!v || *v < kTrackpadSpeedLowest || *v > kTrackpadSpeedHighest) return std::nullopt;
  return static_cast<int>(*v);
}

// Rounds and clamps as a double, so the cast stays in range. NaN has no order to clamp by and
// takes the lowest speed.
int trackpadSliderSpeed(double value) {
  if (std::isnan(value)) return kTrackpadSpeedLowest;
  return static_cast<int>(std::clamp(std::round(value), static_cast<double>(kTrackpadSpeedLowest),
                                     static_cast<double>(kTrackpadSpeedHighest)));
}

TrackpadSpeedEditor::TrackpadSpeedEditor(WindowContext& ctx, bridge::SessionId sessionId,
                                         std::weak_ptr<FFI> session)
    : ctx_(ctx), sessionId_(std::move(sessionId)), session_(std::move(session)) {
  // Used when the session or its input model is gone. initial_ is later what submit() compares
  // with to see whether anything changed.
  int initial = 100;
  if (auto ffi = session_.lock(); ffi && ffi->inputModel) initial = ffi->inputModel->trackpadSpeed;
  initial_ = initial;
  speed_.setQuietly(initial);
  text_ = QString::number(initial);
}

// While the text is no valid speed, speed_ keeps its last good number, so half-typed input does
// not disturb it.
void TrackpadSpeedEditor::edited(const QString& text) {
  setCurrentText(text);
  if (auto v = parseTrackpadSpeed(text)) speed_.set(*v);
}

QString TrackpadSpeedEditor::slid(double value) {
  const int v = trackpadSliderSpeed(value);
  speed_.set(v);
  text_ = QString::number(v);
  return text_;
}

// What gets saved is text_, not speed_, so an unreadable text is refused with a notice of the
// range even though speed_ still holds a valid number. An unchanged speed skips the bridge and
// counts as done.
Task<TrackpadSpeedEditor::Submitted> TrackpadSpeedEditor::submit(std::optional<QString> text) {
  auto self = shared_from_this();
  if (saving_()) co_return Submitted::busy;
  if (text) text_ = *text;
  const auto speed = parseTrackpadSpeed(text_);
  if (!speed) {
    ToastOptions red;
    red.error = true;
    ctx_.toasts().showNotice(translate(ctx_, QStringLiteral("Invalid format")) + QStringLiteral(": ") +
                                 QString::number(kTrackpadSpeedLowest) + QLatin1Char('-') +
                                 QString::number(kTrackpadSpeedHighest),
                             red);
    co_return Submitted::refused;
  }
  // Set before the first wait, so that a second submit during the save answers busy.
  saving_.set(true);
  if (*speed != initial_) {
    auto stored = ctx_.bridge().sessionSetTrackpadSpeed(sessionId_, *speed);
    auto r = co_await stored;
    if (!r) {
      ZLOG_DEBUG(kSettingWidgetsLog, "Failed to save trackpad speed: {}", r.error().toString().toStdString());
      ToastOptions red;
      red.error = true;
      ctx_.toasts().showNotice(translate(ctx_, QStringLiteral("Failed")), red);
      // Cleared so that the user can submit again after a failed save.
      saving_.set(false);
      co_return Submitted::failed;
    }
    std::optional<bridge::Future<void>> update;
    // The strong reference ends with this statement and is not held over the wait below.
    if (auto ffi = session_.lock(); ffi && ffi->inputModel) update = ffi->inputModel->updateTrackpadSpeed();
    if (update) {
      auto updated = co_await *update;
      // The speed is already stored at this point, so a failed refresh of the input model is
      // logged and the submit still counts as done.
      if (!updated) {
        ZLOG_DEBUG(kSettingWidgetsLog, "Failed to save trackpad speed: {}",
                   updated.error().toString().toStdString());
      }
    }
  }
  co_return Submitted::done;
}

}  // namespace ui
