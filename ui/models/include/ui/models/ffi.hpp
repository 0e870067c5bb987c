#pragma once
// The session object: the root of one remote session as the interface sees
// it. It owns every model of its session, registers the session with the
// core, starts its stream, runs the step that takes each item of it, routes
// terminal replies to their terminal models, and closes the session again.
//
// Two kinds: one per session tab (made with the UUID of a session moved in
// from another window, or with a fresh one; the page calls `start`, and
// `close` when the tab goes), and one window-global instance per window,
// made at start-up and never started, that owns the models belonging to the
// window rather than to a session.
//
// The models that act on the session hold `weak()`: they never prolong its
// life and do nothing once it is gone.

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/frame_handshake.hpp"
#include "bridge/future.hpp"
#include "bridge/stream.hpp"
#include "bridge/types.hpp"
#include "ui/core/task.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/chat_model.hpp"
#include "ui/models/cm_file_model.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/file_model.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/quality_monitor_model.hpp"
#include "ui/models/server_model.hpp"
#include "ui/stubs/models.hpp"
#include "ui/models/user_model.hpp"

namespace ui {

class WindowContext;
class ImageModel;
class FfiModel;
class CursorModel;
class CanvasModel;
class RecordingModel;
class InputModel;
class ElevationModel;
class TextureModel;
class TerminalModel;

// What `start` takes besides the peer ID; every member optional.
struct SessionStartOptions {
  bool forceRelay = false;
  bool isSharedPassword = false;
  QString password;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  QString switchUuid;
  std::optional<QString> connToken;
  std::optional<int> tabWindowId;  // the window this tab moved from
  std::optional<int> display;      // the one display this tab shows
  std::optional<std::vector<int>> displays;
};

// "ConnType.defaultConn"
QString toString(bridge::ConnType type);

class FFI {
 public:
  // Without `sessionId` the object makes a fresh version-4 UUID.
  explicit FFI(WindowContext& ctx, std::optional<bridge::SessionId> sessionId = std::nullopt);
  ~FFI();
  FFI(const FFI&) = delete;
  FFI& operator=(const FFI&) = delete;

  // Fields, in the order of the session object.
  QString id;
  bridge::ConnType connType = bridge::ConnType::defaultConn;
  bool closed = false;
  // Made on first use; lives as long as this object.
  OverlayDialogManager& dialogManager();
  const bridge::SessionId sessionId;
  std::unique_ptr<ImageModel> imageModel;
  std::unique_ptr<FfiModel> ffiModel;
  std::unique_ptr<CursorModel> cursorModel;
  std::unique_ptr<CanvasModel> canvasModel;
  std::shared_ptr<ServerModel> serverModel;
  ChatModel chatModel;
  FileModel fileModel;
  AbModel abModel;
  GroupModel groupModel;
  // Shared with the window's registry (empty tag), where account rules find it.
  std::shared_ptr<UserModel> userModel;
  PeerTabModel peerTabModel;
  std::shared_ptr<QualityMonitorModel> qualityMonitorModel = std::make_shared<QualityMonitorModel>();
  std::unique_ptr<RecordingModel> recordingModel;
  std::unique_ptr<InputModel> inputModel;
  std::unique_ptr<ElevationModel> elevationModel;
  CmFileModel cmFileModel;
  std::unique_ptr<TextureModel> textureModel;
  // The window's own lists; session objects' lists stay silent, as the
  // window-global object registered their tags first.
  Peers recentPeersModel;
  Peers favoritePeersModel;
  Peers lanPeersModel;
  std::map<int, TerminalModel*> terminalModels;
  // The dialogs of later issues: the window's registered ones (empty tag),
  // else recording defaults of this object's own.
  SettingsDialogs& settingsDialogs();

  WindowContext& ctx() { return ctx_; }
  // Expires when this object goes; never owns it.
  std::weak_ptr<FFI> weak() const { return self_; }

  // Opens the session; returns at once, the session runs in the stream.
  void start(const QString& id, const SessionStartOptions& options = {});
  // The first-frame step, run when a frame or texture notice arrives.
  Task<void> onEvent2UIRgba();
  // Ends the session view; `closeSession` false leaves the core's session
  // open (the tab moved to another window).
  bridge::Future<void> close(bool closeSession = true);
  void login(const QString& osUsername, const QString& osPassword, const bridge::SessionId& sessionId,
             const QString& password, bool remember);
  void send2FA(const bridge::SessionId& sessionId, const QString& code, bool trustThisDevice);
  // A platform method call; on this system it completes with false.
  bridge::Future<bool> invokeMethod(const QString& method, const Json& arguments);
  void registerTerminalModel(int terminalId, TerminalModel& model);
  void unregisterTerminalModel(int terminalId);
  void routeTerminalResponse(const Json& evt);
  void _applyPendingMonitorRestore();

  // Whether the host renders GPU textures, as read once by `start`.
  bool hasGpuTextureRender() const { return hasGpuTextureRender_; }

 private:
  void takeItem(bridge::EventToUI item);
  void handleRgba(int32_t display);
  void startFirstFrameSteps();
  // Steps that wait hold only a weak reference, re-checked after each wait.
  static Task<void> handleItem(std::weak_ptr<FFI> self, bridge::EventToUI item);
  static Task<void> requestCachedData(std::weak_ptr<FFI> self);
  static Task<void> firstFrameSteps(std::weak_ptr<FFI> self);
  static Task<void> closeTask(std::weak_ptr<FFI> self, bool closeSession);

  WindowContext& ctx_;
  std::shared_ptr<FFI> self_;  // non-owning; reset first by the destructor
  std::unique_ptr<OverlayDialogManager> dialogManager_;
  std::unique_ptr<SettingsDialogs> ownSettingsDialogs_;
  SessionStartOptions startOptions_;
  bool cachedDataRequested_ = false;
  bool hasGpuTextureRender_ = false;
  std::unique_ptr<bridge::FrameHandshake> handshake_;
  std::function<bridge::Future<void>(const Json&)> eventListener_;
  bridge::StreamSubscription stream_;
};

}  // namespace ui
