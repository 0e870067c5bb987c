#pragma once
// The rules behind a session's two settings dialogs, headless:
// - custom image quality: the sliders' steps, which rows a peer is offered,
//   the values the dialog opens with, the debouncer that hands a value on
//   1 s after the last change, the value step that passes the values to the
//   core, and the state of the two sliders;
// - trackpad speed: the typed text's check and the dialog's state (the
//   speed the slider shows, the current text, the save).
// The widgets are in ui/views (setting_widgets.hpp).

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/types.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class FFI;
class WindowContext;

// Evenly spaced slider positions: min, min + step, …, max.
struct SliderSteps {
  int min;
  int max;
  int step;
  int positions() const { return (max - min) / step + 1; }
  // The value of a position (clamped to the range of positions).
  int valueAt(int index) const;
  // The position nearest to `value` (clamped; not a number: the first).
  int indexOf(double value) const;
};

inline constexpr SliderSteps kQualitySteps{10, 100, 5};        // 18 steps
inline constexpr SliderSteps kMoreQualitySteps{10, 2000, 10};  // 199 steps
inline constexpr SliderSteps kFpsSteps{5, 120, 5};             // 23 steps
inline constexpr SliderSteps kTrackpadSteps{10, 1000, 10};     // 99 steps

inline constexpr double kDefaultCustomQuality = 50;
inline constexpr double kDefaultCustomFps = 30;
inline constexpr int64_t kCustomQualityDebounceMs = 1000;

// ---- Custom image quality ------------------------------------------------

// What the dialog offers a peer: no frame-rate row and no "More" on a
// relayed connection through the public server, or for peers older than
// 1.2.0 (frame rate) and 1.2.2 ("More").
struct CustomQualityOffer {
  bool fpsHidden = true;
  bool moreHidden = true;
  friend bool operator==(const CustomQualityOffer&, const CustomQualityOffer&) = default;
};
CustomQualityOffer customQualityOffer(bool publicServer, bool direct, bool belowFpsVersion,
                                      bool belowMoreVersion);

// A decimal number: an optional sign, digits and an optional fraction
// ("30", "-2", "29.97", ".5"); nothing else, no blanks, at most 64 bytes.
std::optional<double> parseDecimal(const QString& text);
// The quality the controls start from: below 10, or above the range (2000
// with "More", else 100), or not a number, is 50.
double checkedCustomQuality(double quality, bool moreOffered);
// The frame rate the controls start from: outside 5..120 is 30.
double checkedCustomFps(double fps);
// The stored quality list's first element, checked; none or empty: 50.
double initialCustomQuality(const std::optional<std::vector<int32_t>>& stored, bool moreOffered);
// The stored "custom-fps" text as a decimal number, checked; none or
// unreadable: 30.
double initialCustomFps(const std::optional<QString>& stored);

// What the dialog opens with, read from the core and the session.
struct CustomQualityOpening {
  CustomQualityOffer offer;
  double quality = kDefaultCustomQuality;
  double fps = kDefaultCustomFps;
};
// Reads the connection type of `peerId`, the public-server flag, the
// peer's version and the stored values of the session. Failed reads count
// as "not offered" and the defaults. None when the session went meanwhile.
Task<std::optional<CustomQualityOpening>> readCustomQualityOpening(WindowContext& ctx,
                                                                   bridge::SessionId sessionId,
                                                                   QString peerId,
                                                                   std::weak_ptr<FFI> session);

// Remembers the last value it was given; an equal value is ignored, a
// different one moves the deadline to `ms` from now, and `action` gets the
// last value once `ms` passed without another new one. Starts from
// `initial`. Destroying it cancels a pending call.
//
// A slider gives a value per step, so a change during a wait does not
// restart the window's timer: the wait that runs out early starts again for
// the time still left.
class RememberingDebouncer {
 public:
  RememberingDebouncer(Timers& timers, const Clock& clock, int64_t ms, double initial,
                       std::function<void(double)> action);
  RememberingDebouncer(const RememberingDebouncer&) = delete;
  RememberingDebouncer& operator=(const RememberingDebouncer&) = delete;

  void give(double value);
  double last() const { return last_; }
  bool isPending() const { return wait_ && wait_->isPending(); }

 private:
  void wait(int64_t ms);
  void due();

  Timers& timers_;
  const Clock& clock_;
  int64_t ms_;
  double last_;
  int64_t changedAt_ = 0;
  std::function<void(double)> action_;
  std::optional<Debouncer> wait_;
};

// The dialog's value step: the first step sends both values (the untouched
// one with its initial value), later steps only what they are given. Sends
// nothing once the session is gone.
class CustomQualitySender final : public std::enable_shared_from_this<CustomQualitySender> {
 public:
  CustomQualitySender(WindowContext& ctx, bridge::SessionId sessionId, std::weak_ptr<FFI> session,
                      double initialQuality, double initialFps, bool fpsHidden);

  Task<void> setCustomValues(std::optional<double> quality, std::optional<double> fps);
  // Runs the value step detached in the window.
  void send(std::optional<double> quality, std::optional<double> fps);

 private:
  Task<void> sendQuality(double quality);
  Task<void> sendFps(double fps);

  WindowContext& ctx_;
  bridge::SessionId sessionId_;
  std::weak_ptr<FFI> session_;
  double initialQuality_;
  double initialFps_;
  bool fpsHidden_;
  bool qualitySent_ = false;
  bool fpsSent_ = false;
};

// The two sliders' state. The debouncers hand their values on 1 s after the
// last change, also after the dialog closed: while one is waiting the window
// keeps these controls (its registry), and lets them go once both are idle.
class CustomQualityControls final : public std::enable_shared_from_this<CustomQualityControls> {
 public:
  struct Params {
    std::function<void(double)> onFps;
    std::function<void(double)> onQuality;
    bool showFps = true;
    bool moreOffered = true;
    double initialFps = kDefaultCustomFps;
    double initialQuality = kDefaultCustomQuality;
  };
  static std::shared_ptr<CustomQualityControls> create(WindowContext& ctx, Params params);
  ~CustomQualityControls();

  const Observable<double>& quality() const { return quality_; }
  const Observable<double>& fps() const { return fps_; }
  const Observable<bool>& more() const { return more_; }
  bool showFps() const { return showFps_; }
  bool moreOffered() const { return moreOffered_; }
  // The quality slider's positions (with or without "More").
  const SliderSteps& qualitySteps() const { return more_() ? kMoreQualitySteps : kQualitySteps; }

  void moveQuality(double value);
  void moveFps(double value);
  // The "More" box changed to `on` (none: the third state, ignored).
  void setMore(std::optional<bool> on);
  bool pending() const { return qualityDebouncer_->isPending() || fpsDebouncer_->isPending(); }

 private:
  CustomQualityControls(WindowContext& ctx, Params params);
  void holdWhilePending();
  void fired(const std::function<void(double)>& action, double value);

  WindowContext& ctx_;
  Params params_;
  bool showFps_;
  bool moreOffered_;
  Observable<double> quality_;
  Observable<double> fps_;
  Observable<bool> more_;
  std::unique_ptr<RememberingDebouncer> qualityDebouncer_;
  std::unique_ptr<RememberingDebouncer> fpsDebouncer_;
  QString holdTag_;
  bool held_ = false;
};

// ---- Trackpad speed --------------------------------------------------------

inline constexpr int kTrackpadSpeedLowest = 10;
inline constexpr int kTrackpadSpeedHighest = 1000;

// The typed speed: an integer (as the session menus read them; no blanks)
// from 10 to 1000.
std::optional<int> parseTrackpadSpeed(const QString& text);
// A slider position's speed: rounded and clamped to 10..1000.
int trackpadSliderSpeed(double value);

// The trackpad-speed dialog's state: the speed the slider shows, the last
// text of the field, and the save.
class TrackpadSpeedEditor final : public std::enable_shared_from_this<TrackpadSpeedEditor> {
 public:
  enum class Submitted { busy, refused, failed, done };

  TrackpadSpeedEditor(WindowContext& ctx, bridge::SessionId sessionId, std::weak_ptr<FFI> session);

  int initialSpeed() const { return initial_; }
  const Observable<int>& speed() const { return speed_; }
  const QString& currentText() const { return text_; }
  const Observable<bool>& saving() const { return saving_; }

  // The field's text-changed action.
  void setCurrentText(const QString& text) { text_ = text; }
  // The user edited the field: the text becomes the current text and, when
  // it is a valid speed, the slider's.
  void edited(const QString& text);
  // The slider moved: answers the field's new text (also the current text).
  QString slid(double value);
  // OK or Enter (`text`: the field's text on Enter). Refused text shows the
  // red "Invalid format" notice; a changed speed is stored and taken over by
  // the session's input model; a failed store is logged and shown, and may be
  // tried again. `done` means the dialog closes.
  Task<Submitted> submit(std::optional<QString> text);

 private:
  WindowContext& ctx_;
  bridge::SessionId sessionId_;
  std::weak_ptr<FFI> session_;
  int initial_;
  Observable<int> speed_;
  QString text_;
  Observable<bool> saving_{false};
};

}  // namespace ui
