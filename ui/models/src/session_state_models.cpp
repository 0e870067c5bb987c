#include "ui/models/session_state_models.hpp"

#include "ui/models/peer_info.hpp"

namespace ui {

void RecordingModel::updateStatus(bool recording) {
  recording_ = recording;
  changed.notify();
}

Task<void> RecordingModel::toggle() { co_return; }

void ElevationModel::onPeerInfo(const PeerInfo& pi) {
  canElevate = pi.platform == QStringLiteral("Windows") && !pi.sasEnabled;
  running = false;
}

}  // namespace ui
