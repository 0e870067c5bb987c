/*
 * Ties one remote session to its models and drives it from start to close. start registers the
 * session with the core and listens to its stream; takeItem then handles frames and textures
 * directly and passes events and cursor data to coroutines. The first image triggers steps that
 * remove the waiting dialogs and set up the view, and close saves the canvas state before clearing
 * the models. Coroutines hold a weak reference to the session, drop their strong one before
 * waiting and lock again afterwards, because the session may be destroyed in between.
 */
#include "ui/models/ffi.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "bridge/event_map.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/session_picture_models.hpp"
#include "ui/models/session_state_models.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/terminal_model.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kFfiLog{"ui::models"};

const char* ffiConnTypeName(bridge::ConnType type) {
  switch (type) {
    case bridge::ConnType::defaultConn:
      return "defaultConn";
    case bridge::ConnType::fileTransfer:
      return "fileTransfer";
    case bridge::ConnType::portForward:
      return "portForward";
    case bridge::ConnType::rdp:
      return "rdp";
    case bridge::ConnType::viewCamera:
      return "viewCamera";
    case bridge::ConnType::terminal:
      return "terminal";
  }
  // Reached only by a value outside the listed enumerators, which is then named like the default
  // connection.
  return "defaultConn";
}

}  // namespace

QString toString(bridge::ConnType type) {
  return QStringLiteral("ConnType.") + QString::fromLatin1(ffiConnTypeName(type));
}

// self_ has a deleter that does nothing, so it owns nothing and serves only as the source of weak
// references. Locking one shows that destruction has not begun but does not keep the object alive.
// A strong copy held across a wait would keep the weak references valid after the object is gone,
// which is why the coroutines release theirs first.
FFI::FFI(WindowContext& ctx, std::optional<bridge::SessionId> session)
    : sessionId(session ? *session : bridge::SessionId::createV4()),
      serverModel(std::make_shared<ServerModel>(ctx)),
      chatModel(ctx),
      fileModel(ctx, *this),
      abModel(ctx),
      groupModel(ctx),
      userModel(std::make_shared<UserModel>(ctx, *this)),
      peerTabModel(ctx),
      cmFileModel(ctx),
      recentPeersModel(ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers")),
      favoritePeersModel(ctx, QStringLiteral("fav peer"), QStringLiteral("load_fav_peers")),
      lanPeersModel(ctx, QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers")),
      ctx_(ctx),
      self_(this, [](FFI*) {}) {
  // Built in the body, where self_ is already set and weak() can hand out references to it.
  imageModel = std::make_unique<ImageModel>(ctx, weak());
  ffiModel = std::make_unique<FfiModel>(ctx, *this);
  cursorModel = std::make_unique<CursorModel>(ctx, weak());
  canvasModel = std::make_unique<CanvasModel>(ctx, weak());
  recordingModel = std::make_unique<RecordingModel>(ctx, weak());
  inputModel = std::make_unique<InputModel>(ctx, weak());
  elevationModel = std::make_unique<ElevationModel>();
  textureModel = std::make_unique<TextureModel>(ctx, weak());
  serverModel->setParent(weak());
  chatModel.setParent(weak());
  cmFileModel.setParent(weak());
  // The server model is shared and may outlive this object, so the callback locks a weak reference
  // instead of capturing this.
  serverModel->attachEventListener = [self = weak()] {
    if (auto ffi = self.lock()) ffi->ffiModel->updateEventListener(ffi->sessionId, QString());
  };
}

FFI::~FFI() {
  // Weak references expire before any model goes.
  self_.reset();
  stream_.cancel();
}

OverlayDialogManager& FFI::dialogManager() {
  // Created on first use, so sessions that show no dialog do not build one.
  if (!dialogManager_) dialogManager_ = std::make_unique<OverlayDialogManager>(ctx_);
  return *dialogManager_;
}

SettingsDialogs& FFI::settingsDialogs() {
  // The registry is asked on each call, so a registered instance takes over even after a private
  // one has been made.
  if (auto* registered = ctx_.registry().tryFind<SettingsDialogs>(QString())) return *registered;
  if (!ownSettingsDialogs_) ownSettingsDialogs_ = std::make_unique<SettingsDialogs>();
  return *ownSettingsDialogs_;
}

// The first matching option decides the connection type, in the order file transfer, camera, port
// forward, terminal. Both early returns leave before the session is started, so no stream is
// listened to and id keeps its old value.
void FFI::start(const QString& peerId, const SessionStartOptions& options) {
  closed = false;
  startOptions_ = options;
  if (options.isFileTransfer) {
    connType = bridge::ConnType::fileTransfer;
  } else if (options.isViewCamera) {
    connType = bridge::ConnType::viewCamera;
  } else if (options.isPortForward) {
    connType = bridge::ConnType::portForward;
  } else if (options.isTerminal) {
    connType = bridge::ConnType::terminal;
  } else {
    chatModel.resetClientMode();
    connType = bridge::ConnType::defaultConn;
    canvasModel->id = peerId;
    cursorModel->peerId = peerId;
  }

  bridge::Bridge& core = ctx_.bridge();
  // Without tabWindowId the session is added as new. With tabWindowId and a display it joins the
  // peer's existing session, and with tabWindowId alone neither call is made.
  if (!options.tabWindowId) {
    // The result text is not examined.
    static_cast<void>(core.sessionAddSync(sessionId, peerId, options.isFileTransfer, options.isViewCamera,
                                          options.isPortForward, options.isRdp, options.isTerminal,
                                          options.switchUuid, options.forceRelay, options.password,
                                          options.isSharedPassword, options.connToken));
  } else if (options.display) {
    if (!options.displays) {
      ZLOG_DEBUG(kFfiLog,
                 "Unreachable, failed to add existed session to {}, the displays is null while display is {}",
                 peerId.toStdString(), *options.display);
      return;
    }
    const std::vector<int32_t> displays(options.displays->begin(), options.displays->end());
    auto added = core.sessionAddExistedSync(peerId, sessionId, displays, options.isViewCamera);
    // Empty text means success. Turning a bridge error into text as well lets one check cover both
    // kinds of failure.
    const QString result = added ? added.value() : added.error().toString();
    if (!result.isEmpty()) {
      ZLOG_DEBUG(kFfiLog, "Unreachable, failed to add existed session to {}, {}", peerId.toStdString(),
                 result.toStdString());
      return;
    }
    ffiModel->pi.currentDisplay = *options.display;
  }

  if (connType == bridge::ConnType::defaultConn || connType == bridge::ConnType::viewCamera) {
    textureModel->updateCurrentDisplay(options.display.value_or(0));
  }
  inputModel->updateTrackpadSpeed().then([](bridge::Outcome<void>) {});

  // All three options are needed, as the displays are dereferenced in the branch below.
  const bool withDisplays = options.tabWindowId && options.display && options.displays;
  bridge::Stream<bridge::EventToUI> stream =
      withDisplays
          ? core.sessionStartWithDisplays(
                sessionId, peerId, std::vector<int32_t>(options.displays->begin(), options.displays->end()))
          : core.sessionStart(sessionId, peerId);
  // The listener, the texture support flag and the handshake are set up before listening begins,
  // because takeItem depends on them from the first item on.
  eventListener_ = ffiModel->startEventListener(sessionId, peerId);
  imageModel->updateUserTextureRender();
  auto gpu = core.mainHasGpuTextureRender();
  // A failed query counts as no GPU texture support.
  hasGpuTextureRender_ = gpu && gpu.value();

  cachedDataRequested_ = false;
  handshake_ = std::make_unique<bridge::FrameHandshake>(ctx_.platformFFI(), sessionId);
  std::weak_ptr<FFI> self = weak();
  stream_ = stream.listen([self](bridge::EventToUI item) {
    if (auto s = self.lock()) s->takeItem(std::move(item));
  });
  id = peerId;
}

// Routes one stream item. After a "close" event, or once closeTask has begun, later items are
// dropped at the first line until start clears the flag.
void FFI::takeItem(bridge::EventToUI item) {
  if (closed) return;
  // The first item shows that the stream is running, and only then is the cached data requested.
  // The flag limits this to one request per start.
  if (startOptions_.tabWindowId && !cachedDataRequested_) {
    cachedDataRequested_ = true;
    std::weak_ptr<FFI> self = weak();
    ctx_.timers().singleShot(0, [self] {
      if (auto s = self.lock()) spawn(s->ctx_, "get_cached_session_data", requestCachedData(self));
    });
  }
  if (auto* event = std::get_if<bridge::EventToUI::Event>(&item.value);
      event != nullptr && event->field0 == QStringLiteral("close")) {
    closed = true;
    if (handshake_) handshake_->markClosed();
    ZLOG_DEBUG(kFfiLog, "Exit session event loop");
    return;
  }
  // Frames and textures are handled at once: no task per frame.
  if (auto* rgba = std::get_if<bridge::EventToUI::Rgba>(&item.value)) {
    handleRgba(rgba->field0);
    return;
  }
  if (auto* texture = std::get_if<bridge::EventToUI::Texture>(&item.value)) {
    ZLOG_DEBUG(kFfiLog, "EventToUI_Texture display:{}, gpuTexture:{}", texture->field0, texture->field1);
    // A GPU texture needs the support found in start, while other textures are accepted
    // regardless.
    if (!texture->field1 || hasGpuTextureRender_) {
      textureModel->setTextureType(texture->field0, texture->field1);
      startFirstFrameSteps();
    } else {
      ZLOG_DEBUG(kFfiLog, "the gpuTexture is not supported.");
    }
    return;
  }
  // Events and cursor data go to a coroutine because their handlers may suspend, which this
  // function cannot do.
  spawn(ctx_, "session stream item", handleItem(weak(), std::move(item)));
}

void FFI::startFirstFrameSteps() {
  // Once the first image is in and the waiting dialog gone, the steps have
  // nothing left to do.
  if (!ffiModel->waitingDialogShown.get() && !ffiModel->awaitingFirstImage.get()) return;
  spawn(ctx_, "onEvent2UIRgba", firstFrameSteps(weak()));
}

// Frames that arrive before start has created the handshake are ignored. The result of onRgba is
// handed back to the handshake, and the first frame steps are spawned before the image model sees
// the frame.
void FFI::handleRgba(int32_t display) {
  if (!handshake_) return;
  static_cast<void>(handshake_->handle(display, [this](int32_t d, std::span<const uint8_t> frame) {
    startFirstFrameSteps();
    return imageModel->onRgba(d, frame);
  }));
}

Task<void> FFI::handleItem(std::weak_ptr<FFI> self, bridge::EventToUI item) {
  auto s = self.lock();
  if (!s) co_return;
  if (auto* event = std::get_if<bridge::EventToUI::Event>(&item.value)) {
    const std::string text = event->field0.toStdString();
    auto decoded = bridge::decodeEventMap(text);
    if (!decoded) {
      ZLOG_DEBUG(kFfiLog, "json.decode fail1(): {}, {}", decoded.error().message.toStdString(), text);
      co_return;
    }
    // Copied out so that the listener can still be called after s is released. Text that fails to
    // decode is logged and dropped above without ending the stream.
    FfiModel::EventListener listener = s->eventListener_;
    s.reset();
    if (listener) co_await listener(decoded.value());
  } else if (auto* cursor = std::get_if<bridge::EventToUI::Cursor>(&item.value)) {
    // A plain pointer is taken because s has to be released before the wait.
    FfiModel* model = s->ffiModel.get();
    s.reset();
    co_await model->handleCursorData(cursor->id, cursor->hotx, cursor->hoty, cursor->width, cursor->height,
                                     cursor->colors);
  }
}

// Brings a session opened from another window up to date: fetches the cached peer data from that
// window, applies it, refreshes the video and asks the core for the display's initial messages. A
// missing window, a bad answer or the end of the session stops it at that step, and the later ones
// are skipped.
Task<void> FFI::requestCachedData(std::weak_ptr<FFI> self) {
  auto s = self.lock();
  if (!s) co_return;
  SessionWindowOps* ops = s->ctx_.registry().tryFind<SessionWindowOps>(QString());
  if (ops == nullptr) {
    ZLOG_DEBUG(kFfiLog, "Unreachable, the cached data is empty.");
    co_return;
  }
  Json arg = Json::object();
  arg["id"] = s->id.toStdString();
  arg["close"] = !s->startOptions_.display.has_value();
  // takeItem schedules this only when tabWindowId is set, which the dereference relies on.
  const int from = *s->startOptions_.tabWindowId;
  s.reset();
  auto answer = co_await ops->invokeWindowMethod(from, "get_cached_session_data", Json(writeJson(arg)));
  s = self.lock();
  if (!s) co_return;
  if (!answer || !answer.value().is_string()) {
    ZLOG_DEBUG(kFfiLog, "Unreachable, the cached data is empty.");
    co_return;
  }
  auto data = CachedPeerData::fromString(QString::fromStdString(answer.value().get<std::string>()));
  if (!data) {
    ZLOG_DEBUG(kFfiLog, "Unreachable, the cached data cannot be decoded.");
    co_return;
  }
  // Has to come before data is moved into handleCachedPeerData below.
  s->ffiModel->setPermissions(*data->permissions);
  const QString peerId = s->id;
  FfiModel* model = s->ffiModel.get();
  s.reset();
  co_await model->handleCachedPeerData(std::move(*data), peerId);
  s = self.lock();
  if (!s) co_return;
  const bridge::SessionId session = s->sessionId;
  if (SessionWindowOps* windowOps = s->ctx_.registry().tryFind<SessionWindowOps>(QString())) {
    // Taken as a copy while s is still held, since the models must not be reached through s during
    // the wait.
    const PeerDisplays shown = s->ffiModel->peerDisplays();
    s.reset();
    co_await windowOps->sessionRefreshVideo(session, shown);
    s = self.lock();
    if (!s) co_return;
  }
  // Read after the waits, so a display switched in the meantime is the one requested.
  const int current = s->ffiModel->pi.currentDisplay;
  bridge::Bridge& core = s->ctx_.bridge();
  s.reset();
  co_await core.sessionRequestNewDisplayInitMsgs(session, static_cast<uintptr_t>(current));
}

Task<void> FFI::onEvent2UIRgba() { return firstFrameSteps(weak()); }

// Does its work in two parts, each guarded by its own flag: removing the waiting dialog, then the
// setup for the first image. When only the dialog flag is set, for instance, it stops after the
// first part.
Task<void> FFI::firstFrameSteps(std::weak_ptr<FFI> self) {
  auto s = self.lock();
  if (!s) co_return;
  FfiModel& model = *s->ffiModel;
  if (model.waitingDialogShown.get()) {
    model.waitingDialogShown.set(false);
    if (model.waitingDialogTimer) s->ctx_.timers().cancel(*model.waitingDialogTimer);
    model.waitingDialogTimer.reset();
    s->dialogManager().dismissByTag(s->sessionId.toText() + QStringLiteral("-waiting-for-image"));
  }
  if (!model.awaitingFirstImage.get()) co_return;
  // Cleared before the first wait, so a frame that arrives while these steps are suspended does
  // not start them again.
  model.awaitingFirstImage.set(false);
  // The kept monitor index stays for the restore below.
  if (model.pendingMonitorRestoreTimer) s->ctx_.timers().cancel(*model.pendingMonitorRestoreTimer);
  model.pendingMonitorRestoreTimer.reset();
  model.resetRestartReconnectState();
  s->dialogManager().dismissAll();
  // Holds an exception from the view steps or callbacks so that the pending monitor restore still
  // runs; it is rethrown at the end for whoever awaits the task.
  std::exception_ptr failure;
  try {
    CanvasModel* canvas = s->canvasModel.get();
    s.reset();
    co_await canvas->updateViewStyle();
    // The temporary strong reference is gone by the end of the condition, so it does not reach
    // into the next wait.
    if (!self.lock()) co_return;
    co_await canvas->updateScrollStyle();
    if (!self.lock()) co_return;
    co_await canvas->initializeEdgeScrollEdgeThickness();
    s = self.lock();
    if (!s) co_return;
    const QString peerId = s->id;
    // Copied because closeTask clears the original list, which could otherwise happen while this
    // loop is suspended in a callback.
    auto callbacks = s->imageModel->callbacksOnFirstImage;
    s.reset();
    for (auto& callback : callbacks) {
      co_await callback(peerId);
      if (!self.lock()) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (auto again = self.lock()) again->_applyPendingMonitorRestore();
  if (failure) std::rethrow_exception(failure);
}

void FFI::_applyPendingMonitorRestore() {
  FfiModel& model = *ffiModel;
  // Copied before the cancel call, so the steps below do not depend on what that call leaves in
  // the field.
  const std::optional<int> monitor = model.pendingMonitorRestore;
  model._cancelPendingMonitorRestore();
  if (!monitor || closed) return;
  const int count = static_cast<int>(model.pi.displays.get().size());
  // With two displays, -1, 0 and 1 pass and 2 does not. With no displays nothing passes, so an
  // index kept from an earlier display list cannot select a missing one.
  const bool valid = (*monitor == -1 && count > 0) || (*monitor >= 0 && *monitor < count);
  if (!valid) return;
  SessionWindowOps* ops = ctx_.registry().tryFind<SessionWindowOps>(QString());
  if (ops == nullptr) return;
  ops->openMonitorInTheSameTab(*monitor, sessionId, id, model.peerDisplays(), model,
                               SameTabOptions{.updateCursorPos = false, .recordSelection = false})
      .then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kFfiLog, "openMonitorInTheSameTab: {}", r.error().toString().toStdString());
      });
}

bridge::Future<void> FFI::close(bool closeSession) { return toFuture(ctx_, closeTask(weak(), closeSession)); }

// Tears the session down in an order that matters: items are blocked first, the canvas state is
// saved while the models still hold it, and only then are they cleared. If the object is destroyed
// during a wait, the remaining steps are skipped.
Task<void> FFI::closeTask(std::weak_ptr<FFI> self, bool closeSession) {
  auto s = self.lock();
  if (!s) co_return;
  // Set before the first wait, so stream items arriving during the teardown are dropped by
  // takeItem.
  s->closed = true;
  if (s->handshake_) s->handshake_->markClosed();
  s->chatModel.close();
  for (auto& [terminalId, model] : s->terminalModels) model->dispose();
  s->terminalModels.clear();
  // Without an image there is no canvas state to save. The cursor is stored relative to the
  // display origin: x 2000 on a display starting at 1920 is saved as 80.
  if (s->imageModel->hasImage()) {
    CursorModel& cursor = *s->cursorModel;
    auto stored = setCanvasConfig(s->ctx_, s->sessionId, s->ffiModel->pi.currentDisplay,
                                  cursor.x() - cursor.displayOriginX(), cursor.y() - cursor.displayOriginY(),
                                  s->canvasModel->x(), s->canvasModel->y(), s->canvasModel->scale());
    // The call has already read its values from the models, so only the resulting future is needed
    // during the wait.
    s.reset();
    co_await std::move(stored);
    s = self.lock();
    if (!s) co_return;
  }
  // Keeps callbacks meant for this connection from running if the same object is started again.
  s->imageModel->callbacksOnFirstImage.clear();
  {
    auto cleared = s->imageModel->update(std::nullopt);
    s.reset();
    co_await std::move(cleared);
    s = self.lock();
    if (!s) co_return;
  }
  s->cursorModel->clear();
  s->ffiModel->clear();
  s->canvasModel->clear();
  s->inputModel->resetModifiers();
  s->inputModel->disposeRelativeMouseMode();
  s->inputModel->disposeSideButtonTracking();
  // When closeSession is false the models are cleared all the same, but the core is not told to
  // close the session.
  if (closeSession) {
    auto closing = s->ctx_.bridge().sessionClose(s->sessionId);
    s.reset();
    co_await std::move(closing);
    s = self.lock();
    if (!s) co_return;
  }
  ZLOG_DEBUG(kFfiLog, "model {} closed", s->id.toStdString());
  // Comes last because the log line above still uses it.
  s->id.clear();
}

void FFI::login(const QString& osUsername, const QString& osPassword, const bridge::SessionId& session,
                const QString& password, bool remember) {
  // The reply is discarded, so a failed call goes unnoticed here.
  ctx_.bridge()
      .sessionLogin(session, osUsername, osPassword, password, remember)
      .then([](bridge::Outcome<void>) {});
}

void FFI::send2FA(const bridge::SessionId& session, const QString& code, bool trustThisDevice) {
  ctx_.bridge().sessionSend2Fa(session, code, trustThisDevice).then([](bridge::Outcome<void>) {});
}

bridge::Future<bool> FFI::invokeMethod(const QString&, const Json&) {
  return bridge::Future<bool>::ready(false);
}

// The map stores a plain pointer and owns nothing. A model must be unregistered before it is
// destroyed, or routeTerminalResponse would call through a dangling pointer. Registering the same
// id again replaces the earlier entry.
void FFI::registerTerminalModel(int terminalId, TerminalModel& model) {
  ZLOG_DEBUG(kFfiLog, "[FFI] Registering terminal model for terminal {}", terminalId);
  terminalModels[terminalId] = &model;
}

void FFI::unregisterTerminalModel(int terminalId) {
  ZLOG_DEBUG(kFfiLog, "[FFI] Unregistering terminal model for terminal {}", terminalId);
  terminalModels.erase(terminalId);
}

// Accepts the id as a number or as text, so 3 and "3" reach the same terminal. A missing or
// unreadable id counts as 0, and a response whose id has no registered model is dropped.
void FFI::routeTerminalResponse(const Json& evt) {
  int terminalId = 0;
  if (auto n = bridge::memberInt(evt, "terminal_id")) {
    terminalId = static_cast<int>(*n);
  } else if (auto t = bridge::memberText(evt, "terminal_id")) {
    bool ok = false;
    const int parsed = t->toInt(&ok);
    if (ok) terminalId = parsed;
  }
  auto it = terminalModels.find(terminalId);
  if (it != terminalModels.end()) it->second->handleTerminalResponse(evt);
}

}  // namespace ui
