/*
 * Opens, reuses, tracks and closes the session windows, and carries method calls between windows
 * by their ids. A session request becomes a JSON text; windows that may already show the peer are
 * asked first, then the text goes to a window that takes it as a tab, to an inactive window or to
 * a new one. `lists_` holds ids by window type, while `active_` and `inactive_` hold ids across
 * types, and each change to those two runs the listeners. Once no window is active, the session
 * windows are closed and then the program. The work is done in coroutines, so these lists can
 * change at every co_await.
 */
#include "ui/windows/multi_window_manager.hpp"

#include <QRectF>

#include <nlohmann/json.hpp>
#include <zyk_common/log.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>

#include "bridge/host_channel.hpp"
#include "ui/core/json.hpp"
#include "ui/core/options.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/windows/window_frames.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kMultiWindowManagerLog{"ui::windows"};
constexpr int64_t kTerminateEveryMs = 30;
constexpr int64_t kTerminalAdminPollMs = 100;
// With a poll every 100 ms this allows 300 polls.
constexpr int64_t kTerminalAdminPollLimitMs = 30'000;
// The limit given to `readJson` for texts that come from other windows: 1 << 20 is 1,048,576.
constexpr std::size_t kMaxArgumentJson = 1 << 20;

// Lets `windows` return a reference for a type that has no list yet.
const std::vector<int> kNoWindows;

bool contains(const std::vector<int>& v, int id) { return std::find(v.begin(), v.end(), id) != v.end(); }
void erase(std::vector<int>& v, int id) { v.erase(std::remove(v.begin(), v.end(), id), v.end()); }
// Keeps the vectors free of duplicates: an id registered again stays at its first place.
void insert(std::vector<int>& v, int id) {
  if (!contains(v, id)) v.push_back(id);
}

std::string text(const QString& s) { return s.toStdString(); }
// An absent value becomes a JSON null, so the member is still written; callers that want no member
// at all test the optional themselves.
Json optionalText(const std::optional<QString>& s) { return s ? Json(text(*s)) : Json(); }
Json optionalBool(const std::optional<bool>& b) { return b ? Json(*b) : Json(); }

// A failed call, a null and a reply of another kind all count as "no", so a window that cannot
// answer does not stop a search.
bool isTrue(const bridge::Outcome<Json>& r) { return r && r.value().is_boolean() && r.value().get<bool>(); }

std::string setText(const std::vector<int>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

// The text of an inter-window argument as it arrived: a text as itself,
// anything else as its JSON.
std::string argumentText(const Json& argument) {
  return argument.is_string() ? argument.get<std::string>() : writeJson(argument);
}

std::optional<int> toInt(std::optional<int64_t> v) {
  // Checked before the cast, so 3,000,000,000 gives no id instead of a wrapped negative one.
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*v);
}

// The types that `closeAllSubWindows` goes through. A session type missing here would keep its
// windows open when the others are closed.
constexpr app::WindowType kSessionKinds[] = {app::WindowType::RemoteDesktop, app::WindowType::FileTransfer,
                                             app::WindowType::ViewCamera, app::WindowType::PortForward,
                                             app::WindowType::Terminal};

}  // namespace

PallorinMultiWindowManager::PallorinMultiWindowManager(WindowContext& ctx) : ctx_(ctx) {}

PallorinMultiWindowManager::~PallorinMultiWindowManager() {
  // The periodic callback captures `this`, so it must not outlive the manager. An id of 0 means
  // that no timer was started.
  if (terminateTimer_ != 0) ctx_.timers().cancel(terminateTimer_);
}

// Returns the live list, or a shared empty one, without adding an entry. Copy it before a co_await
// if the loop goes on afterwards: a window opened meanwhile appends to the same vector.
const std::vector<int>& PallorinMultiWindowManager::windows(app::WindowType type) const {
  auto it = lists_.find(type);
  return it == lists_.end() ? kNoWindows : it->second;
}

// Unlike `windows`, this creates an empty list for a type on first use.
std::vector<int>& PallorinMultiWindowManager::list(app::WindowType type) { return lists_[type]; }

bridge::Future<Json> PallorinMultiWindowManager::invoke(int toWindowId, const std::string& method,
                                                        const Json& argument) {
  return windowHub(ctx_).invokeMethod(ownWindowId(ctx_), toWindowId, method, argument);
}

// "password" and "forceRelay" are written even when unset, then as null; the four members after
// them appear only when they have a value.
std::string PallorinMultiWindowManager::newSessionArgument(app::WindowType type, const QString& peerId,
                                                           const SessionOptions& o) {
  Json arg = Json::object();
  arg["type"] = app::windowTypeIndex(type);
  arg["id"] = text(peerId);
  arg["password"] = optionalText(o.password);
  arg["forceRelay"] = optionalBool(o.forceRelay);
  if (o.switchUuid) arg["switch_uuid"] = text(*o.switchUuid);
  if (o.isRDP) arg["isRDP"] = *o.isRDP;
  if (o.isSharedPassword) arg["isSharedPassword"] = *o.isSharedPassword;
  if (o.connToken) arg["connToken"] = text(*o.connToken);
  return writeJson(arg);
}

// Here "isSharedPassword" and "connToken" are written as null when unset, unlike in
// `newSessionArgument`, and there is no "switch_uuid" or "isRDP".
std::string PallorinMultiWindowManager::newTerminalArgument(const QString& peerId, const SessionOptions& o) {
  Json arg = Json::object();
  arg["type"] = app::windowTypeIndex(app::WindowType::Terminal);
  arg["id"] = text(peerId);
  arg["password"] = optionalText(o.password);
  arg["forceRelay"] = optionalBool(o.forceRelay);
  arg["isSharedPassword"] = optionalBool(o.isSharedPassword);
  arg["connToken"] = optionalText(o.connToken);
  return writeJson(arg);
}

// ---- calls

Task<MultiWindowCallResult> PallorinMultiWindowManager::callTask(app::WindowType type, std::string method,
                                                                 Json argument) {
  const std::vector<int> ids = type == app::WindowType::Main ? std::vector<int>{0} : windows(type);
  if (ids.empty()) co_return MultiWindowCallResult{};
  // The first window is the fallback; the first active one in list order wins. With ids {3, 5, 7}
  // and 5 and 7 active, the call goes to 5.
  int target = ids.front();
  for (int id : ids) {
    if (contains(active_, id)) {
      target = id;
      break;
    }
  }
  auto reply = co_await invoke(target, method, argument);
  if (!reply) throw std::runtime_error(reply.error().toString().toStdString());
  // `ids` is the list from before the call, so a window opened while the reply was awaited is not
  // in the result.
  co_return MultiWindowCallResult{ids, std::move(reply).value()};
}

bridge::Future<MultiWindowCallResult> PallorinMultiWindowManager::call(app::WindowType type,
                                                                       const std::string& method,
                                                                       const Json& argument) {
  return toFuture(ctx_, callTask(type, method, argument));
}

// ---- new sessions

bridge::Future<MultiWindowCallResult> PallorinMultiWindowManager::newRemoteDesktop(const QString& peerId,
                                                                                   SessionOptions options) {
  return newSession(app::WindowType::RemoteDesktop, "new_remote_desktop", peerId, std::move(options));
}
bridge::Future<MultiWindowCallResult> PallorinMultiWindowManager::newFileTransfer(const QString& peerId,
                                                                                  SessionOptions options) {
  return newSession(app::WindowType::FileTransfer, "new_file_transfer", peerId, std::move(options));
}
bridge::Future<MultiWindowCallResult> PallorinMultiWindowManager::newViewCamera(const QString& peerId,
                                                                                SessionOptions options) {
  return newSession(app::WindowType::ViewCamera, "new_view_camera", peerId, std::move(options));
}
bridge::Future<MultiWindowCallResult> PallorinMultiWindowManager::newPortForward(const QString& peerId,
                                                                                 SessionOptions options) {
  return newSession(app::WindowType::PortForward, "new_port_forward", peerId, std::move(options));
}

bridge::Future<MultiWindowCallResult> PallorinMultiWindowManager::newSession(app::WindowType type,
                                                                             const std::string& method,
                                                                             const QString& peerId,
                                                                             SessionOptions options) {
  return toFuture(ctx_, newSessionTask(type, method, peerId, std::move(options)));
}

Task<MultiWindowCallResult> PallorinMultiWindowManager::newSessionTask(app::WindowType type,
                                                                       std::string method, QString peerId,
                                                                       SessionOptions options) {
  const std::string argument = newSessionArgument(type, peerId, options);
  // Only remote desktop reads the option; the other types open in tabs.
  bool openInTabs = true;
  if (type == app::WindowType::RemoteDesktop) {
    // A failed read ends the opening with the core's error.
    auto inTabs = mainGetLocalBoolOptionSync(ctx_, QStringLiteral("enable-open-new-connections-in-tabs"));
    if (!inTabs) {
      throw std::runtime_error("main_get_local_option enable-open-new-connections-in-tabs: " +
                               inTabs.error().toString().toStdString());
    }
    openInTabs = inTabs.value();
  }
  const std::vector<int> ids = windows(type);
  // With tabs on and a single window the search is skipped, since that window gets the request
  // anyway. With several, `callTask` would choose by activity, not by peer: if 2 is active and 4
  // shows the peer, only this search finds 4.
  if (ids.size() > 1 || !openInTabs) {
    for (int id : ids) {
      auto reply = co_await invoke(id, "active_session", text(peerId));
      // The window that knows the peer has answered, so the session method is not sent; the result
      // carries true in place of a reply.
      if (isTrue(reply)) co_return MultiWindowCallResult{ids, true};
    }
  }
  co_return co_await newSessionImpl(openInTabs, type, method, peerId, argument, std::nullopt);
}

Task<MultiWindowCallResult> PallorinMultiWindowManager::newSessionImpl(bool openInTabs, app::WindowType type,
                                                                       std::string method, QString peerId,
                                                                       std::string argumentJson,
                                                                       std::optional<ScreenRect> screenRect) {
  if (openInTabs) {
    // The list is read again, because it may have changed while the windows were being asked.
    if (!windows(type).empty()) co_return co_await callTask(type, method, argumentJson);
    co_await newSessionWindowTask(type, peerId, argumentJson, false);
    // Read after the creation, so the result includes the new window; there is no reply, hence the
    // null.
    co_return MultiWindowCallResult{windows(type), nullptr};
  }
  if (!inactive_.empty()) {
    // `inactive_` mixes types, so the search goes through this type's ids. The live list can be
    // walked without a copy because the first match returns after its awaits and the loop is not
    // resumed.
    for (int id : windows(type)) {
      if (!contains(inactive_, id)) continue;
      // A rectangle from the caller takes the place of the saved position.
      if (!screenRect) co_await restoreWindowPosition(ctx_, type, id, peerId);
      auto reply = co_await invoke(id, method, argumentJson);
      if (method != "new_remote_desktop") multiWindow(ctx_).show(id);
      co_await registerActiveWindow(id);
      // A failed call turns into a null reply here, where `callTask` would throw, and the window
      // has been registered as active either way.
      co_return MultiWindowCallResult{windows(type), reply ? std::move(reply).value() : Json()};
    }
  }
  // Only the presence of a rectangle is passed on; its values travel inside the argument text.
  co_await newSessionWindowTask(type, peerId, argumentJson, screenRect.has_value());
  co_return MultiWindowCallResult{windows(type), nullptr};
}

bridge::Future<int> PallorinMultiWindowManager::newSessionWindow(app::WindowType type, const QString& peerId,
                                                                 const std::string& argumentJson,
                                                                 bool withScreenRect) {
  return toFuture(ctx_, newSessionWindowTask(type, peerId, argumentJson, withScreenRect));
}

Task<int> PallorinMultiWindowManager::newSessionWindowTask(app::WindowType type, QString peerId,
                                                           std::string argumentJson, bool withScreenRect) {
  app::MultiWindow& facility = multiWindow(ctx_);
  auto made = facility.createWindow(argumentJson);
  // Thrown before a list is touched, so a failed creation leaves no id behind.
  if (!made) throw std::runtime_error("cannot create a window: " + made.error().text);
  const int id = made.value();
  if (!withScreenRect) {
    // The size grows with the id, so centred windows do not cover each other exactly: window 2
    // gets 1320 x 760 and window 3 gets 1340 x 780.
    facility.setFrame(id, QRectF(0, 0, 1280 + 20 * id, 720 + 20 * id));
    facility.center(id);
  }
  facility.setTitle(id, getWindowNameWithId(ctx_, peerId, type));
  facility.show(id);
  // The listeners run before the id joins its type's list, so they find it in `active_` but not
  // yet through `windows`.
  co_await registerActiveWindow(id);
  list(type).push_back(id);
  co_return id;
}

// ---- terminals

bridge::Future<void> PallorinMultiWindowManager::newTerminal(const QString& peerId, SessionOptions options) {
  return toFuture(ctx_, newTerminalTask(peerId, std::move(options)));
}

void PallorinMultiWindowManager::resetTerminalAdmin() {
  // Several paths end here; the flag keeps a later one from writing the variable again.
  if (!terminalAdminSet_) return;
  terminalAdminSet_ = false;
  ++terminalAdminGeneration_;  // a running poll stops
  auto r = ctx_.bridge().mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QString());
  if (!r) ZLOG_DEBUG(kMultiWindowManagerLog, "main_set_env IS_TERMINAL_ADMIN: {}", r.error().toString().toStdString());
}

// A failed read counts as 0. In the poll that is not above `before`, so the poll goes on waiting.
uint64_t PallorinMultiWindowManager::terminalSessions(const QString& peerId) {
  auto n = ctx_.bridge().peerGetSessionsCount(peerId, bridge::connTypeIndex(bridge::ConnType::terminal));
  return n ? n.value() : 0;
}

Task<void> PallorinMultiWindowManager::newTerminalTask(QString peerId, SessionOptions options) {
  // Taking the flag also clears it, so one arming serves one terminal.
  const bool admin = std::exchange(terminalAdminArmed_, false);
  uint64_t before = 0;
  if (admin) {
    // The setter has just written "Y": a poll of an earlier admin terminal
    // stops and leaves it to this one.
    ++terminalAdminGeneration_;
    terminalAdminSet_ = true;
    // Counted before the window exists, so that the poll can tell the new session by a higher
    // count: with 1 before, it waits for 2.
    before = terminalSessions(peerId);
  } else {
    // A terminal without the flag never runs with a flag left from before.
    resetTerminalAdmin();
  }
  const std::vector<int> ids = windows(app::WindowType::Terminal);
  // Asks the most recently added window first.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    auto reply = co_await invoke(*it, "active_session", text(peerId));
    if (isTrue(reply)) {
      // An open window already has this peer, so no new session will come to take the flag and no
      // poll is started.
      resetTerminalAdmin();
      co_return;
    }
  }
  co_await newSessionWindowTask(app::WindowType::Terminal, peerId, newTerminalArgument(peerId, options),
                                false);
  // A terminal without the flag may have reset it during the awaits above; then there is nothing
  // left to poll for.
  if (admin && terminalAdminSet_) {
    spawn(ctx_, "terminal admin reset", resetTerminalAdminWhenTaken(peerId, before));
  }
}

Task<void> PallorinMultiWindowManager::resetTerminalAdminWhenTaken(QString peerId, uint64_t before) {
  // Every reset and every newer admin terminal raises the counter. A poll that started at 4 and
  // then reads 5 knows that the variable is no longer its own.
  const uint64_t generation = terminalAdminGeneration_;
  for (int64_t waited = 0; waited < kTerminalAdminPollLimitMs; waited += kTerminalAdminPollMs) {
    co_await sleepFor(ctx_, kTerminalAdminPollMs);
    // Tested after each sleep, since that is when other code can have run.
    if (generation != terminalAdminGeneration_ || !terminalAdminSet_) co_return;
    if (terminalSessions(peerId) > before) {
      resetTerminalAdmin();
      co_return;
    }
  }
  // `terminalAdminSet_` stays true as well, so the next terminal opened without the flag resets
  // the variable.
  ZLOG_DEBUG(kMultiWindowManagerLog, "IS_TERMINAL_ADMIN left set: no new terminal session of {} within 30 s", text(peerId));
}

// ---- active windows

Task<void> PallorinMultiWindowManager::runListeners() {
  // A listener may register another while it is awaited, which could move the vector's storage.
  // The new one is first called on the next change.
  const std::vector<Listener> copy = listeners_;
  for (const auto& listener : copy) {
    if (!listener) continue;
    auto done = co_await listener();
    // A failure is logged and the next listener still runs.
    if (!done) ZLOG_DEBUG(kMultiWindowManagerLog, "active window listener failed: {}", done.error().toString().toStdString());
  }
}

// Both lists are updated before the listeners start, so they see the new state, with the id in one
// list only.
bridge::Future<void> PallorinMultiWindowManager::registerActiveWindow(int windowId) {
  insert(active_, windowId);
  erase(inactive_, windowId);
  return toFuture(ctx_, runListeners());
}

bridge::Future<void> PallorinMultiWindowManager::unregisterActiveWindow(int windowId) {
  erase(active_, windowId);
  // Window 0 is not kept as inactive, as that list is where `newSessionImpl` looks for windows to
  // reuse.
  if (windowId != 0) insert(inactive_, windowId);
  return toFuture(ctx_, runListeners());
}

void PallorinMultiWindowManager::registerActiveWindowListener(Listener listener) {
  listeners_.push_back(std::move(listener));
}

// ---- moved tabs and monitors

bridge::Future<void> PallorinMultiWindowManager::moveTabToNewWindow(int fromWindowId, const QString& peerId,
                                                                    const QString& sessionId,
                                                                    app::WindowType type) {
  // For the other types this is a finished success, not an error.
  if (type != app::WindowType::RemoteDesktop && type != app::WindowType::ViewCamera) {
    return bridge::Future<void>::ready(bridge::Outcome<void>());
  }
  Json arg = Json::object();
  arg["type"] = app::windowTypeIndex(type);
  arg["id"] = text(peerId);
  arg["tab_window_id"] = fromWindowId;
  arg["session_id"] = text(sessionId);
  const std::string method =
      type == app::WindowType::RemoteDesktop ? "new_remote_desktop" : "new_view_camera";
  // A lambda coroutine must not use captures after its first suspension, because the lambda object
  // goes when this method returns. What it needs, `this` included, is therefore passed as
  // parameters and lives in the coroutine's frame. The lambdas below follow the same rule.
  auto task = [](PallorinMultiWindowManager* self, app::WindowType t, std::string m, QString peer,
                 std::string a) -> Task<void> {
    // Goes straight to `newSessionImpl` with tabs off: the tab ends in an inactive or new window,
    // and no window is asked whether it already has the peer, which the source window would
    // confirm.
    co_await self->newSessionImpl(false, t, std::move(m), std::move(peer), std::move(a), std::nullopt);
  };
  return toFuture(ctx_, task(this, type, method, peerId, writeJson(arg)));
}

bridge::Future<void> PallorinMultiWindowManager::openMonitorSession(int fromWindowId, const QString& peerId,
                                                                    int display, int displayCount,
                                                                    std::optional<ScreenRect> screenRect,
                                                                    int windowTypeIndex) {
  auto task = [](PallorinMultiWindowManager* self, int from, QString peer, int disp, int count,
                 std::optional<ScreenRect> rect, int typeIndex) -> Task<void> {
    // Index 3 selects the camera type and every other index remote desktop.
    const app::WindowType kind =
        typeIndex == 3 ? app::WindowType::ViewCamera : app::WindowType::RemoteDesktop;
    const std::vector<int> ids = self->windows(kind);
    // With one window or none the question is skipped and the request goes on to `newSessionImpl`.
    if (ids.size() > 1) {
      const std::string query = writeJson(Json{{"id", text(peer)}, {"display", disp}});
      for (int id : ids) {
        auto reply = co_await self->invoke(id, "active_display_session", query);
        if (isTrue(reply)) co_return;
      }
    }
    Json displays = Json::array();
    // -1 stands for all displays: with a count of 3 the list is [0, 1, 2] and "display" stays -1,
    // while display 1 gives [1].
    if (disp == -1) {
      for (int i = 0; i < count; ++i) displays.push_back(i);
    } else {
      displays.push_back(disp);
    }
    Json arg = Json::object();
    arg["type"] = typeIndex;
    arg["id"] = text(peer);
    arg["tab_window_id"] = from;
    arg["display"] = disp;
    arg["displays"] = std::move(displays);
    // The rectangle goes into the text for the receiving window and also as a parameter, which
    // keeps `newSessionImpl` from applying a saved or default position.
    if (rect) arg["screen_rect"] = toJson(*rect);
    co_await self->newSessionImpl(
        false, kind, kind == app::WindowType::ViewCamera ? "new_view_camera" : "new_remote_desktop", peer,
        writeJson(arg), rect);
  };
  return toFuture(ctx_, task(this, fromWindowId, peerId, display, displayCount, screenRect, windowTypeIndex));
}

// ---- remote window coordinates

bridge::Future<QStringList> PallorinMultiWindowManager::getOtherRemoteWindowCoords(int windowId) {
  auto task = [](PallorinMultiWindowManager* self, int except) -> Task<QStringList> {
    QStringList out;
    // The list as it is now: windows open and close while the replies come.
    const std::vector<int> ids = self->windows(app::WindowType::RemoteDesktop);
    for (int id : ids) {
      // `active_` is looked up for each id, since a window may have become inactive while an
      // earlier reply was awaited.
      if (id == except || !contains(self->active_, id)) continue;
      auto reply = co_await self->invoke(id, "remote_window_coords", "");
      // A window that fails or answers with something else is left out, so the result can be
      // shorter than the list.
      if (reply && reply.value().is_string()) out << QString::fromStdString(reply.value().get<std::string>());
    }
    co_return out;
  };
  return toFuture(ctx_, task(this, windowId));
}

bridge::Future<std::vector<Json>> PallorinMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
  auto task = [](PallorinMultiWindowManager* self) -> Task<std::vector<Json>> {
    std::vector<Json> out;
    // Window 0 answers through `onRemoteWindowCoords`; the id sent along is the one to leave out.
    auto reply = co_await self->invoke(0, "remote_window_coords", std::to_string(ownWindowId(self->ctx_)));
    if (!reply || !reply.value().is_string()) co_return out;
    auto list = readJson(reply.value().get<std::string>(), kMaxArgumentJson);
    if (!list || !list.value().is_array()) co_return out;
    // The reply is JSON within JSON: the text holds an array whose items are texts, each with an
    // object of its own. An item that does not parse is skipped and the rest are kept.
    for (const Json& item : list.value()) {
      if (!item.is_string()) continue;
      auto coords = readJson(item.get<std::string>(), kMaxArgumentJson);
      if (coords && coords.value().is_object()) out.push_back(std::move(coords).value());
    }
    co_return out;
  };
  return toFuture(ctx_, task(this));
}

// ---- closing

Task<void> PallorinMultiWindowManager::closeWindows(app::WindowType type) {
  if (type == app::WindowType::Main) co_return;
  // A copy, because the list can change during the awaits below.
  const std::vector<int> ids = windows(type);
  app::MultiWindow& facility = multiWindow(ctx_);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const int id = ids[i];
    // Terminals save a position for the last window of the list only: of {4, 6, 9}, window 9. The
    // other types save one for each window.
    if (type != app::WindowType::Terminal || i + 1 == ids.size()) {
      // Flushed: the program may end before a debounced write would run.
      auto saved = co_await saveWindowPosition(ctx_, type, id, true);
      if (!saved) {
        ZLOG_DEBUG(kMultiWindowManagerLog, "Failed to save window position of {}, {}", id,
                   saved.error().toString().toStdString());
      }
    }
    ZLOG_DEBUG(kMultiWindowManagerLog, "closing multi window, type: WindowType.{} id: {}", app::windowTypeName(type), id);
    // Sent while the window still exists to receive it. A failure is logged and does not stop the
    // closing.
    auto destroyed = co_await invoke(id, "onDestroy", nullptr);
    if (!destroyed) {
      ZLOG_DEBUG(kMultiWindowManagerLog, "onDestroy of window {} failed: {}", id, destroyed.error().toString().toStdString());
    }
    facility.setPreventClose(id, false);
    auto closed = facility.close(id);
    if (!closed) {
      ZLOG_DEBUG(kMultiWindowManagerLog, "Failed to close window {}: {}", id, closed.error().text);
      co_return;  // the kind's list stays as it is
    }
    erase(active_, id);
  }
  list(type).clear();
}

bridge::Future<void> PallorinMultiWindowManager::closeAllSubWindows() {
  auto task = [](PallorinMultiWindowManager* self) -> Task<void> {
    std::vector<Task<void>> kinds;
    // The types are handed to `whenAll` together, while the windows within one type close one
    // after another.
    for (app::WindowType type : kSessionKinds) kinds.push_back(self->closeWindows(type));
    co_await whenAll(std::move(kinds));
  };
  return toFuture(ctx_, task(this));
}

// Forgets the ids without closing a window; `active_` and `inactive_` are not touched.
void PallorinMultiWindowManager::clearWindowType(app::WindowType type) { list(type).clear(); }

bridge::Future<void> PallorinMultiWindowManager::onActiveWindowChanged() {
  return toFuture(ctx_, onActiveWindowChangedTask());
}

Task<void> PallorinMultiWindowManager::onActiveWindowChangedTask() {
  ZLOG_DEBUG(kMultiWindowManagerLog, "[MultiWindowHandler] active window changed: {}", setText(active_));
  // The shutdown below starts only when the last active window is gone.
  if (!active_.empty()) co_return;
  auto closed = co_await closeAllSubWindows();
  // The shutdown goes on even if the session windows could not be closed.
  if (!closed)
    ZLOG_DEBUG(kMultiWindowManagerLog, "Failed to close all sub windows: {}", closed.error().toString().toStdString());
  ZLOG_DEBUG(kMultiWindowManagerLog, "Start closing Pallorin...");
  app::WindowManager& wm = windowManager(ctx_);
  wm.setPreventClose(false);
  wm.close();
  terminate();
  // Repeats the request every 30 ms until the program ends or the manager is destroyed. The test
  // keeps a second run of this task from starting another timer.
  if (terminateTimer_ == 0)
    terminateTimer_ = ctx_.timers().periodic(kTerminateEveryMs, [this] { terminate(); });
}

void PallorinMultiWindowManager::terminate() {
  // Without a channel this does nothing, and the result is ignored.
  if (bridge::PaPlatformChannel* channel = ctx_.paPlatformChannel()) static_cast<void>(channel->terminate());
}

// ---- the main window's side of inter-window methods

MoveTabArgument parseMoveTabArgument(const std::string& raw) {
  // Expects window id, peer id, session id and type name, separated by commas. `value` gives an
  // empty string for a part that is not there, so "3,peer,session" still fills the first three
  // fields and sets only `typeError`.
  MoveTabArgument out;
  const QStringList parts = QString::fromStdString(raw).split(QLatin1Char(','));
  out.windowId = toInt(parseInteger(parts.value(0).toStdString()));
  if (!out.windowId) out.idError = "not an integer: " + parts.value(0).toStdString();
  out.peerId = parts.value(1);
  out.sessionId = parts.value(2);
  // Guards the direct access to the fourth part below.
  if (parts.size() < 4) {
    out.typeError = "fewer than four parts";
  } else {
    out.type = app::windowTypeFromName(parts[3].toStdString());
    if (!out.type) out.typeError = "no window type " + parts[3].toStdString();
  }
  return out;
}

bridge::Future<void> PallorinMultiWindowManager::onMoveTabToNewWindow(const Json& argument) {
  const std::string raw = argumentText(argument);
  const MoveTabArgument parsed = parseMoveTabArgument(raw);
  if (!parsed.windowId) ZLOG_DEBUG(kMultiWindowManagerLog, "Failed to parse window id '{}': {}", raw, parsed.idError);
  if (!parsed.type) ZLOG_DEBUG(kMultiWindowManagerLog, "Failed to parse window type '{}': {}", raw, parsed.typeError);
  // Both errors are logged before this return, and the caller gets a finished success instead of a
  // failure.
  if (!parsed.windowId || !parsed.type) return bridge::Future<void>::ready(bridge::Outcome<void>());
  return moveTabToNewWindow(*parsed.windowId, parsed.peerId, parsed.sessionId, *parsed.type);
}

bridge::Future<void> PallorinMultiWindowManager::onOpenMonitorSession(const Json& argument) {
  // Logs the reason and returns a finished success, so the sender does not learn of the rejected
  // argument.
  auto fail = [](const std::string& why) {
    ZLOG_DEBUG(kMultiWindowManagerLog, "Failed to parse open_monitor_session arguments: {}", why);
    return bridge::Future<void>::ready(bridge::Outcome<void>());
  };
  if (!argument.is_string()) return fail("not a text");
  auto parsed = readJson(argument.get<std::string>(), kMaxArgumentJson);
  if (!parsed) return fail(parsed.error().text);
  const Json& args = parsed.value();
  if (!args.is_object()) return fail("not an object");
  const auto from = toInt(jsonInteger(args, "window_id"));
  const auto peer = jsonText(args, "peer_id");
  const auto display = toInt(jsonInteger(args, "display"));
  const auto count = toInt(jsonInteger(args, "display_count"));
  const auto typeIndex = toInt(jsonInteger(args, "window_type"));
  // These tests ask whether a value is there, not what it is, so display 0 and display -1 both
  // pass.
  if (!from || !peer || !display || !count || !typeIndex)
    return fail("a member is missing or of another kind");
  return openMonitorSession(*from, QString::fromStdString(*peer), *display, *count,
                            parseParamScreenRect(args), *typeIndex);
}

// The answering side of `getOtherRemoteWindowCoordsFromMain`: the argument is the asking window's
// id as text. Anything else is answered with null, which the asking side turns into an empty list.
bridge::Future<Json> PallorinMultiWindowManager::onRemoteWindowCoords(const Json& argument) {
  const auto id = argument.is_string() ? toInt(parseInteger(argument.get<std::string>())) : std::nullopt;
  if (!id) return bridge::Future<Json>::ready(Json());
  auto task = [](PallorinMultiWindowManager* self, int windowId) -> Task<Json> {
    auto coords = co_await self->getOtherRemoteWindowCoords(windowId);
    Json list = Json::array();
    if (coords) {
      for (const QString& c : coords.value()) list.push_back(text(c));
    }
    // The array is sent as a text, because the asking side accepts only a string and parses it
    // itself.
    co_return Json(writeJson(list));
  };
  return toFuture(ctx_, task(this, *id));
}

PallorinMultiWindowManager& pallorinWinManager(WindowContext& ctx) {
  static const QString kTag = QStringLiteral("pallorin_win_manager");
  // The first call for a context creates the manager and registers it; later calls find that same
  // one, so its lists are shared by all callers.
  if (auto* m = ctx.registry().tryFind<PallorinMultiWindowManager>(kTag)) return *m;
  return ctx.registry().putPermanent<PallorinMultiWindowManager>(
      kTag, std::make_shared<PallorinMultiWindowManager>(ctx));
}

}  // namespace ui
