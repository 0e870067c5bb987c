#pragma once
// A session's settings dialogs: the custom image quality (a quality slider
// with "More", and a frame-rate slider, whose values reach the core 1 s
// after the last change) and the trackpad speed (a slider and a text field
// in step, stored on "OK"). Both show in the session's dialog manager; the
// rules are in ui/models (setting_widgets.hpp).

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/setting_widgets.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace ui {

class FFI;
class WindowContext;

// The two rows of the custom image quality: the quality slider, its value
// ("50%"), "Bitrate" and, when offered, "More"; then, when shown, the
// frame-rate slider, its value and "FPS".
class CustomImageQualityControls final : public QWidget {
 public:
  CustomImageQualityControls(WindowContext& ctx, std::shared_ptr<CustomQualityControls> model,
                             QWidget* parent = nullptr);
  ~CustomImageQualityControls() override;

  CustomQualityControls& model() { return *model_; }
  QSlider* qualitySlider() const { return qualitySlider_; }
  QLabel* qualityValue() const { return qualityValue_; }
  QCheckBox* moreBox() const { return more_; }
  QSlider* fpsSlider() const { return fpsSlider_; }
  QLabel* fpsValue() const { return fpsValue_; }

 private:
  void showQuality();
  void showFps();

  std::shared_ptr<CustomQualityControls> model_;
  QSlider* qualitySlider_ = nullptr;
  QLabel* qualityValue_ = nullptr;
  QCheckBox* more_ = nullptr;
  QSlider* fpsSlider_ = nullptr;
  QLabel* fpsValue_ = nullptr;
  Subscription qualitySub_;
  Subscription fpsSub_;
  Subscription moreSub_;
};

// Opens "Custom Image Quality" for the session; the future completes once
// the dialog is shown (or the session went meanwhile).
bridge::Future<void> customImageQualityDialog(const bridge::SessionId& sessionId, const QString& peerId,
                                              FFI& ffi);

// The trackpad speed's slider (10 to 1000 by 10) and field ("%" after it),
// kept in step through the editor's speed.
class TrackpadSpeedControl final : public QWidget {
 public:
  TrackpadSpeedControl(WindowContext& ctx, std::shared_ptr<TrackpadSpeedEditor> editor,
                       std::function<void(const QString&)> onSubmit, QWidget* parent = nullptr);
  ~TrackpadSpeedControl() override;

  QSlider* slider() const { return slider_; }
  QLineEdit* field() const { return field_; }

 private:
  std::shared_ptr<TrackpadSpeedEditor> editor_;
  std::function<void(const QString&)> onSubmit_;
  QSlider* slider_;
  QLineEdit* field_;
  Subscription speedSub_;
};

// Opens "Trackpad speed" for the session.
void trackpadSpeedDialog(const bridge::SessionId& sessionId, FFI& ffi);

}  // namespace ui
