#pragma once
// The session's quality figures as the quality monitor shows them: whether
// to show it, and the latest texts the core sent (none before the first).
// A notifying holder; the session model fills it from the core's events.

#include <QString>

#include <optional>

#include "ui/core/observable.hpp"

namespace ui {

struct QualityMonitorData {
  std::optional<QString> speed;
  std::optional<QString> fps;
  std::optional<QString> delay;
  std::optional<QString> targetBitrate;
  std::optional<QString> codecFormat;
  std::optional<QString> chroma;
  friend bool operator==(const QualityMonitorData&, const QualityMonitorData&) = default;
};

class QualityMonitorModel {
 public:
  Observable<bool> show{false};
  Observable<QualityMonitorData> data;
};

}  // namespace ui
