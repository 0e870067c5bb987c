/*
 * Turns the JSON events of one remote session into model state and into calls on the sibling
 * models of the owning FFI. The callback from startEventListener feeds dispatchEvent, which picks
 * a handler by the event's name: some rows are awaited, the rest run at once through dispatchNow
 * or start a task. Peer facts collect in `pi`, while cachedPeerData keeps what
 * handleCachedPeerData replays into a model later. The owner is held weakly, so a coroutine locks
 * it again after a wait before touching sibling models. Handlers refuse unusable input by throwing
 * FfiEventError, which the dispatching or task layer logs.
 */
#include "ui/models/ffi_model.hpp"

#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "bridge/event_map.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/registry.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/call_stack.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/terminal_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/http_service.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/session_picture_models.hpp"
#include "ui/models/session_state_models.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kFfiModelLog{"ui::models"};
// 4 << 20 is 4,194,304, the size limit passed to each readJson call below, so an oversized text
// member is refused instead of being parsed.
constexpr std::size_t kFfiModelMaxJsonText = 4 << 20;

// An event whose handling the model ends on purpose (a member that is
// missing or does not read as the event needs).
class FfiEventError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A member's text form: a text as it is, a boolean "true"/"false", a number
// as JSON writes it; none when missing or null.
std::optional<QString> ffiTextForm(const Json& evt, const char* key) {
  if (!evt.is_object()) return std::nullopt;
  auto it = evt.find(key);
  if (it == evt.end() || it->is_null()) return std::nullopt;
  // Only a string is taken raw. Calling dump() on it would add the JSON quotes, and comparisons
  // such as the one with "true" would then fail.
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return QString::fromStdString(it->dump());
}

QString ffiTextOr(const Json& evt, const char* key, const QString& fallback = QString()) {
  auto t = bridge::memberText(evt, key);
  return t ? *t : fallback;
}

// The comparison is exact, so "True" or "1" reads as false, and so does a member for which
// memberText gives nothing.
bool ffiIsTrueText(const Json& evt, const char* key) {
  auto t = bridge::memberText(evt, key);
  return t && *t == QStringLiteral("true");
}

// For members an event can't do without. The throw leaves the whole handler, so whatever the
// handler did before this call stays done and nothing after it runs.
QString ffiRequiredText(const Json& evt, const char* key) {
  auto t = bridge::memberText(evt, key);
  if (!t) throw FfiEventError(std::string("missing text member \"") + key + "\"");
  return *t;
}

// A decimal integer in an int's range, from a text or an integer member.
std::optional<int> ffiDecimal(const Json& evt, const char* key) {
  // Going through ffiTextForm lets 5, "5" and " 5 " all read as 5. A JSON 5.0 dumps as "5.0",
  // which toLongLong refuses, and a boolean becomes "true" and is refused too.
  auto t = ffiTextForm(evt, key);
  if (!t) return std::nullopt;
  bool ok = false;
  const qlonglong v = t->trimmed().toLongLong(&ok, 10);
  // The value is parsed as 64 bits first so that 3000000000 parses and is then rejected by range,
  // rather than being narrowed to a wrong int.
  if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

// The throwing form of ffiDecimal: missing, null, non-numeric and out-of-range values all end the
// event with the same error.
int ffiRequiredDecimal(const Json& evt, const char* key) {
  auto v = ffiDecimal(evt, key);
  if (!v) throw FfiEventError(std::string("member \"") + key + "\" is not a decimal integer");
  return *v;
}

std::optional<double> ffiReal(const Json& evt, const char* key) {
  auto t = ffiTextForm(evt, key);
  if (!t) return std::nullopt;
  bool ok = false;
  const double v = t->trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A JSON member of an object read as an int, none unless an integer in range.
std::optional<int> ffiIntMember(const Json& obj, const char* key) {
  // find() is called without a type check, so callers must pass an object. Unlike ffiDecimal, a
  // number held in a text does not count here.
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  // An unsigned value above the int64 maximum is capped before the cast, since a plain cast could
  // turn it negative and let it pass the range test. For example 18446744073709551615 becomes
  // 9223372036854775807, which the next test then rejects, where a plain cast would give -1.
  const int64_t v =
      it->is_number_unsigned()
          ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), std::numeric_limits<int64_t>::max()))
          : it->get<int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

// Reads JSON that travels as text inside a JSON member. A missing member and a text that does not
// parse both throw, so the result is a parsed value, but its kind is unchecked: the caller must
// still test for a list or an object.
Json ffiDecodeText(const Json& evt, const char* key) {
  auto t = bridge::memberText(evt, key);
  if (!t) throw FfiEventError(std::string("missing text member \"") + key + "\"");
  auto parsed = readJson(t->toStdString(), kFfiModelMaxJsonText);
  if (!parsed)
    throw FfiEventError(std::string("member \"") + key + "\" does not decode: " + parsed.error().text);
  return std::move(parsed).value();
}

// Both parameters are taken by value because they have to live in the coroutine frame until the
// wrapped task ends. An exception from the task stops here as a log line, so a bad event in a
// started task does not go further than that task.
Task<void> ffiGuarded(std::string what, Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kFfiModelLog, "{} failed: {}", what, e.what());
  }
}

// An already finished future, for events with nothing left to wait for.
bridge::Future<void> ffiReady() { return bridge::Future<void>::ready({}); }

}  // namespace

// The permissions map is created in the initializer list because clear(), called in the body,
// already dereferences it.
FfiModel::FfiModel(WindowContext& ctx, FFI& owner)
    : permissions(std::make_shared<std::map<QString, bool>>()), ctx_(ctx) {
  parent = owner.weak();
  clear();
  sessionId = owner.sessionId;
  // Both pointers name one map, so the cached data follows every permission change without
  // copying. This holds only while the map is changed in place; replacing the pointer in one of
  // the two would split them.
  cachedPeerData.permissions = permissions;
  virtualMouseMode = std::make_unique<VirtualMouseMode>(*this);
}

// Cancels whichever of the four timers is still pending, so that none fires after the model is
// gone. A timer that isn't set is an empty optional and is skipped.
FfiModel::~FfiModel() {
  for (auto* timer :
       {&pendingMonitorRestoreTimer, &restartReconnectTimer, &waitingDialogTimer, &screenshotTimer}) {
    if (*timer) ctx_.timers().cancel(**timer);
  }
}

// Starts work that the caller does not wait for. `what` goes both to spawn and to the log text of
// ffiGuarded, so it is copied rather than moved.
void FfiModel::startGuarded(std::string what, Task<void> task) {
  spawn(ctx_, what, ffiGuarded(what, std::move(task)));
}

// --- lifecycle and dispatch ---

void FfiModel::clear() {
  // Puts the model back to the state before a peer_info. primaryDisplay returns to -1, which
  // handlePeerInfo takes as "not known yet" and fills from the next event; currentDisplay returns
  // to 0, since -1 there stands for the view of all displays.
  pi.version.clear();
  pi.username.clear();
  pi.hostname.clear();
  pi.platform.clear();
  pi.sasEnabled = false;
  pi.isSupportMultiUiSession = false;
  pi.currentDisplay = 0;
  pi.primaryDisplay = -1;
  pi.displays.set({});
  pi.features = Features{};
  pi.resolutions.clear();
  pi.platformAdditions.clear();
  pi.displaysCount.set(0);
  pi.isSet.set(false);
  lastSelectedMonitor.reset();
  // Goes through the helper so that the timer and the remembered display are dropped together; a
  // restore left pending would otherwise act on a display list that is now empty.
  _cancelPendingMonitorRestore();
  secure.reset();
  direct.reset();
  resetRestartReconnectState();
  // Emptied in place because cachedPeerData shares the map. With no entry left, keyboard() answers
  // true until a permission event says otherwise.
  permissions->clear();
  if (waitingDialogTimer) ctx_.timers().cancel(*waitingDialogTimer);
  waitingDialogTimer.reset();
  if (screenshotTimer) ctx_.timers().cancel(*screenshotTimer);
  screenshotTimer.reset();
}

FfiModel::EventListener FfiModel::startEventListener(const bridge::SessionId& session,
                                                     const QString& peerId) {
  // The callback may outlive the model, so it carries a weak owner next to the raw `self`. The FFI
  // owns this model, hence `self` is used only after the owner has been found alive; otherwise the
  // event is dropped with a finished future. Session and peer id are copied in and stay fixed for
  // this listener.
  std::weak_ptr<FFI> owner = parent;
  FfiModel* self = this;
  return [owner, self, session, peerId](const Json& evt) -> bridge::Future<void> {
    if (!owner.lock()) return ffiReady();
    return self->dispatchEvent(evt, session, peerId);
  };
}

void FfiModel::updateEventListener(const bridge::SessionId& session, const QString& peerId) {
  ctx_.platformFFI().setEventCallback(startEventListener(session, peerId)).then([](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kFfiModelLog, "setEventCallback: {}", r.error().toString().toStdString());
  });
}

namespace {

// Gives an empty name for a non-object event or a name that isn't text. Such an event matches no
// row and ends in the "not handled" log of dispatchNow.
std::string ffiEventName(const Json& evt) {
  if (!evt.is_object()) return {};
  auto it = evt.find("name");
  return it != evt.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Rows whose action the dispatcher waits for.
bool ffiAwaitedRow(const std::string& name) {
  // This list has to agree with the branches of dispatchAwaited. A name added here without a
  // branch there would be awaited and do nothing, because dispatchNow is then never asked.
  return name == "cursor_position" || name == "job_done" || name == "switch_back" ||
         name == "on_url_scheme_received";
}

}  // namespace

// The future returned tells the caller when the event is done: for awaited rows after their
// action, for the others straight away, even if they have started a task that is still running.
// Errors thrown by a synchronous handler are caught here, so one bad event does not disturb the
// next.
bridge::Future<void> FfiModel::dispatchEvent(const Json& evt, const bridge::SessionId& session,
                                             const QString& peerId) {
  const std::string name = ffiEventName(evt);
  if (name == "cursor_position") {
    // The cursor's own future: no task of the dispatcher's for the most
    // frequent event.
    auto p = parent.lock();
    if (!p) return ffiReady();
    return p->cursorModel->updateCursorPosition(evt, peerId);
  }
  // dispatch takes the event, session and peer id by value, since the references given to this
  // function may end before the coroutine does.
  if (ffiAwaitedRow(name)) return toFuture(ctx_, dispatch(evt, session, peerId));
  try {
    dispatchNow(evt, name, session, peerId);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kFfiModelLog, "Failed to handle the session event {}: {}", name, e.what());
  }
  return ffiReady();
}

// The coroutine form of dispatchEvent, covering the same rows, cursor_position included. It
// catches what a handler throws, so awaiting it does not report a bad event as an error.
Task<void> FfiModel::dispatch(Json evt, bridge::SessionId session, QString peerId) {
  const std::string name = ffiEventName(evt);
  try {
    if (ffiAwaitedRow(name)) {
      co_await dispatchAwaited(std::move(evt), name, session, std::move(peerId));
    } else {
      dispatchNow(evt, name, session, peerId);
    }
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kFfiModelLog, "Failed to handle the session event {}: {}", name, e.what());
  }
}

Task<void> FfiModel::dispatchAwaited(Json evt, std::string name, bridge::SessionId session, QString peerId) {
  std::weak_ptr<FFI> owner = parent;
  auto p = owner.lock();
  if (!p) co_return;
  if (name == "cursor_position") {
    CursorModel* cursor = p->cursorModel.get();
    // The strong reference is released before each wait in this function, so that a suspended
    // event does not keep a closed session's FFI alive.
    p.reset();
    co_await cursor->updateCursorPosition(evt, peerId);
  } else if (name == "job_done") {
    auto done = p->fileModel.jobController.jobDone(evt);
    p.reset();
    auto refresh = co_await std::move(done);
    // The owner may have gone while the job finished, so it is locked anew. The file lists are
    // refreshed only if jobDone succeeded and answered true.
    p = owner.lock();
    if (p && refresh && refresh.value()) p->fileModel.refreshAll();
  } else if (name == "switch_back") {
    // The peer id is read before the wait and handed to closeConnection afterwards. The close
    // follows the answer to the side switch, and it also happens when that switch failed, which is
    // only logged.
    const QString back = ffiTextForm(evt, "peer_id").value_or(QString());
    auto switched = ctx_.bridge().sessionSwitchSides(session);
    p.reset();
    auto r = co_await std::move(switched);
    if (!r) ZLOG_DEBUG(kFfiModelLog, "session_switch_sides: {}", r.error().toString().toStdString());
    closeConnection(ctx_, back);
  } else if (name == "on_url_scheme_received") {
    // The window's own handler of this event (start-up registers it).
    p.reset();
    auto handled = co_await ctx_.platformFFI().tryHandle(evt);
    if (!handled)
      ZLOG_DEBUG(kFfiModelLog, "on_url_scheme_received: {}", handled.error().toString().toStdString());
  }
}

// Runs on the caller's stack and must not wait: work that has to is started with startGuarded. `p`
// keeps the FFI alive for the whole call, so the sibling models stay valid while a handler runs. A
// handler may throw; dispatchEvent and dispatch do the catching.
void FfiModel::dispatchNow(const Json& evt, const std::string& name, const bridge::SessionId& session,
                           const QString& peerId) {
  auto p = parent.lock();
  if (!p) return;
  const bridge::DesktopType kind = ctx_.desktopType();

  if (name == "msgbox") {
    handleMsgBox(evt, session);
  } else if (name == "toast") {
    handleToast(evt);
  } else if (name == "set_multiple_windows_session") {
    handleMultipleWindowsSession(evt, session);
  } else if (name == "peer_info") {
    startGuarded("peer_info", handlePeerInfo(evt, peerId, false));
  } else if (name == "sync_peer_info") {
    handleSyncPeerInfo(evt, session, peerId);
  } else if (name == "sync_platform_additions") {
    handlePlatformAdditions(evt);
  } else if (name == "connection_ready") {
    setConnectionType(peerId, ffiIsTrueText(evt, "secure"), ffiIsTrueText(evt, "direct"),
                      ffiTextOr(evt, "stream_type"));
    // A ready connection makes a scheduled reconnect pointless, so its timer is cancelled here.
    resetRestartReconnectState();
  } else if (name == "switch_display") {
    handleSwitchDisplay(evt, session, peerId);
  } else if (name == "cursor_id") {
    // The id must be set first, because handleCursorId then asks the cursor model to update, using
    // the id it holds.
    updateLastCursorId(evt);
    handleCursorId(evt);
  } else if (name == "clipboard") {
    if (auto content = bridge::memberText(evt, "content")) ctx_.clipboard().setText(*content);
  } else if (name == "permission") {
    updatePermission(evt, peerId);
  } else if (name == "chat_client_mode") {
    static_cast<void>(p->chatModel.receive(p->chatModel.clientModeID, ffiTextOr(evt, "text")));
  } else if (name == "chat_server_mode") {
    // The chat id is required: without it the text could not be assigned to a conversation, so the
    // event is given up before receive() is called.
    const int chatId = ffiRequiredDecimal(evt, "id");
    static_cast<void>(p->chatModel.receive(chatId, ffiTextOr(evt, "text")));
  } else if (name == "terminal_response") {
    p->routeTerminalResponse(evt);
  } else if (name == "file_dir") {
    p->fileModel.receiveFileDir(evt);
  } else if (name == "empty_dirs") {
    p->fileModel.receiveEmptyDirs(evt);
  } else if (name == "job_progress") {
    p->fileModel.jobController.tryUpdateJobProgress(evt);
  } else if (name == "job_error") {
    p->fileModel.handleJobError(evt);
  } else if (name == "override_file_confirm") {
    p->fileModel.postOverrideFileConfirm(evt);
  } else if (name == "load_last_job") {
    p->fileModel.jobController.loadLastJob(evt);
  } else if (name == "update_folder_files") {
    p->fileModel.jobController.updateFolderFiles(evt);
  } else if (name == "add_connection") {
    p->serverModel->addConnection(evt);
  } else if (name == "on_client_remove") {
    p->serverModel->onClientRemove(evt);
  } else if (name == "update_quality_status") {
    p->qualityMonitorModel->updateQualityStatus(evt, peerDisplays());
  } else if (name == "update_block_input_state") {
    updateBlockInputState(evt, peerId);
  } else if (name == "update_privacy_mode") {
    startGuarded("update_privacy_mode", updatePrivacyMode(session, peerId));
  } else if (name == "show_elevation") {
    p->serverModel->setShowElevation(ffiTextForm(evt, "show") == QStringLiteral("true"));
  } else if (name == "cancel_msgbox") {
    cancelMsgBox(evt, session);
  } else if (name == "portable_service_running") {
    _handlePortableServiceRunning(evt);
  } else if (name == "on_voice_call_waiting") {
    p->chatModel.onVoiceCallWaiting();
  } else if (name == "on_voice_call_started") {
    p->chatModel.onVoiceCallStarted();
  } else if (name == "on_voice_call_closed") {
    p->chatModel.onVoiceCallClosed();
  } else if (name == "on_voice_call_incoming") {
    p->chatModel.onVoiceCallIncoming();
  } else if (name == "update_voice_call_state") {
    p->serverModel->updateVoiceCallState(evt);
  } else if (name == "fingerprint") {
    FingerprintState::find(ctx_, peerId).set(ffiTextOr(evt, "fingerprint"));
  } else if (name == "sync_peer_hash_password_to_personal_ab") {
    // Only the main window acts on this, and only when id and hash are both present and the
    // registry has an FFI to ask. In all other cases the event passes without effect.
    if (kind == bridge::DesktopType::main) {
      auto idText = ffiTextForm(evt, "id");
      auto hash = ffiTextForm(evt, "hash");
      FFI* global = ctx_.registry().tryFind<FFI>(QString());
      if (idText && hash && global != nullptr) {
        global->abModel.changePersonalHashPassword(*idText, *hash).then([](bridge::Outcome<bool> r) {
          if (!r)
            ZLOG_DEBUG(kFfiModelLog, "changePersonalHashPassword: {}", r.error().toString().toStdString());
        });
      }
    }
  } else if (name == "cm_file_transfer_log") {
    if (FFI* global = ctx_.registry().tryFind<FFI>(QString())) global->cmFileModel.onFileTransferLog(evt);
  } else if (name == "sync_peer_option") {
    _handleSyncPeerOption(evt, peerId);
  } else if (name == "follow_current_display") {
    handleFollowCurrentDisplay(evt, session, peerId);
  } else if (name == "use_texture_render") {
    _handleUseTextureRender(evt, session);
  } else if (name == "selected_files" || name == "send_emptry_dirs") {
    // Accepted and ignored.
  } else if (name == "record_status") {
    // Recording status matters only to windows that show a peer's picture; in other kinds of
    // window the event is dropped without a log line.
    if (kind == bridge::DesktopType::remote || kind == bridge::DesktopType::viewCamera) {
      p->recordingModel->updateStatus(ffiIsTrueText(evt, "start"));
    }
  } else if (name == "printer_request") {
    _handlePrinterRequest(evt, session);
  } else if (name == "screenshot") {
    _handleScreenshot(evt, session);
  } else if (name == "exit_relative_mouse_mode") {
    p->inputModel->exitRelativeMouseModeWithKeyRelease();
  } else {
    ZLOG_DEBUG(kFfiModelLog, "Event is not handled in the fixed branch: {}", name);
  }
}

// Rebuilds a model from data kept by another one, using the same handlers as live events. The
// connected message comes first, then the connection type, then the peer info with isCache true,
// which leaves out resolutions, the monitor restore and the spreading over local screens. Both
// parameters are copies, so handlers that write cachedPeerData cannot change what is being read.
Task<void> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId) {
  std::weak_ptr<FFI> owner = parent;
  Json box = Json::object();
  box["type"] = "success";
  box["title"] = "Successful";
  box["text"] = "Connected, waiting for image...";
  box["link"] = "";
  handleMsgBox(box, sessionId);
  startGuarded("updatePrivacyMode", updatePrivacyMode(sessionId, peerId));
  setConnectionType(peerId, data.secure, data.direct, data.streamType);
  co_await handlePeerInfo(data.peerInfo, peerId, true);
  if (!owner.lock()) co_return;
  // The cursor comes last, after the peer info is in place. An empty or non-object value means
  // that no cursor id had been seen, and the cursor model is left as it is.
  if (data.lastCursorId.is_object() && !data.lastCursorId.empty()) {
    updateLastCursorId(data.lastCursorId);
    handleCursorId(data.lastCursorId);
  }
}

Task<void> FfiModel::handleCursorData(QString id, int32_t hotx, int32_t hoty, int32_t width, int32_t height,
                                      bridge::Bytes colors) {
  auto p = parent.lock();
  if (!p) co_return;
  // A small cursor_id event is made up from the id, so that a later replay through
  // handleCachedPeerData selects this cursor again.
  cachedPeerData.lastCursorId = Json::object();
  cachedPeerData.lastCursorId["id"] = id.toStdString();
  p->cursorModel->id = id;
  CursorModel* cursor = p->cursorModel.get();
  p.reset();
  // `colors` lives in this coroutine's frame, which keeps the span valid until updateCursorData
  // has finished.
  co_await cursor->updateCursorData(id, hotx, hoty, width, height, colors.span());
}

void FfiModel::updateLastCursorId(const Json& evt) {
  if (auto p = parent.lock()) p->cursorModel->id = ffiTextOr(evt, "id");
}

void FfiModel::handleCursorId(const Json& evt) {
  // The event is stored before the owner is checked, and stored whole, since handleCachedPeerData
  // passes it back to this method unchanged.
  cachedPeerData.lastCursorId = evt;
  if (auto p = parent.lock()) p->cursorModel->updateCursorId();
}

// --- peer information and displays ---

bool FfiModel::isPeerAndroid() const { return pi.platform == QStringLiteral("Android"); }
bool FfiModel::isPeerLinux() const { return pi.platform == QStringLiteral("Linux"); }
bool FfiModel::isPeerWindows() const { return pi.platform == QStringLiteral("Windows"); }

// Computes the smallest rectangle that covers all displays in the list, or none for an empty list.
// A display at x 0 and 1920 wide, with another at x -1280 and 1280 wide, gives left -1280 and
// right 1920.
std::optional<DisplayRect> FfiModel::getDisplaysRect(const std::vector<Display>& list,
                                                     bool useDisplayScale) const {
  if (list.empty()) return std::nullopt;
  // For a Linux peer the scaled size is used even if the caller asked for the plain one.
  if (isPeerLinux()) useDisplayScale = true;
  // The edges start at the opposite extremes so that the first display replaces them all. lowest()
  // is needed because min() of a double is the smallest positive value, which would be wrong for
  // displays left of or above the origin.
  DisplayRect r{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
  for (const Display& d : list) {
    double w = d.width;
    double h = d.height;
    if (useDisplayScale && d.scale > 1.0) {
      // Only the size is divided, not the position, and the fraction is dropped: 2560 at scale 1.5
      // gives 1706.67 and so 1706.
      w = std::trunc(w / d.scale);
      h = std::trunc(h / d.scale);
    }
    r.left = std::min(r.left, d.x);
    r.top = std::min(r.top, d.y);
    r.right = std::max(r.right, d.x + w);
    r.bottom = std::max(r.bottom, d.y + h);
  }
  return r;
}

std::optional<DisplayRect> FfiModel::displaysRect() const {
  // The displays now shown, in their plain size except on a Linux peer; updateCurDisplay compares
  // this rectangle with the stored one.
  return getDisplaysRect(pi.getCurDisplays(), false);
}
std::optional<DisplayRect> FfiModel::globalDisplaysRect() const {
  return getDisplaysRect(pi.displays.get(), true);
}

bool FfiModel::isOriginalResolution() const {
  auto d = pi.tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolution();
}

// -1 is what evtToDisplay and handleSwitchDisplay store when the peer sent no original size. If
// either side is -1, or if no single display is selected, the answer is false.
bool FfiModel::isOriginalResolutionSet() const {
  auto d = pi.tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth != -1 && d->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const {
  auto d = pi.tryGetDisplayIfNotAllDisplay();
  // An original size of 0 by 0 is how a virtual display is told apart, which differs from the -1
  // that means the size was not sent.
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

// Timer and target belong together: cancelling one without clearing the other would leave a
// display number that looks as if it still waits to be applied.
void FfiModel::_cancelPendingMonitorRestore() {
  if (pendingMonitorRestoreTimer) ctx_.timers().cancel(*pendingMonitorRestoreTimer);
  pendingMonitorRestoreTimer.reset();
  pendingMonitorRestore.reset();
}

PeerDisplays FfiModel::peerDisplays() const {
  return PeerDisplays{static_cast<int>(pi.displays.get().size()), pi.currentDisplay};
}

// Shared by peer_info and sync_peer_info. The whole list is read into a local vector first, so a
// malformed entry throws while pi.displays still holds the former list.
void FfiModel::applyDisplaysText(const Json& evt) {
  const Json list = ffiDecodeText(evt, "displays");
  if (!list.is_array()) throw FfiEventError("\"displays\" is not a list");
  std::vector<Display> displays;
  displays.reserve(list.size());
  for (const Json& d : list) {
    if (!d.is_object()) throw FfiEventError("a display is not an object");
    displays.push_back(evtToDisplay(d));
  }
  const int count = static_cast<int>(displays.size());
  pi.displays.set(std::move(displays));
  // Set after the list, so that whoever reacts to the count finds the matching displays already
  // stored.
  pi.displaysCount.set(count);
}

// Reads one entry of the displays list. Missing or mistyped members don't throw but fall back:
// position 0, size 1080 by 720, original size -1. The event must be an object, which
// applyDisplaysText checks.
Display FfiModel::evtToDisplay(const Json& evt) {
  Display d;
  auto real = [&evt](const char* key) -> double {
    auto it = evt.find(key);
    return it != evt.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  d.x = real("x");
  d.y = real("y");
  d.width = ffiIntMember(evt, "width").value_or(1080);
  d.height = ffiIntMember(evt, "height").value_or(720);
  auto embedded = evt.find("cursor_embedded");
  d.cursorEmbedded = embedded != evt.end() && embedded->is_number() && embedded->get<double>() == 1;
  d.originalWidth = ffiIntMember(evt, "original_width").value_or(-1);
  d.originalHeight = ffiIntMember(evt, "original_height").value_or(-1);
  d.scale = 1.0;
  auto scaled = evt.find("scaled_width");
  // The scale is the real width divided by the scaled one: 2880 against a scaled width of 1440
  // gives 2.0. It never goes below 1.0, so 1920 against 3840 stays at 1.0, not 0.5. Requiring w >
  // 0 also keeps the division away from zero.
  if (scaled != evt.end()) {
    const QString text = scaled->is_string() ? QString::fromStdString(scaled->get<std::string>())
                                             : QString::fromStdString(scaled->dump());
    bool ok = false;
    const qlonglong w = text.toLongLong(&ok, 10);
    if (ok && w > 0 && d.width > 0) {
      d.scale = std::max(1.0, static_cast<double>(d.width) / static_cast<double>(w));
    } else {
      ZLOG_DEBUG(kFfiModelLog, "Invalid scaled_width ({}) or width ({}), using default scale 1.0",
                 text.toStdString(), d.width);
    }
  }
  return d;
}

// Applies a full description of the peer, live or replayed. The order counts: platform and version
// are stored before the steps that branch on them, and pi.isSet turns true only once everything
// before it has been read. A missing required member throws and ends the rest, leaving the steps
// already taken in place. The owner is locked again after each wait, and the method stops quietly
// once it is gone.
Task<void> FfiModel::handlePeerInfo(Json evt, QString peerId, bool isCache) {
  std::weak_ptr<FFI> owner = parent;
  auto p = owner.lock();
  if (!p) co_return;
  bridge::Bridge& core = ctx_.bridge();

  // 1
  p->chatModel.voiceCallStatus.set(VoiceCallStatus::notStarted);
  startGuarded("_queryAuditGuid", _queryAuditGuid(peerId));
  // 2
  Json cached = evt.is_object() ? evt : Json::object();
  // Resolutions are left out of the copy because a replay skips them anyway (step 11 runs only for
  // live events).
  cached.erase("resolutions");
  cachedPeerData.peerInfo = std::move(cached);
  core.mainLoadRecentPeers().then([](bridge::Outcome<void>) {});
  // Closes the dialogs still open from connecting, before the new state is shown.
  p->dialogManager().dismissAll();
  // 3
  pi.version = ffiRequiredText(evt, "version");
  auto multi = core.isSupportMultiUiSession(pi.version);
  // A failed query counts as no support, which selects the single-session behaviour in the display
  // handlers.
  pi.isSupportMultiUiSession = multi && multi.value();
  pi.username = ffiRequiredText(evt, "username");
  pi.hostname = ffiRequiredText(evt, "hostname");
  pi.platform = ffiRequiredText(evt, "platform");
  pi.sasEnabled = ffiIsTrueText(evt, "sas_enabled");
  // 4
  const int c = ffiRequiredDecimal(evt, "current_display");
  // Only the first peer_info after clear() sets the primary display. Later ones, such as after a
  // reconnect, may report another current display without moving it.
  if (pi.primaryDisplay == -1) pi.primaryDisplay = c;
  auto sessions = core.peerGetSessionsCount(peerId, bridge::connTypeIndex(p->connType));
  // With several sessions to the same peer, each may look at a different display, so the peer's
  // value is taken only when this session is alone or the count cannot be read.
  if (!sessions || sessions.value() <= 1) pi.currentDisplay = c;
  if (auto* state = CurrentDisplayState::tryFind(ctx_, peerId)) state->set(pi.currentDisplay);
  // 5
  if (isPeerAndroid()) {
    touchMode = true;
  } else {
    auto local = core.mainGetLocalOption(QStringLiteral("touch-mode"));
    const QString localValue = local ? local.value() : QString();
    if (localValue.isEmpty()) {
      const bridge::SessionId session = sessionId;
      // Released for the wait, as the option is answered asynchronously, and locked again directly
      // after it.
      p.reset();
      auto answer = co_await core.sessionGetOption(session, QStringLiteral("touch-mode"));
      p = owner.lock();
      if (!p) co_return;
      touchMode = !(answer && answer.value() && answer.value()->isEmpty());
    } else {
      touchMode = localValue == QStringLiteral("Y");
    }
  }
  // 6
  const bridge::ConnType kind = p->connType;
  if (kind == bridge::ConnType::fileTransfer) {
    p->fileModel.onReady();
  } else if (kind == bridge::ConnType::terminal) {
    // Each model re-opens its terminal (with force when it was open); a
    // model that went away meanwhile is skipped.
    std::vector<int> terminalIds;
    // The ids are copied out first because the loop below waits in between, and terminalModels may
    // change meanwhile, which would invalidate an iterator into it. Each id is therefore looked up
    // afresh.
    for (auto& [terminalId, model] : p->terminalModels) terminalIds.push_back(terminalId);
    for (int terminalId : terminalIds) {
      auto it = p->terminalModels.find(terminalId);
      if (it == p->terminalModels.end()) continue;
      auto opened = it->second->onReady();
      p.reset();
      auto r = co_await std::move(opened);
      if (!r)
        ZLOG_DEBUG(kFfiModelLog, "[TerminalModel] Error opening terminal: {}",
                   r.error().toString().toStdString());
      p = owner.lock();
      if (!p) co_return;
    }
  } else if (kind == bridge::ConnType::defaultConn || kind == bridge::ConnType::viewCamera) {
    // 7
    applyDisplaysText(evt);
    const int count = pi.displaysCount.get();
    // The test also lets -1 through, the view of all displays. Only an index past the end of the
    // new list is left alone.
    if (pi.currentDisplay < count) startGuarded("updateCurDisplay", updateCurDisplay(sessionId));
    // 8
    const int m = lastSelectedMonitor.value_or(pi.currentDisplay);
    auto useAll = core.sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId);
    const bool useAllMine = useAll && useAll.value() && *useAll.value() == QStringLiteral("Y");
    const bool validMonitor = (m == -1 && count >= 1) || (m >= 0 && m < count);
    // Whatever an earlier peer_info had planned is dropped first, even if no new restore follows,
    // so at most one is pending.
    _cancelPendingMonitorRestore();
    if (!isCache && m != c && !useAllMine && validMonitor) {
      pendingMonitorRestore = m;
      std::weak_ptr<FFI> weakOwner = owner;
      // The restore waits 1500 ms. The callback holds the owner weakly and clears the timer's
      // handle before acting, so that nothing later tries to cancel a timer that has already
      // fired.
      pendingMonitorRestoreTimer = ctx_.timers().singleShot(1500, [weakOwner] {
        if (auto f = weakOwner.lock()) {
          f->ffiModel->pendingMonitorRestoreTimer.reset();
          f->_applyPendingMonitorRestore();
        }
      });
    }
    // 9
    if (count > 0) {
      // A peer with at least one display counts as back: the offline mark and the reconnect timer
      // go, and the model waits for a first image again.
      offlineSince.reset();
      resetRestartReconnectState();
      awaitingFirstImage.set(true);
      textureSwitching = false;
    }
    // 10
    const Json features = ffiDecodeText(evt, "features");
    if (!features.is_object()) throw FfiEventError("\"features\" is not an object");
    auto privacy = features.find("privacy_mode");
    pi.features.privacyMode = privacy != features.end() && privacy->is_boolean() && privacy->get<bool>();
    // 11
    if (!isCache) {
      // A missing member is passed on as null, which handleResolutions logs while keeping the list
      // it had.
      auto it = evt.find("resolutions");
      handleResolutions(it == evt.end() ? Json() : *it);
    }
    // 12
    p->elevationModel->onPeerInfo(pi);
  }
  // 13
  if (kind == bridge::ConnType::defaultConn) {
    // Runs after the version has been stored, since setViewOnly compares pi.version and does
    // nothing for older peers. An option that can't be read counts as off.
    auto viewOnlyOption = core.sessionGetToggleOptionSync(sessionId, QStringLiteral("view-only"));
    setViewOnly(peerId, viewOnlyOption && viewOnlyOption.value());
    auto cursorOption = core.sessionGetToggleOptionSync(sessionId, QStringLiteral("show-my-cursor"));
    setShowMyCursor(cursorOption && cursorOption.value());
  }
  // 14
  if (kind == bridge::ConnType::defaultConn || kind == bridge::ConnType::viewCamera) {
    auto additions = bridge::memberText(evt, "platform_additions");
    if (additions && !additions->isEmpty()) {
      // Unlike displays and features, a bad text here is only logged: the earlier additions stay
      // and the rest of the peer info still applies.
      auto parsed = readJson(additions->toStdString(), kFfiModelMaxJsonText);
      if (!parsed || !parsed.value().is_object()) {
        ZLOG_DEBUG(kFfiModelLog, "Failed to decode platformAdditions {}",
                   parsed ? std::string("not an object") : parsed.error().text);
      } else {
        pi.platformAdditions.clear();
        for (auto& [k, v] : parsed.value().items()) pi.platformAdditions[k] = v;
      }
    }
  }
  // 15
  pi.isSet.set(true);
  stateGlobal(ctx_).resetLastResolutionGroupValues(peerId);
  // 16
  p.reset();
  // The keyboard mode is checked, and replaced if need be, before the input model reads it. Both
  // steps wait, so listeners are told only once they are through.
  co_await checkDesktopKeyboardMode();
  p = owner.lock();
  if (!p) co_return;
  auto keyboardMode = p->inputModel->updateKeyboardMode();
  p.reset();
  co_await std::move(keyboardMode);
  if (!owner.lock()) co_return;
  notifyListeners();
  // 17
  if (!isCache)
    startGuarded("tryUseAllMyDisplaysForTheRemoteSession", tryUseAllMyDisplaysForTheRemoteSession(peerId));
}

// Accepts a JSON text holding either a bare list or an object with a "resolutions" list.
// Everything thrown is caught here, so a bad text costs only the resolutions and the former list
// stays. Entries without a positive width and height are skipped one by one.
void FfiModel::handleResolutions(const Json& resolutions) {
  try {
    if (!resolutions.is_string()) throw FfiEventError("not a text");
    auto parsed = readJson(resolutions.get<std::string>(), kFfiModelMaxJsonText);
    if (!parsed) throw FfiEventError(parsed.error().text);
    Json list = std::move(parsed).value();
    if (list.is_object()) {
      auto it = list.find("resolutions");
      list = it == list.end() ? Json() : Json(*it);
    }
    if (!list.is_array()) throw FfiEventError("not a list");
    std::vector<Resolution> out;
    for (const Json& e : list) {
      if (!e.is_object()) continue;
      auto w = ffiIntMember(e, "width");
      auto h = ffiIntMember(e, "height");
      if (w && h && *w > 0 && *h > 0) out.push_back(Resolution{*w, *h});
    }
    std::stable_sort(out.begin(), out.end(), [](const Resolution& a, const Resolution& b) {
      // Widest first, then tallest: 1280x720, 1920x1080 and 1920x1200 come out as 1920x1200,
      // 1920x1080, 1280x720.
      return a.width != b.width ? a.width > b.width : a.height > b.height;
    });
    pi.resolutions = std::move(out);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kFfiModelLog, "Failed to parse resolutions:{}", e.what());
  }
}

// Takes in a changed display list during a session. If the shown display still exists, or all
// displays are shown, only the rectangle is worked out again. If it was unplugged, the user is
// told and another display is chosen; if none is left, an error is shown. The event must be an
// object.
void FfiModel::handleSyncPeerInfo(const Json& evt, const bridge::SessionId& session, const QString& peerId) {
  if (evt.contains("displays")) {
    // The cached copy takes the text as it came, so a model filled later from the cache starts
    // with the new displays.
    cachedPeerData.peerInfo["displays"] = evt["displays"];
    applyDisplaysText(evt);
    const int count = pi.displaysCount.get();
    if (pi.currentDisplay == -1 || (pi.currentDisplay >= 0 && pi.currentDisplay < count)) {
      startGuarded("updateCurDisplay", updateCurDisplay(session));
    } else if (count > 0) {
      if (auto p = parent.lock()) {
        showMsgBox(session, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"),
                   QStringLiteral("display_is_plugged_out_msg"), QString(), false, p->dialogManager());
      }
      // Prefers the primary display and falls back to the first. With display 2 shown and two
      // displays left, a primary of 1 gives 1; a primary of 2, or the unknown -1, gives 0.
      const int n = (pi.primaryDisplay == -1 || pi.primaryDisplay >= count) ? 0 : pi.primaryDisplay;
      ctx_.bridge().sessionSwitchDisplay(true, session, {n}).then([](bridge::Outcome<void>) {});
      // Only with multi-session support does the model switch by itself here; otherwise just the
      // request is sent to the peer.
      if (pi.isSupportMultiUiSession) switchToNewDisplay(n, session, peerId);
    } else if (auto p = parent.lock()) {
      showMsgBox(session, QStringLiteral("nocancel-error"), QStringLiteral("Prompt"),
                 QStringLiteral("No Displays"), QString(), false, p->dialogManager());
    }
  }
  if (auto p = parent.lock()) p->canvasModel->tryUpdateScrollStyle(300);
  notifyListeners();
}

void FfiModel::handlePlatformAdditions(const Json& evt) {
  auto additions = bridge::memberText(evt, "platform_additions");
  if (!additions) return;
  if (additions->isEmpty()) {
    // An empty text means that no virtual displays remain. Only these two keys are removed; the
    // other additions are kept.
    pi.platformAdditions.erase("pallorin_virtual_displays");
    pi.platformAdditions.erase("tervane_virtual_displays");
  } else {
    auto parsed = readJson(additions->toStdString(), kFfiModelMaxJsonText);
    if (!parsed || !parsed.value().is_object()) {
      ZLOG_DEBUG(kFfiModelLog, "Failed to decode platformAdditions {}",
                 parsed ? std::string("not an object") : parsed.error().text);
    } else {
      const Json& obj = parsed.value();
      // New values are merged over the old ones, so a partial update does not lose other keys. The
      // virtual display keys are the exception: leaving one out means it is gone, so a table with
      // "tervane_virtual_displays" loses it when an update names only other keys.
      for (auto& [k, v] : obj.items()) pi.platformAdditions[k] = v;
      for (const char* key : {"pallorin_virtual_displays", "tervane_virtual_displays"}) {
        if (!obj.contains(key)) pi.platformAdditions.erase(key);
      }
    }
  }
  // The merged table goes back into the cache as text, because handlePeerInfo expects
  // platform_additions as a text it has to parse.
  Json table = Json::object();
  for (const auto& [k, v] : pi.platformAdditions) table[k] = v;
  cachedPeerData.peerInfo["platform_additions"] = writeJson(table);
}

void FfiModel::handleSwitchDisplay(const Json& evt, const bridge::SessionId& session, const QString& peerId) {
  auto p = parent.lock();
  if (!p) return;
  const int d = ffiRequiredDecimal(evt, "display");
  if (pi.currentDisplay != -1) {
    auto sessions = ctx_.bridge().peerGetSessionsCount(p->id, bridge::connTypeIndex(p->connType));
    // Another session of the same peer may have switched its own display. With more than one
    // session, an event for a display other than the one shown here is therefore ignored.
    if (sessions && sessions.value() > 1 && d != pi.currentDisplay) return;
    if (!pi.isSupportMultiUiSession) pi.currentDisplay = d;
  }
  Display display;
  // Here the members are read through the text helpers, which accept numbers and numeric texts
  // alike, with the same fallback values as evtToDisplay.
  display.x = ffiReal(evt, "x").value_or(0);
  display.y = ffiReal(evt, "y").value_or(0);
  display.width = ffiDecimal(evt, "width").value_or(1080);
  display.height = ffiDecimal(evt, "height").value_or(720);
  display.cursorEmbedded = ffiDecimal(evt, "cursor_embedded") == 1;
  display.originalWidth = ffiDecimal(evt, "original_width").value_or(-1);
  display.originalHeight = ffiDecimal(evt, "original_height").value_or(-1);
  // This event's scale is not read from a member; it is looked up in `pi` by display number,
  // before the entry is replaced below.
  display.scale = pi.scaleOfDisplay(d);
  std::vector<Display> list = pi.displays.get();
  if (d < 0 || d >= static_cast<int>(list.size())) {
    ZLOG_DEBUG(kFfiModelLog, "switch_display for display {} beyond the {} known displays, ignored", d,
               list.size());
    return;
  }
  list[d] = display;
  pi.displays.set(std::move(list));
  // Without multi-session support the event sets the shown display, so the view follows it. With
  // support, the view follows only if the changed display is the one on show; another one just has
  // its entry updated.
  const bool follows = !pi.isSupportMultiUiSession || d == pi.currentDisplay;
  if (follows) startGuarded("updateCurDisplay", updateCurDisplay(session));
  if (!pi.isSupportMultiUiSession) {
    if (auto* state = CurrentDisplayState::tryFind(ctx_, peerId)) state->set(d);
  }
  if (follows) {
    auto it = evt.find("resolutions");
    handleResolutions(it == evt.end() ? Json() : *it);
  }
  notifyListeners();
}

// Moves the view to the display the peer names. The view of all displays is left as it is, since
// it already contains that display. An unreadable index throws before currentDisplay is changed.
void FfiModel::handleFollowCurrentDisplay(const Json& evt, const bridge::SessionId& session,
                                          const QString& peerId) {
  if (!evt.contains("display_idx")) {
    notifyListeners();
    return;
  }
  if (pi.currentDisplay == -1) return;
  pi.currentDisplay = ffiRequiredDecimal(evt, "display_idx");
  if (auto* state = CurrentDisplayState::tryFind(ctx_, peerId)) state->set(pi.currentDisplay);
  ctx_.bridge().sessionSwitchDisplay(true, session, {pi.currentDisplay}).then([](bridge::Outcome<void>) {});
  notifyListeners();
}

void FfiModel::switchToNewDisplay(int display, const bridge::SessionId& session, const QString& peerId,
                                  bool updateCursorPos) {
  // currentDisplay must be set first: updateCurDisplay takes its rectangle from the displays that
  // this value selects.
  pi.currentDisplay = display;
  startGuarded("updateCurDisplay", updateCurDisplay(session, updateCursorPos));
  if (auto* state = CurrentDisplayState::tryFind(ctx_, peerId)) state->set(display);
}

// Brings cursor origin, canvas and session size in line with the displays now shown. With no
// displays it leaves everything as it was.
Task<void> FfiModel::updateCurDisplay(bridge::SessionId session, bool updateCursorPos) {
  std::weak_ptr<FFI> owner = parent;
  auto p = owner.lock();
  if (!p) co_return;
  const auto r = displaysRect();
  if (!r) co_return;
  // An unchanged rectangle ends the work here, so repeated events cause neither a new layout nor
  // another size message.
  if (rect && *rect == *r) co_return;
  // The origin is passed on only if it moved. A change from 1920x1080 to 1280x720 at the same
  // corner skips this and only updates the view style.
  if (!rect || rect->left != r->left || rect->top != r->top) {
    p->cursorModel->updateDisplayOrigin(r->left, r->top, updateCursorPos);
  }
  // Stored before the wait, so that a second call arriving meanwhile compares against the new
  // rectangle.
  rect = r;
  auto style = p->canvasModel->updateViewStyle(updateCursorPos);
  p.reset();
  co_await std::move(style);
  p = owner.lock();
  if (!p) co_return;
  _updateSessionWidthHeight(session);
  // The lock centre depends on the view, so it is worked out again only after the style update has
  // finished.
  if (p->inputModel->relativeMouseMode()) p->inputModel->updatePointerLockCenter();
}

// Reports the picture size to the core: one message for a single display, or one per display when
// all are shown. It relies on `rect`, so updateCurDisplay must have stored it first.
void FfiModel::_updateSessionWidthHeight(const bridge::SessionId& session) {
  if (!rect) return;
  if (rect->width() <= 0 || rect->height() <= 0) {
    ZLOG_DEBUG(kFfiModelLog, "invalid display size ({},{})\n{}", rect->width(), rect->height(), callStackText());
    return;
  }
  auto ignore = [](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kFfiModelLog, "session_set_size: {}", r.error().toString().toStdString());
  };
  const auto& list = pi.displays.get();
  if (pi.currentDisplay != -1) {
    auto d = pi.tryGetDisplayIfNotAllDisplay();
    // The display's own size is preferred, because `rect` may hold a size already divided by the
    // scale; `rect` serves only when the display can't be found.
    const int w = d ? d->width : static_cast<int>(rect->width());
    const int h = d ? d->height : static_cast<int>(rect->height());
    ctx_.bridge()
        .sessionSetSize(session, static_cast<uintptr_t>(pi.currentDisplay),
                        static_cast<uintptr_t>(std::max(w, 0)), static_cast<uintptr_t>(std::max(h, 0)))
        .then(ignore);
    return;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    ctx_.bridge()
        .sessionSetSize(session, i, static_cast<uintptr_t>(std::max(list[i].width, 0)),
                        static_cast<uintptr_t>(std::max(list[i].height, 0)))
        .then(ignore);
  }
}

// Puts one peer display on each local screen if the option is "Y", the peer supports several
// sessions, and both sides have more than one display. Each condition that fails ends it without a
// change.
Task<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId) {
  std::weak_ptr<FFI> owner = parent;
  auto useAll = ctx_.bridge().sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId);
  if (!useAll || !useAll.value() || *useAll.value() != QStringLiteral("Y")) co_return;
  if (!pi.isSupportMultiUiSession || pi.displays.get().size() <= 1) co_return;
  SessionWindowOps* ops = ctx_.registry().tryFind<SessionWindowOps>(QString());
  if (ops == nullptr) co_return;
  auto screens = co_await ops->screenRects();
  if (!owner.lock() || !screens || screens.value().size() <= 1) co_return;
  const std::vector<QRectF> rects = screens.value();
  ctx_.bridge().sessionSwitchDisplay(true, sessionId, {0}).then([](bridge::Outcome<void>) {});
  // This window takes display 0 and goes full screen on the first local screen; the loop below
  // hands out the others.
  pi.currentDisplay = 0;
  if (auto* state = CurrentDisplayState::tryFind(ctx_, peerId)) state->set(0);
  auto moved = co_await ops->tryMoveToScreenAndSetFullscreen(rects.front());
  if (!moved)
    ZLOG_DEBUG(kFfiModelLog, "tryMoveToScreenAndSetFullscreen: {}", moved.error().toString().toStdString());
  if (!owner.lock()) co_return;
  // The smaller of the two counts decides: three peer displays on two local screens give n = 2, so
  // only display 1 gets a further tab or window. The display count is read after the waits, as it
  // may have changed.
  const int n = std::min(static_cast<int>(pi.displays.get().size()), static_cast<int>(rects.size()));
  for (int i = 1; i < n; ++i) ops->openMonitorInNewTabOrWindow(i, peerId, peerDisplays(), rects[i]);
}

// Remembered apart from currentDisplay so that handlePeerInfo can bring the choice back after a
// reconnect, when the peer reports a display of its own.
void FfiModel::recordDisplaySelection(int display) { lastSelectedMonitor = display; }

void FfiModel::dropCurrentImage() {
  if (auto p = parent.lock()) p->imageModel->update(std::nullopt).then([](bridge::Outcome<void>) {});
}

void FfiModel::resetRestartReconnectState() {
  if (restartReconnectTimer) ctx_.timers().cancel(*restartReconnectTimer);
  restartReconnectTimer.reset();
}

// --- permissions and states ---

bool FfiModel::keyboard() const {
  // A missing entry means allowed, so input works before the first permission event and after
  // clear(); only an explicit false blocks it.
  auto it = permissions->find(QStringLiteral("keyboard"));
  return it == permissions->end() || it->second;
}

void FfiModel::updatePermission(const Json& evt, const QString& peerId) {
  // Taken before the map changes, because the code further down must notice the step from allowed
  // to forbidden.
  const bool keyboardBefore = keyboard();
  if (evt.is_object()) {
    for (auto& [name, value] : evt.items()) {
      // "name" is the event's own name, not a permission. Every other member becomes one, and only
      // the text "true" grants it; a boolean true is stored as false.
      if (name == "name" || name.empty()) continue;
      (*permissions)[QString::fromStdString(name)] = value.is_string() && value.get<std::string>() == "true";
    }
  }
  auto p = parent.lock();
  if (p && p->connType == bridge::ConnType::defaultConn) {
    if (auto* state = KeyboardEnabledState::tryFind(ctx_, peerId)) state->set(keyboard());
  }
  // Only the moment the keyboard right is lost ends relative mouse mode. A repeated refusal shows
  // no second message, as keyboardBefore is then already false.
  if (p && keyboardBefore && !keyboard() && p->inputModel->relativeMouseMode()) {
    p->inputModel->setRelativeMouseMode(false);
    ctx_.toasts().showToast(translate(ctx_, QStringLiteral("rel-mouse-permission-lost-tip")));
  }
  QStringList table;
  for (const auto& [k, v] : *permissions)
    table << k + QStringLiteral(": ") + (v ? QStringLiteral("true") : QStringLiteral("false"));
  ZLOG_DEBUG(kFfiModelLog, "updatePermission: {{{}}}", table.join(QStringLiteral(", ")).toStdString());
  notifyListeners();
}

void FfiModel::setPermissions(const std::map<QString, bool>& values) {
  const std::map<QString, bool> copy = values;  // `values` may be the table itself
  // Refilled in place, so that cachedPeerData.permissions goes on seeing the same map.
  permissions->clear();
  for (const auto& [k, v] : copy) (*permissions)[k] = v;
}

void FfiModel::clearPermissions() { permissions->clear(); }

void FfiModel::setConnectionType(const QString& peerId, bool isSecure, bool isDirect,
                                 const QString& streamType) {
  // The values go to the cache for a later replay, to this model, and to the shared state for the
  // peer if one is registered.
  cachedPeerData.secure = isSecure;
  cachedPeerData.direct = isDirect;
  cachedPeerData.streamType = streamType;
  secure = isSecure;
  direct = isDirect;
  if (ConnectionType* state = ConnectionTypeState::tryFind(ctx_, peerId)) {
    state->setSecure(isSecure);
    state->setDirect(isDirect);
    state->setStreamType(streamType);
  }
}

// Publishes which privacy implementation is active, or an empty text when the mode is off. If the
// implementation cannot be read or is not set, "privacy_mode_impl_mag" is used, so that an active
// mode is not shown as off.
Task<void> FfiModel::updatePrivacyMode(bridge::SessionId session, QString peerId) {
  std::weak_ptr<FFI> owner = parent;
  notifyListeners();
  auto on = ctx_.bridge().sessionGetToggleOptionSync(session, QStringLiteral("privacy-mode"));
  if (on && on.value()) {
    auto impl = co_await ctx_.bridge().sessionGetOption(session, QStringLiteral("privacy-mode-impl-key"));
    if (!owner.lock()) co_return;
    const QString value = impl && impl.value() ? *impl.value() : QStringLiteral("privacy_mode_impl_mag");
    // Looked up after the wait, not before, because the state may have been removed in between.
    if (auto* state = PrivacyModeState::tryFind(ctx_, peerId)) state->set(value);
  } else if (auto* state = PrivacyModeState::tryFind(ctx_, peerId)) {
    state->set(QString());
  }
}

void FfiModel::updateBlockInputState(const Json& evt, const QString& peerId) {
  notifyListeners();
  if (auto* state = BlockInputState::tryFind(ctx_, peerId)) {
    state->set(bridge::memberText(evt, "input_state") == QStringLiteral("on"));
  }
}

void FfiModel::setViewOnly(const QString& peerId, bool value) {
  // Peers older than 1.2.0, and versions that cannot be compared, are left untouched.
  auto cmp = versionCmp(ctx_, pi.version, QStringLiteral("1.2.0"));
  if (!cmp || cmp.value() < 0) return;
  if (auto* state = ShowRemoteCursorState::tryFind(ctx_, peerId)) {
    if (value) {
      // View-only turns the remote cursor on; leaving it puts back what the stored toggle says
      // instead of simply switching it off.
      state->set(true);
    } else {
      auto show = ctx_.bridge().sessionGetToggleOptionSync(sessionId, QStringLiteral("show-remote-cursor"));
      state->set(show && show.value());
    }
  }
  // Listeners hear only of a real change, while the cursor state above is written on every call.
  if (value != viewOnly) {
    viewOnly = value;
    notifyListeners();
  }
}

void FfiModel::setShowMyCursor(bool value) {
  if (value == showMyCursor) return;
  showMyCursor = value;
  notifyListeners();
}

void FfiModel::_handleSyncPeerOption(const Json& evt, const QString& peerId) {
  const QString key = ffiTextOr(evt, "k");
  if (key == QStringLiteral("view-only")) {
    auto v = evt.find("v");
    // Here "v" must be a JSON boolean; a text "true" is refused and the mode stays as it was.
    if (v == evt.end() || !v->is_boolean()) throw FfiEventError("\"v\" of view-only is not a boolean");
    setViewOnly(peerId, v->get<bool>());
  } else if (key == QStringLiteral("keyboard_mode")) {
    if (auto p = parent.lock()) p->inputModel->updateKeyboardMode().then([](bridge::Outcome<void>) {});
  } else if (key == QStringLiteral("input_source")) {
    stateGlobal(ctx_).getInputSource(true);
  }
}

// Makes sure that the session uses a keyboard mode the peer supports. A supported current mode is
// kept, except with "Input source 2", where the mode is always chosen anew. If no candidate is
// supported, nothing is changed.
Task<void> FfiModel::checkDesktopKeyboardMode() {
  std::weak_ptr<FFI> owner = parent;
  bridge::Bridge& core = ctx_.bridge();
  const bridge::SessionId session = sessionId;
  auto supported = [&core, session](const char* mode) {
    auto r = core.sessionIsKeyboardModeSupported(session, QString::fromLatin1(mode));
    return r && r.value();
  };
  if (stateGlobal(ctx_).getInputSource() == QStringLiteral("Input source 2")) {
    // The order is the preference: map is used if supported, and legacy only if it is not.
    for (const char* mode : {"map", "legacy"}) {
      if (!supported(mode)) continue;
      co_await core.sessionSetKeyboardMode(session, QString::fromLatin1(mode));
      co_return;
    }
    co_return;
  }
  auto current = co_await core.sessionGetKeyboardMode(session);
  if (!owner.lock()) co_return;
  if (current && current.value()) {
    auto r = core.sessionIsKeyboardModeSupported(session, *current.value());
    if (r && r.value()) co_return;
  }
  // Reached when the current mode is unset, unreadable or unsupported. The first supported
  // candidate wins, and the result of setting it isn't waited for.
  for (const char* mode : {"map", "translate", "legacy"}) {
    if (!supported(mode)) continue;
    core.sessionSetKeyboardMode(session, QString::fromLatin1(mode)).then([](bridge::Outcome<void>) {});
    co_return;
  }
}

void FfiModel::_handlePortableServiceRunning(const Json& evt) {
  if (auto p = parent.lock()) p->elevationModel->running = ffiIsTrueText(evt, "running");
}

// --- print jobs, screenshots, audit ---

void FfiModel::_handlePrinterRequest(const Json& evt, const bridge::SessionId& session) {
  auto p = parent.lock();
  if (!p) return;
  // Both members are read before the dialog opens, so an incomplete request shows nothing.
  const int jobId = ffiRequiredDecimal(evt, "id");
  const QString path = ffiRequiredText(evt, "path");
  p->settingsDialogs().showPrintJobDialog(p->dialogManager(), session, jobId, path);
}

void FfiModel::_handleScreenshot(const Json& evt, const bridge::SessionId& session) {
  // The answer has arrived, so the timer that was waiting for it must not fire any more. This
  // happens before the owner check and so in every case.
  if (screenshotTimer) ctx_.timers().cancel(*screenshotTimer);
  screenshotTimer.reset();
  notifyListeners();
  auto p = parent.lock();
  if (!p) return;
  p->settingsDialogs().showScreenshotResult(p->dialogManager(), session, ffiTextOr(evt, "msg"));
}

// Asks the audit server for the id of this connection and stores it in the core, trying up to six
// times. It ends early without a request if accounts are disabled, no server is set, the note
// option is off, or an id is already held.
Task<void> FfiModel::_queryAuditGuid(QString peerId) {
  std::weak_ptr<FFI> owner = parent;
  bridge::Bridge& core = ctx_.bridge();
  const bridge::SessionId session = sessionId;
  try {
    auto disabled = core.isDisableAccount();
    if (disabled && disabled.value()) co_return;
    auto endpoint = core.sessionGetAuditServerSync(session, QStringLiteral("conn/active"));
    if (!endpoint || endpoint.value().isEmpty()) co_return;
    auto allow = mainGetLocalBoolOptionSync(ctx_, QStringLiteral("allow-ask-for-note"));
    if (!allow || !allow.value()) co_return;
    auto held = core.sessionGetAuditGuid(session);
    if (held && !held.value().isEmpty()) {
      ZLOG_DEBUG(kFfiModelLog, "Get cached audit GUID");
      co_return;
    }
    auto again = core.sessionGetAuditServerSync(session, QStringLiteral("conn/active"));
    if (!again || again.value().isEmpty()) co_return;
    const QString base = again.value();
    auto connSession = core.sessionGetConnSessionId(session);
    const QString connSessionId = connSession ? connSession.value() : QString();
    // The number sent as conn_type. Port forwarding and rdp share the 2, and a type without a case
    // keeps the 0.
    int connType = 0;
    if (auto p = owner.lock()) {
      switch (p->connType) {
        case bridge::ConnType::defaultConn:
          connType = 0;
          break;
        case bridge::ConnType::fileTransfer:
          connType = 1;
          break;
        case bridge::ConnType::portForward:
        case bridge::ConnType::rdp:
          connType = 2;
          break;
        case bridge::ConnType::viewCamera:
          connType = 3;
          break;
        case bridge::ConnType::terminal:
          connType = 4;
          break;
      }
    } else {
      co_return;
    }
    static constexpr int kAttempts = 6;
    // One wait fewer than attempts, since none follows the last. The pauses grow and add up to
    // 9000 ms.
    static constexpr int kWaitsMs[] = {1000, 1000, 2000, 2000, 3000};
    for (int n = 1; n <= kAttempts; ++n) {
      auto now = core.sessionGetConnSessionId(session);
      // A reconnect gives the session a new connection id. An answer for the old one would then be
      // stored with the wrong connection, so the query stops; the peer_info of the new connection
      // starts its own.
      if ((now ? now.value() : QString()) != connSessionId) {
        ZLOG_DEBUG(kFfiModelLog, "connSessionId changed, stopping audit GUID query");
        co_return;
      }
      QUrl url(base);
      QUrlQuery query(url);
      query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(peerId)));
      query.addQueryItem(QStringLiteral("session_id"),
                         QString::fromLatin1(QUrl::toPercentEncoding(connSessionId)));
      query.addQueryItem(QStringLiteral("conn_type"), QString::number(connType));
      url.setQuery(query);
      ZLOG_DEBUG(kFfiModelLog, "Querying audit GUID, attempt {}/{}", n, kAttempts);
      HttpHeaders headers = getHttpHeaders(ctx_);
      headers[QStringLiteral("Content-Type")] = QStringLiteral("application/json");
      auto response = co_await httpGet(ctx_, url.toString(QUrl::FullyEncoded), headers);
      if (!owner.lock()) co_return;
      if (!response) {
        ZLOG_DEBUG(kFfiModelLog, "Error querying audit GUID (attempt {}): {}", n,
                   response.error().toString().toStdString());
      } else if (response.value().statusCode != 200) {
        ZLOG_DEBUG(kFfiModelLog, "Failed to query audit GUID. Status: {}, Body: {}",
                   response.value().statusCode, response.value().body.left(256).toStdString());
        co_return;
      } else {
        auto parsed = readJson(response.value().body.toStdString(), kFfiModelMaxJsonText);
        if (!parsed) {
          ZLOG_DEBUG(kFfiModelLog, "Error querying audit GUID (attempt {}): {}", n, parsed.error().text);
        } else if (parsed.value().is_string() && !parsed.value().get<std::string>().empty()) {
          auto stored = co_await core.sessionSetAuditGuid(
              session, QString::fromStdString(parsed.value().get<std::string>()));
          // If storing fails, the attempt counts as failed and the id is fetched again after the
          // pause.
          if (!stored) {
            ZLOG_DEBUG(kFfiModelLog, "Error querying audit GUID (attempt {}): {}", n,
                       stored.error().toString().toStdString());
          } else {
            ZLOG_DEBUG(kFfiModelLog, "Successfully retrieved audit GUID");
            co_return;
          }
        } else if (!parsed.value().is_null() && !parsed.value().is_string()) {
          ZLOG_DEBUG(kFfiModelLog, "Error querying audit GUID (attempt {}): {}", n,
                     "the answer is neither text nor null");
        }
      }
      if (n < kAttempts) {
        // n starts at 1 and the table at 0, hence n - 1: the first attempt is followed by
        // kWaitsMs[0], the fifth by kWaitsMs[4].
        co_await sleepFor(ctx_, kWaitsMs[n - 1]);
        if (!owner.lock()) co_return;
      }
    }
    ZLOG_DEBUG(kFfiModelLog, "Failed to retrieve audit GUID after 6 attempts");
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kFfiModelLog, "Error in _queryAuditGuid: {}", e.what());
  }
}

}  // namespace ui
