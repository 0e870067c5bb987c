#pragma once
// The quality monitor over the remote screen: one row per figure, redrawn
// on every change of the session's quality-monitor model; nothing while its
// show flag is false.

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/models/quality_monitor_model.hpp"

namespace ui {

struct QualityMonitorRow {
  QString label;
  QString value;
  QColor colour;
  friend bool operator==(const QualityMonitorRow&, const QualityMonitorRow&) = default;
};

// The rows as shown, units appended; labels are not translated.
std::vector<QualityMonitorRow> qualityMonitorRows(const QualityMonitorData& data);

class QualityMonitor final : public QWidget {
 public:
  explicit QualityMonitor(std::shared_ptr<QualityMonitorModel> model, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void redraw();

  std::shared_ptr<QualityMonitorModel> model_;
  Subscription showSub_;
  Subscription dataSub_;
};

}  // namespace ui
