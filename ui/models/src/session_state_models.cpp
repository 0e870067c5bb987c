/*
 * Sends the recording switch of a session to the bridge, keeps the recording state it is told, and
 * works out from the peer's details whether elevation can be offered.
 */
#include "ui/models/session_state_models.hpp"

#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/session_window_ops.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kRecordingLog{"ui::models"};

}  // namespace

void RecordingModel::updateStatus(bool recording) {
  recording_ = recording;
  changed.notify();
}

Task<void> RecordingModel::toggle() {
  // What the waits below need is copied out first and the strong reference dropped, so a toggle in
  // progress does not keep the session alive.
  std::weak_ptr<FFI> owner = parent_;
  auto p = owner.lock();
  if (!p) co_return;
  const bool start = !recording_;
  const bridge::SessionId sessionId = p->sessionId;
  const PeerDisplays shown = p->ffiModel->peerDisplays();
  p.reset();
  if (start) {
    if (SessionWindowOps* ops = ctx_.registry().tryFind<SessionWindowOps>(QString())) {
      co_await ops->sessionRefreshVideo(sessionId, shown);
      if (!owner.lock()) co_return;
    }
  }
  // recording_ stays as it is here; updateStatus() changes it.
  auto r = co_await ctx_.bridge().sessionRecordScreen(sessionId, start);
  if (!r) ZLOG_DEBUG(kRecordingLog, "session_record_screen: {}", r.error().toString().toStdString());
}

void ElevationModel::onPeerInfo(const PeerInfo& pi) {
  canElevate = pi.platform == QStringLiteral("Windows") && !pi.sasEnabled;
  running = false;
}

}  // namespace ui
