#pragma once
// The model hub of one session object: what the session knows of its peer
// (description and displays), its permissions and small states, its
// message-box and reconnect state, and the dispatcher that turns each event
// map of the session (or, for windows without a session, each global event
// no named handler took) into a call of the right model.
//
// Lives as long as its FFI and reaches the FFI only through a weak
// reference, re-checked after every wait: an action whose FFI is gone is
// skipped.

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "bridge/value.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/session_window_ops.hpp"

namespace ui {

class FFI;
class OverlayDialogManager;
class VirtualMouseMode;
class WindowContext;

class FfiModel final : public SessionDisplayHooks {
 public:
  // The dispatcher of one session (or of a window's global events): takes
  // one event map, completes when the event's awaited actions did.
  using EventListener = std::function<bridge::Future<void>(const Json& evt)>;

  // `parent` is being constructed: its session ID is set, its models may
  // not be.
  FfiModel(WindowContext& ctx, FFI& parent);
  ~FfiModel() override;
  FfiModel(const FfiModel&) = delete;
  FfiModel& operator=(const FfiModel&) = delete;

  // Fields, in the order of the session model.
  CachedPeerData cachedPeerData;
  PeerInfo pi;
  std::optional<int> lastSelectedMonitor;
  std::optional<int> pendingMonitorRestore;
  std::optional<TimerId> pendingMonitorRestoreTimer;
  std::optional<DisplayRect> rect;
  // The same table as cachedPeerData.permissions.
  std::shared_ptr<std::map<QString, bool>> permissions;
  std::optional<bool> secure;
  std::optional<bool> direct;
  bool touchMode = false;
  std::unique_ptr<VirtualMouseMode> virtualMouseMode;
  std::optional<TimerId> restartReconnectTimer;
  std::optional<int64_t> offlineSince;  // monotonic ms
  bool viewOnly = false;
  bool showMyCursor = false;
  std::weak_ptr<FFI> parent;
  bridge::SessionId sessionId;
  Observable<bool> waitingDialogShown{true};
  std::optional<TimerId> waitingDialogTimer;
  Observable<bool> awaitingFirstImage{true};
  bool textureSwitching = false;
  std::optional<TimerId> screenshotTimer;

  // Told after each change that calls for a redraw.
  Notifier changed;
  void notifyListeners() { changed.notify(); }

  WindowContext& ctx() { return ctx_; }

  // --- lifecycle and dispatch ---
  void clear();
  EventListener startEventListener(const bridge::SessionId& sessionId, const QString& peerId);
  void updateEventListener(const bridge::SessionId& sessionId, const QString& peerId);
  // One event map; failures of its handler are logged and dropped. The
  // rows that wait run as a task, the others before this returns.
  bridge::Future<void> dispatchEvent(const Json& evt, const bridge::SessionId& sessionId,
                                     const QString& peerId);
  // The same as a task.
  Task<void> dispatch(Json evt, bridge::SessionId sessionId, QString peerId);
  Task<void> handleCachedPeerData(CachedPeerData data, QString peerId);
  Task<void> handleCursorData(QString id, int32_t hotx, int32_t hoty, int32_t width, int32_t height,
                              bridge::Bytes colors);
  void updateLastCursorId(const Json& evt);
  void handleCursorId(const Json& evt);

  // --- peer information and displays ---
  bool isPeerAndroid() const;
  bool isPeerLinux() const;
  bool isPeerWindows() const;
  std::optional<DisplayRect> displaysRect() const;
  std::optional<DisplayRect> globalDisplaysRect() const;
  bool isOriginalResolution() const;
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;
  void _cancelPendingMonitorRestore();
  Task<void> handlePeerInfo(Json evt, QString peerId, bool isCache);
  void handleSyncPeerInfo(const Json& evt, const bridge::SessionId& sessionId, const QString& peerId);
  void handlePlatformAdditions(const Json& evt);
  void handleSwitchDisplay(const Json& evt, const bridge::SessionId& sessionId, const QString& peerId);
  void handleFollowCurrentDisplay(const Json& evt, const bridge::SessionId& sessionId, const QString& peerId);
  void handleResolutions(const Json& resolutions);
  Task<void> updateCurDisplay(bridge::SessionId sessionId, bool updateCursorPos = false);
  void switchToNewDisplay(int display, const bridge::SessionId& sessionId, const QString& peerId,
                          bool updateCursorPos = false) override;
  static Display evtToDisplay(const Json& evt);
  Task<void> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);
  // What the window's display helpers read.
  PeerDisplays peerDisplays() const;

  // SessionDisplayHooks
  void recordDisplaySelection(int display) override;
  void cancelPendingMonitorRestore() override { _cancelPendingMonitorRestore(); }
  void dropCurrentImage() override;

  // --- message boxes and reconnects (session_messages.cpp) ---
  void handleMsgBox(const Json& evt, const bridge::SessionId& sessionId);
  void showMsgBox(const bridge::SessionId& sessionId, const QString& type, const QString& title,
                  const QString& text, const QString& link, bool hasRetry,
                  OverlayDialogManager& dialogManager);
  // Starts the offline period at the first qualifying report.
  bool shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text);
  void showPrivacyFailedDialog(const bridge::SessionId& sessionId, const QString& type, const QString& title,
                               const QString& text, const QString& link, bool hasRetry,
                               OverlayDialogManager& dialogManager);
  void showRelayHintDialog(const bridge::SessionId& sessionId, const QString& type, const QString& title,
                           const QString& text, OverlayDialogManager& dialogManager);
  void showConnectedWaitingForImage(OverlayDialogManager& dialogManager, const bridge::SessionId& sessionId,
                                    const QString& type, const QString& title, const QString& text);
  void reconnect(OverlayDialogManager& dialogManager, const bridge::SessionId& sessionId, bool forceRelay);
  void cancelMsgBox(const Json& evt, const bridge::SessionId& sessionId);
  void handleToast(const Json& evt);
  void handleMultipleWindowsSession(const Json& evt, const bridge::SessionId& sessionId);
  void _handleUseTextureRender(const Json& evt, const bridge::SessionId& sessionId);
  // Cancels and clears the restart-reconnect wait.
  void resetRestartReconnectState();

  // --- permissions and states ---
  bool keyboard() const;
  void updatePermission(const Json& evt, const QString& peerId);
  void setPermissions(const std::map<QString, bool>& values);
  void clearPermissions();
  void setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType);
  Task<void> updatePrivacyMode(bridge::SessionId sessionId, QString peerId);
  void updateBlockInputState(const Json& evt, const QString& peerId);
  void setViewOnly(const QString& peerId, bool value);
  void setShowMyCursor(bool value);
  void _handleSyncPeerOption(const Json& evt, const QString& peerId);
  Task<void> checkDesktopKeyboardMode();
  void _handlePortableServiceRunning(const Json& evt);

  // --- print jobs, screenshots, audit ---
  void _handlePrinterRequest(const Json& evt, const bridge::SessionId& sessionId);
  void _handleScreenshot(const Json& evt, const bridge::SessionId& sessionId);
  Task<void> _queryAuditGuid(QString peerId);

 private:
  void dispatchNow(const Json& evt, const std::string& name, const bridge::SessionId& sessionId,
                   const QString& peerId);
  Task<void> dispatchAwaited(Json evt, std::string name, bridge::SessionId sessionId, QString peerId);
  // Starts `task` without waiting; its failure is logged and dropped.
  void startGuarded(std::string what, Task<void> task);
  void _updateSessionWidthHeight(const bridge::SessionId& sessionId);
  std::optional<DisplayRect> getDisplaysRect(const std::vector<Display>& list, bool useDisplayScale) const;
  // Decodes a "displays" text into `pi.displays`; throws when it does not.
  void applyDisplaysText(const Json& evt);

  WindowContext& ctx_;
};

}  // namespace ui
