#pragma once
// The update download's dialogs over `UpdateProgressModel`: the download
// dialog with its progress bar, the error dialog (Download, Retry, Close),
// and the restart question once the core unpacked the new version. They
// are shown by the window-global session object's dialog manager.

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class OverlayDialogManager;
class UpdateProgressModel;
class WindowContext;

// Starts the download of the version named by `releasePageUrl` (an address
// ending in ".../tag/<version>"), or shows why it cannot start.
void handleUpdate(WindowContext& ctx, const QString& releasePageUrl);

// The progress view of the download dialog: owns the download's model,
// started when the view is made.
class UpdateProgress final : public QWidget {
 public:
  UpdateProgress(WindowContext& ctx, OverlayDialogManager& manager, QString releasePageUrl, QString downloadUrl,
                 std::shared_ptr<QString> downloadId, std::shared_ptr<std::function<void()>> cancelHook,
                 QWidget* parent = nullptr);
  ~UpdateProgress() override;

  UpdateProgressModel& model() { return *model_; }
  // What the bar shows: none for the indeterminate bar.
  std::optional<double> barValue() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void syncIndeterminate();

  WindowContext& ctx_;
  std::unique_ptr<UpdateProgressModel> model_;
  std::vector<Subscription> subscriptions_;
  TimerId spin_ = 0;
  int phase_ = 20;  // of 60 steps: the sweep starts in sight
};

}  // namespace ui
