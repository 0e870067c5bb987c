#include "ui/models/ffi_model.hpp"

#include <nlohmann/json.hpp>

#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/session_picture_models.hpp"
#include "ui/models/session_state_models.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kFfiModelLog{"ui::models"};

}  // namespace

FfiModel::FfiModel(WindowContext& ctx, FFI& owner)
    : permissions(std::make_shared<std::map<QString, bool>>()), ctx_(ctx) {
  parent = owner.weak();
  clear();
  sessionId = owner.sessionId;
  cachedPeerData.permissions = permissions;
  virtualMouseMode = std::make_unique<VirtualMouseMode>(*this);
}

FfiModel::~FfiModel() = default;

void FfiModel::clear() {}

FfiModel::EventListener FfiModel::startEventListener(const bridge::SessionId&, const QString&) {
  return [](const Json&) { return bridge::Future<void>::ready({}); };
}

void FfiModel::updateEventListener(const bridge::SessionId&, const QString&) {}

Task<void> FfiModel::dispatch(Json, QString) { co_return; }

Task<void> FfiModel::handleCachedPeerData(CachedPeerData, QString) { co_return; }

Task<void> FfiModel::handleCursorData(QString, int32_t, int32_t, int32_t, int32_t, bridge::Bytes) {
  co_return;
}

void FfiModel::updateLastCursorId(const Json&) {}
void FfiModel::handleCursorId(const Json&) {}

bool FfiModel::isPeerAndroid() const { return pi.platform == QStringLiteral("Android"); }
bool FfiModel::isPeerLinux() const { return pi.platform == QStringLiteral("Linux"); }
bool FfiModel::isPeerWindows() const { return pi.platform == QStringLiteral("Windows"); }
std::optional<DisplayRect> FfiModel::displaysRect() const { return std::nullopt; }
std::optional<DisplayRect> FfiModel::globalDisplaysRect() const { return std::nullopt; }
bool FfiModel::isOriginalResolution() const { return false; }
bool FfiModel::isOriginalResolutionSet() const { return false; }
bool FfiModel::isVirtualDisplayResolution() const { return false; }
void FfiModel::_cancelPendingMonitorRestore() {}
Task<void> FfiModel::handlePeerInfo(Json, QString, bool) { co_return; }
void FfiModel::handleSyncPeerInfo(const Json&, const bridge::SessionId&, const QString&) {}
void FfiModel::handlePlatformAdditions(const Json&) {}
void FfiModel::handleSwitchDisplay(const Json&, const bridge::SessionId&, const QString&) {}
void FfiModel::handleFollowCurrentDisplay(const Json&, const bridge::SessionId&, const QString&) {}
void FfiModel::handleResolutions(const Json&) {}
Task<void> FfiModel::updateCurDisplay(bridge::SessionId, bool) { co_return; }
void FfiModel::switchToNewDisplay(int, const bridge::SessionId&, const QString&, bool) {}
Display FfiModel::evtToDisplay(const Json&) { return Display{}; }
Task<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString) { co_return; }
PeerDisplays FfiModel::peerDisplays() const {
  return PeerDisplays{static_cast<int>(pi.displays.get().size()), pi.currentDisplay};
}
void FfiModel::recordDisplaySelection(int display) { lastSelectedMonitor = display; }
void FfiModel::dropCurrentImage() {}

void FfiModel::resetRestartReconnectState() {
  if (restartReconnectTimer) ctx_.timers().cancel(*restartReconnectTimer);
  restartReconnectTimer.reset();
}

bool FfiModel::keyboard() const {
  auto it = permissions->find(QStringLiteral("keyboard"));
  return it == permissions->end() || it->second;
}
void FfiModel::updatePermission(const Json&, const QString&) {}
void FfiModel::setPermissions(const std::map<QString, bool>& values) { *permissions = values; }
void FfiModel::clearPermissions() { permissions->clear(); }
void FfiModel::setConnectionType(const QString&, bool, bool, const QString&) {}
Task<void> FfiModel::updatePrivacyMode(bridge::SessionId, QString) { co_return; }
void FfiModel::updateBlockInputState(const Json&, const QString&) {}
void FfiModel::setViewOnly(const QString&, bool) {}
void FfiModel::setShowMyCursor(bool) {}
void FfiModel::_handleSyncPeerOption(const Json&, const QString&) {}
Task<void> FfiModel::checkDesktopKeyboardMode() { co_return; }
void FfiModel::_handlePortableServiceRunning(const Json&) {}
void FfiModel::_handlePrinterRequest(const Json&, const bridge::SessionId&) {}
void FfiModel::_handleScreenshot(const Json&, const bridge::SessionId&) {}
Task<void> FfiModel::_queryAuditGuid(QString) { co_return; }

}  // namespace ui
