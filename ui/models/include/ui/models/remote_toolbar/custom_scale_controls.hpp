#pragma once
// The logic of a custom-scale control of one session: the percent shown
// (5..1000) and the slider position (0..1), mapped so that 5..100 % takes
// the first third of the slider, a snap to 100 %, and the store of the
// chosen percent once the control has rested for 300 ms (switching the view
// style to "custom" when needed).

#include <functional>
#include <memory>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class FFI;
class WindowContext;

class CustomScaleControls {
 public:
  static constexpr int64_t kDebounceMs = 300;
  static constexpr double kSnapWindow = 0.006;

  // `onScaleChanged` receives every new percent (optional).
  CustomScaleControls(WindowContext& ctx, std::weak_ptr<FFI> ffi,
                      std::function<void(int)> onScaleChanged = {});
  // Cancels a pending store: a change within the last 300 ms is not kept.
  ~CustomScaleControls();
  CustomScaleControls(const CustomScaleControls&) = delete;
  CustomScaleControls& operator=(const CustomScaleControls&) = delete;

  int scaleValue() const { return scaleValue_; }
  double sliderPosition() const { return position_; }

  // Reads the stored percent; the owner calls it once, after its first
  // frame was drawn. Stores nothing and calls no callback.
  void loadStoredPercent();
  void onSliderChanged(double position);
  void nudgeScale(int delta);

  static double mapPercentToPos(int percent);
  static int mapPosToPercent(double position);
  static double snapNormalizedPos(double position);

  // Told whenever the percent or the position shown changes.
  Notifier changed;

 private:
  void debounce(int percent);
  void armStore(int64_t ms);
  static Task<void> applyScale(WindowContext& ctx, std::weak_ptr<FFI> ffi,
                               std::weak_ptr<CustomScaleControls*> self, int percent);
  static Task<void> loadTask(WindowContext& ctx, std::weak_ptr<FFI> ffi,
                             std::weak_ptr<CustomScaleControls*> self);

  WindowContext& ctx_;
  std::weak_ptr<FFI> ffi_;
  std::function<void(int)> onScaleChanged_;
  int scaleValue_ = 100;
  double position_;
  // The debouncer of the percent. A drag moves the slider at every
  // pointer event: rather than restarting a timer each time, a move only
  // pushes the due time on, and the one timer waits again for what is left
  // when it fires early.
  TimerId storeTimer_ = 0;
  int64_t storeDueMs_ = 0;
  int debouncedPercent_ = 100;  // the percent the debouncer keeps
  // Expires with this object; tasks check it after every wait.
  std::shared_ptr<CustomScaleControls*> self_;
};

}  // namespace ui
