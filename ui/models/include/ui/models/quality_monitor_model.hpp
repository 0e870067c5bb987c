#pragma once
// The session's quality figures as the quality monitor shows them: whether
// to show it, and the latest texts the core sent (none before the first).
// The session model hub hands it each "update_quality_status" event.

#include <QString>

#include <memory>
#include <optional>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/session_window_ops.hpp"

namespace ui {

class WindowContext;

struct QualityMonitorData {
  std::optional<QString> speed;
  std::optional<QString> fps;
  std::optional<QString> delay;
  std::optional<QString> targetBitrate;
  std::optional<QString> codecFormat;
  std::optional<QString> chroma;
  friend bool operator==(const QualityMonitorData&, const QualityMonitorData&) = default;
};

// Held by shared_ptr (the session object and the views share it).
class QualityMonitorModel : public std::enable_shared_from_this<QualityMonitorModel> {
 public:
  Observable<bool> show{false};
  Observable<QualityMonitorData> data;

  // Stores each present, non-empty text member; the frame rates are read
  // against the peer's displays (`FfiModel::peerDisplays`), none once the
  // session object is gone (the frame rate is then cleared). A member of
  // another kind ends the update there without a notification, keeping
  // what was stored before it.
  void updateQualityStatus(const Json& evt, std::optional<PeerDisplays> displays);
  // show := whether the session's "show-quality-monitor" toggle is on.
  bridge::Future<void> checkShowQualityMonitor(WindowContext& ctx, const bridge::SessionId& sessionId);
};

}  // namespace ui
