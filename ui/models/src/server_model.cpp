/*
 * Keeps the client connections of a window in step with the core and mirrors them in tabs, login
 * dialogs and window visibility. Core events change single entries, while a periodic tick asks
 * whether the client count still matches and reloads the whole list if not; it also refreshes the
 * connect status and password settings. The list and the tab controller are edited by the same
 * index. Asynchronous steps that touch the model first check a weak pointer to alive_. When an
 * active session ends, a summary dialog can collect a rating, one dialog at a time.
 */
#include "ui/models/server_model.hpp"

#include <QStringEncoder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/event_map.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/cm_summary_files.hpp"
#include "ui/models/cm_window.hpp"
#include "ui/models/chat_model.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/tab_controller.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kServerLog{"ui::models"};

// An event's "client" text; larger ones are refused before parsing.
constexpr std::size_t kMaxClientText = 4u << 20;
// The whole list of `cm_get_clients_state`.
constexpr std::size_t kMaxClientsText = 64u << 20;
// A client line in a debug line is cut here.
constexpr int kMaxLoggedElement = 512;
// Size limit for the connect status answer that tickTask parses: 64 << 10 is 65536 bytes.
constexpr std::size_t kMaxStatusText = 64u << 10;
// The reload's UTF-8 buffer is kept up to this size.
constexpr std::size_t kKeptReloadText = 1u << 20;

std::string std8(const QString& t) { return t.toStdString(); }

// Thrown by the decoding helpers below. Client::fromJson turns it into an error result, and the
// event handlers catch it as std::exception, so it ends in a log line there.
struct ClientDecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads one bool member. A missing or null member gives the fallback, or throws when there is
// none; a value of another type throws even with a fallback, so a wrong type is not taken for an
// absent field.
bool clientBool(const Json& o, const char* key, std::optional<bool> fallback) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    if (fallback) return *fallback;
    throw ClientDecodeError(std::string("missing \"") + key + "\"");
  }
  if (!it->is_boolean()) throw ClientDecodeError(std::string("\"") + key + "\" is not a bool");
  return it->get<bool>();
}

// Same rules as clientBool, for texts: the fallback covers missing and null, not a wrong type. The
// JSON text is taken as UTF-8.
QString clientText(const Json& o, const char* key, std::optional<QString> fallback) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    if (fallback) return *fallback;
    throw ClientDecodeError(std::string("missing \"") + key + "\"");
  }
  if (!it->is_string()) throw ClientDecodeError(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(it->get_ref<const std::string&>());
}

int clientId(const Json& o) {
  auto it = o.find("id");
  if (it == o.end() || it->is_null()) throw ClientDecodeError("missing \"id\"");
  if (!it->is_number_integer()) throw ClientDecodeError("\"id\" is not an integer");
  // The JSON library keeps non-negative parsed integers as unsigned, so they are compared before
  // any signed conversion: 18446744073709551615 read as int64_t would become -1 and pass the check
  // below. 2147483647 is accepted, 2147483648 is refused.
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) throw ClientDecodeError("\"id\" out of range");
    return static_cast<int>(v);
  }
  const auto v = it->get<int64_t>();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    throw ClientDecodeError("\"id\" out of range");
  }
  return static_cast<int>(v);
}

// Counts bytes, not characters: a text of 512 bytes is returned whole, one of 600 becomes its
// first 512 bytes and "...", 515 in all.
std::string serverCut(std::string_view text) {
  if (text.size() <= static_cast<std::size_t>(kMaxLoggedElement)) return std::string(text);
  return std::string(text.substr(0, kMaxLoggedElement)) + "...";
}

// The text of an event member that must be a JSON text.
QString serverRequiredText(const Json& evt, const char* key) {
  // An absent result from the bridge helper becomes an exception, so the event handlers need a
  // single catch for missing members and undecodable clients.
  auto t = bridge::memberText(evt, key);
  if (!t) throw ClientDecodeError(std::string("missing text member \"") + key + "\"");
  return *t;
}

// The event carries the client as a JSON text inside its JSON, so this is a second parse with its
// own size limit. Both error results are turned into exceptions for the callers' catch blocks.
std::shared_ptr<Client> serverDecodeClient(const QString& text) {
  auto parsed = readJson(text.toStdString(), kMaxClientText);
  if (!parsed) throw ClientDecodeError(parsed.error().text);
  auto client = Client::fromJson(parsed.value());
  if (!client) throw ClientDecodeError(client.error().text);
  return std::move(client).value();
}

// Runs fn after the current turn has ended. The model may be destroyed in between, so a callback
// that uses it must check alive_ itself. fn is taken by value because the coroutine outlives the
// caller's expression.
Task<void> serverNextTurn(TaskScope& scope, std::function<void()> fn) {
  co_await nextTurn(scope);
  fn();
}

// Waits for the call but discards its outcome, errors included. Unlike serverDrop it yields a
// task, which spawn can run and closeAll can gather with whenAll.
Task<void> serverIgnore(bridge::Future<void> f) { static_cast<void>(co_await std::move(f)); }

// A window call nobody waits for: its outcome is dropped when it comes.
void serverDrop(bridge::Future<void> f) { f.then([](bridge::Outcome<void>) {}); }

}  // namespace

// The first match wins, so the order is a priority: a client with both the file transfer flag and
// a port forward text counts as a file client. With no flag and an empty port forward it is a
// remote one.
ClientType Client::type() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.isEmpty()) return ClientType::portForward;
  return ClientType::remote;
}

// Builds a client or returns InvalidData naming the first bad member. "is_terminal", "avatar" and
// "privacy_mode" may be missing or null and then become false or empty; the other members are
// required. Just ClientDecodeError is caught here, so other exceptions reach the caller.
zyk::Result<std::shared_ptr<Client>> Client::fromJson(const Json& json) {
  if (!json.is_object()) return zyk::make_error(zyk::ErrorKind::InvalidData, "not an object");
  try {
    auto c = std::make_shared<Client>();
    c->id = clientId(json);
    c->authorized = clientBool(json, "authorized", std::nullopt);
    c->isFileTransfer = clientBool(json, "is_file_transfer", std::nullopt);
    c->isViewCamera = clientBool(json, "is_view_camera", std::nullopt);
    c->isTerminal = clientBool(json, "is_terminal", false);
    c->portForward = clientText(json, "port_forward", std::nullopt);
    c->name = clientText(json, "name", std::nullopt);
    c->avatar = clientText(json, "avatar", QString());
    c->peerId = clientText(json, "peer_id", std::nullopt);
    c->keyboard = clientBool(json, "keyboard", std::nullopt);
    c->clipboard = clientBool(json, "clipboard", std::nullopt);
    c->audio = clientBool(json, "audio", std::nullopt);
    c->file = clientBool(json, "file", std::nullopt);
    c->restart = clientBool(json, "restart", std::nullopt);
    c->recording = clientBool(json, "recording", std::nullopt);
    c->blockInput = clientBool(json, "block_input", std::nullopt);
    c->privacyMode = clientBool(json, "privacy_mode", false);
    c->disconnected = clientBool(json, "disconnected", std::nullopt);
    c->fromSwitch = clientBool(json, "from_switch", std::nullopt);
    c->inVoiceCall = clientBool(json, "in_voice_call", std::nullopt);
    c->incomingVoiceCall = clientBool(json, "incoming_voice_call", std::nullopt);
    return c;
  } catch (const ClientDecodeError& e) {
    return zyk::make_error(zyk::ErrorKind::InvalidData, e.what());
  }
}

// Writes the same 21 keys that fromJson reads, optional ones included, so a client survives a
// round trip. A new field has to be added in both places.
Json Client::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["authorized"] = authorized;
  j["is_file_transfer"] = isFileTransfer;
  j["is_view_camera"] = isViewCamera;
  j["is_terminal"] = isTerminal;
  j["port_forward"] = std8(portForward);
  j["name"] = std8(name);
  j["avatar"] = std8(avatar);
  j["peer_id"] = std8(peerId);
  j["keyboard"] = keyboard;
  j["clipboard"] = clipboard;
  j["audio"] = audio;
  j["file"] = file;
  j["restart"] = restart;
  j["recording"] = recording;
  j["block_input"] = blockInput;
  j["privacy_mode"] = privacyMode;
  j["disconnected"] = disconnected;
  j["from_switch"] = fromSwitch;
  j["in_voice_call"] = inVoiceCall;
  j["incoming_voice_call"] = incomingVoiceCall;
  return j;
}

// Maps a permission name to the field itself, so the caller can read and write it through the
// pointer, which is valid as long as this client lives. An unlisted name gives nullptr, and
// switchPermission then changes no field.
bool* Client::permission(const QString& which) {
  if (which == u"keyboard") return &keyboard;
  if (which == u"clipboard") return &clipboard;
  if (which == u"audio") return &audio;
  if (which == u"file") return &file;
  if (which == u"restart") return &restart;
  if (which == u"recording") return &recording;
  if (which == u"privacy_mode") return &privacyMode;
  return nullptr;
}

// Ties a login dialog to its connection: id 7 gives "LOGIN7". addConnection and onClientRemove
// dismiss dialogs by this tag, so whoever opens one has to use the same tag.
QString getLoginDialogTag(int id) { return QStringLiteral("LOGIN") + QString::number(id); }

ServerModel::ServerModel(WindowContext& ctx)
    : serverId(std::make_shared<IDTextEditingController>()),
      ctx_(ctx),
      tabController_(std::make_unique<DesktopTabController>(ctx, DesktopTabType::cm)) {
  // Shown for both the id and the password until fetchID and passwordTask have real values.
  const QString generating = translate(ctx, QStringLiteral("Generating ..."));
  serverId->setText(generating);
  passwordText = generating;
}

void ServerModel::startTicking() {
  // A non-zero timer id means ticking has started, which makes a second call harmless instead of
  // starting a second timer.
  if (tickTimer_ != 0) return;
  // The first tick waits for the options to be in step with the service.
  std::weak_ptr<bool> alive = alive_;
  spawn(ctx_, "ServerModel first tick", serverNextTurn(ctx_.tasks(), [this, alive] {
          if (!alive.lock()) return;
          ctx_.bridge().optionSynced().then([this, alive](bridge::Outcome<bool> synced) {
            if (alive.lock() && synced.ok() && synced.value()) tick();
          });
        }));
  // The periodic timer starts at once and does not depend on the early tick above, so ticks still
  // come when the sync fails or answers false.
  tickTimer_ = ctx_.timers().periodic(kTickMs, [this] { tick(); });
}

// Pending callbacks test their weak pointer with lock(), which fails once alive_ is released with
// the model. The timers capture this without such a test, so they have to be cancelled here.
ServerModel::~ServerModel() {
  *alive_ = false;
  // Only timers that were started touch the window (which may be gone when
  // no timer ever ran).
  for (uint64_t id : {tickTimer_, hiddenTimer, summaryTimer_}) {
    if (id != 0) ctx_.timers().cancel(id);
  }
}

bool ServerModel::isCm() const { return ctx_.desktopType() == bridge::DesktopType::cm; }

std::shared_ptr<Client> ServerModel::findById(int id) const {
  for (const auto& c : clients) {
    if (c->id == id) return c;
  }
  return nullptr;
}

// Compares addresses, not ids: a record replaced by a reload is no longer found and gives -1, even
// if a new record has the same id.
int ServerModel::indexOf(const Client* client) const {
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (clients[i].get() == client) return static_cast<int>(i);
  }
  return -1;
}

// Takes the entry and its tab out by one shared index, which relies on the tabs being in the order
// of the list. An index out of range, such as the -1 of indexOf, is ignored.
void ServerModel::removeAt(int index) {
  if (index < 0 || index >= static_cast<int>(clients.size())) return;
  clients.erase(clients.begin() + index);
  tabController_->remove(index);
}

bridge::Future<void> ServerModel::fetchID() {
  bridge::Promise<void> done;
  auto future = done.future();
  std::weak_ptr<bool> alive = alive_;
  // The promise is settled on each path, also when the model is already gone, so whoever waits on
  // the future is not left hanging. A failed call passes its error on and keeps the old id.
  ctx_.bridge().mainGetMyId().then([this, alive, done](bridge::Outcome<QString> id) {
    if (!id) {
      done.settle(id.error());
      return;
    }
    if (alive.lock() && id.value() != myId_) {
      myId_ = id.value();
      serverId->setId(myId_);
      notifier.notify();
    }
    done.settle(bridge::Outcome<void>());
  });
  return future;
}

bridge::Future<void> ServerModel::startService() {
  serviceStarted = true;
  notifier.notify();
  // The listener is attached before the service is asked to start, so that events sent during the
  // start already have a receiver.
  if (attachEventListener) attachEventListener();
  bridge::Promise<void> done;
  auto future = done.future();
  std::weak_ptr<bool> alive = alive_;
  ctx_.bridge().mainStartService().then([this, alive, done](bridge::Outcome<void> r) {
    // The list is loaded once the start has succeeded. The returned future does not wait for that
    // reload, and a failed reload does not make the start fail.
    if (r.ok() && alive.lock()) static_cast<void>(updateClientState());
    done.settle(r);
  });
  return future;
}

void ServerModel::setShowElevation(bool show) {
  if (showElevation == show) return;
  showElevation = show;
  notifier.notify();
}

void ServerModel::tick() { spawn(ctx_, "ServerModel tick", tickTask()); }

// One round of polling: connect status first, then the client list if this is a cm window, then
// the password settings. A failed step returns early, which skips the later steps until the next
// tick. The model may disappear during a co_await, so alive is tested after each one before a
// member is touched.
Task<void> ServerModel::tickTask() {
  std::weak_ptr<bool> alive = alive_;
  auto status = co_await ctx_.bridge().mainGetConnectStatus();
  if (!alive.lock()) co_return;
  if (!status.ok()) {
    ZLOG_DEBUG(kServerLog, "main_get_connect_status failed: {}", std8(status.error().toString()));
    co_return;
  }
  {
    auto parsed = readJson(status.value().toStdString(), kMaxStatusText);
    std::optional<int64_t> num = parsed ? jsonInteger(parsed.value(), "status_num") : std::nullopt;
    // The JSON number is 64 bits wide and the field is an int, so the range is checked before the
    // cast; otherwise a large value could turn into some other status.
    if (!num || *num < std::numeric_limits<int>::min() || *num > std::numeric_limits<int>::max()) {
      ZLOG_DEBUG(kServerLog, "connect status without an integer \"status_num\"");
      co_return;
    }
    if (static_cast<int>(*num) != connectStatus) {
      connectStatus = static_cast<int>(*num);
      notifier.notify();
    }
  }
  if (isCm()) {
    // The core gets the number of clients known here and answers whether its own number differs.
    // With three entries here and four there the answer is true, and the whole list is reloaded.
    auto differs = co_await ctx_.bridge().cmCheckClientsLength(clients.size());
    if (!alive.lock()) co_return;
    if (!differs.ok()) {
      ZLOG_DEBUG(kServerLog, "cm_check_clients_length failed: {}", std8(differs.error().toString()));
      co_return;
    }
    if (differs.value()) {
      ZLOG_DEBUG(kServerLog, "clients not match!");
      static_cast<void>(updateClientState());
    } else if (!clients.empty() || summaryOpen) {
      // An open summary counts as activity even with an empty list; otherwise the window would be
      // hidden and later closed while the user is still rating.
      idleTicks = 0;
      const bool pending =
          std::any_of(clients.begin(), clients.end(), [](const auto& c) { return !c->authorized; });
      if (!hideCm && pending) serverDrop(cmShowWindow(ctx_));
    } else {
      serverDrop(cmHideWindow(ctx_));
      // The old value is compared, so the close comes on the idle tick after the limit has been
      // reached: with a limit of N, and counting from 0, that is tick N + 1. Testing for equality
      // asks once per idle run rather than on each later tick.
      const int before = idleTicks++;
      if (before == kIdleTicksBeforeClose) {
        if (auto* hooks = cmWindowHooks(ctx_); hooks && hooks->closeWindow) hooks->closeWindow();
      }
    }
  }
  static_cast<void>(updatePasswordModel());
}

bridge::Future<void> ServerModel::updateClientState() { return toFuture(ctx_, reloadTask()); }

// Replaces the whole list with the core's answer. New Client objects are created, so pointers to
// the old ones no longer belong to the list afterwards; code that waits must look its client up
// again by id, as switchPermission does.
Task<void> ServerModel::reloadTask() {
  std::weak_ptr<bool> alive = alive_;
  auto state = co_await ctx_.bridge().cmGetClientsState();
  if (!alive.lock()) co_return;
  if (!state.ok()) {
    ZLOG_DEBUG(kServerLog, "cm_get_clients_state failed: {}", std8(state.error().toString()));
    co_return;
  }
  // The UTF-8 form goes into a buffer kept from one reload to the next.
  QStringEncoder toUtf8(QStringEncoder::Utf8);
  const QString& answer = state.value();
  const auto room = static_cast<std::size_t>(toUtf8.requiredSpace(answer.size()));
  // requiredSpace gives an upper bound, and the buffer grows but is not shrunk here. Bytes of an
  // earlier, longer answer can therefore follow the new text, which is why the view below ends at
  // the pointer the encoder returned.
  if (reloadText_.size() < room) reloadText_.resize(room);
  const char* end = toUtf8.appendToBuffer(reloadText_.data(), answer);
  // The view points into reloadText_, so the buffer must not change while it is used. There is no
  // co_await after this point, so the coroutine cannot be suspended with another reload writing to
  // it.
  const std::string_view text(reloadText_.data(), static_cast<std::size_t>(end - reloadText_.data()));
  // A large list does not keep its room.
  struct ReleaseLarge {
    std::string& buffer;
    ~ReleaseLarge() {
      // Runs on each way out of the function. Swapping with an empty string gives the memory back,
      // whereas clear() would normally keep the capacity. A buffer of exactly 1 MiB is still kept.
      if (buffer.size() > kKeptReloadText) std::string().swap(buffer);
    }
  } releaseLarge{reloadText_};
  auto parsed = readJson(text, kMaxClientsText);
  // An unreadable answer returns before anything is cleared, so the old clients and tabs stay.
  if (!parsed || !parsed.value().is_array()) {
    const std::string error = parsed ? std::string("not a list") : parsed.error().text;
    ZLOG_DEBUG(kServerLog, "Failed to decode clientsJson: '{}', error {}", serverCut(text), error);
    co_return;
  }
  const std::size_t before = clients.size();
  // These shared pointers keep the old records alive past clients.clear(), because the comparison
  // further down and a possible summary still need them.
  std::vector<std::shared_ptr<Client>> previouslyActive;
  for (const auto& c : clients) {
    if (c->authorized && !c->disconnected) previouslyActive.push_back(c);
  }
  clients.clear();
  tabController_->clear();
  for (const Json& element : parsed.value()) {
    auto client = Client::fromJson(element);
    // Ids must be unique, since findById and the tab keys depend on them. The first entry with an
    // id is kept; a later one is logged and skipped like an undecodable one, without losing the
    // rest of the list.
    if (client && findById(client.value()->id)) {
      client = zyk::make_error(zyk::ErrorKind::InvalidData,
                               "duplicate id " + std::to_string(client.value()->id));
    }
    if (!client) {
      ZLOG_DEBUG(kServerLog, "Failed to decode clientJson '{}', error {}", serverCut(element.dump()),
                 client.error().text);
      continue;
    }
    clients.push_back(client.value());
    addTab(client.value());
  }
  if (isCm()) {
    if (clients.empty() && !summaryOpen) {
      serverDrop(cmHideWindow(ctx_));
    } else if (!hideCm && std::any_of(clients.begin(), clients.end(), [](const auto& c) { return !c->authorized; })) {
      serverDrop(cmShowWindow(ctx_));
    }
  }
  if (!previouslyActive.empty()) {
    qorLog(QStringLiteral("updateClientState eskiAktif=%1 yeni=%2").arg(previouslyActive.size()).arg(clients.size()));
    // Finds a session that was active and is now missing or disconnected. If 3 and 5 were active
    // and the answer holds just 5, the summary is for 3. The loop stops at the first hit because
    // one summary can be open at a time.
    for (const auto& prev : previouslyActive) {
      auto now = findById(prev->id);
      if (!now || now->disconnected) {
        qorOturumOzeti(prev);
        break;
      }
    }
  }
  if (clients.size() != before) notifier.notify();
}

// Adds the tab, queues a raise of the window and connects the chat to this connection. It does not
// touch the client list; the callers add the entry themselves.
void ServerModel::addTab(const std::shared_ptr<Client>& client) {
  TabInfo tab;
  // jumpTo builds the same key from the id, so both have to change together.
  tab.key = QString::number(client->id);
  // A label has one line: a name's line breaks and controls show as blanks.
  tab.label = cmBlankControls(client->name);
  tab.closable = false;
  tab.onTap = [] {};
  if (cardFactory) tab.page = cardFactory(client);
  tabController_->add(std::move(tab));
  // The raises of tabs added in one turn would run back to back on the
  // next: one does.
  if (!raiseQueued_) {
    raiseQueued_ = true;
    std::weak_ptr<bool> alive = alive_;
    spawn(ctx_, "ServerModel raise", serverNextTurn(ctx_.tasks(), [this, alive] {
            if (!alive.lock()) return;
            // Cleared before the raise, so a tab added later queues a new one. hideCm is read here
            // and not when queuing, so a change made in the meantime counts.
            raiseQueued_ = false;
            if (!hideCm) serverDrop(cmWindowOnTop(ctx_, std::nullopt));
          }));
  }
  if (client->authorized) {
    // A new authorized client starts the period again instead of letting the older timer end it
    // early. A non-zero hiddenTimer means the period is still running.
    cancelHiddenTimer();
    hiddenTimer = ctx_.timers().singleShot(kHiddenTimerMs, [this] { hiddenTimer = 0; });
  }
  if (auto parent = parent_.lock()) {
    const MessageKey key{client->peerId, client->id};
    parent->chatModel.updateConnIdOfKey(key);
    if (client->authorized) {
      // An exception from the chat must not escape: in a reload it would leave the list half
      // built, and in addConnection it would skip the window and the notification.
      try {
        parent->chatModel.qorSistemMesaji(key);
      } catch (const std::exception& e) {
        ZLOG_DEBUG(kServerLog, "qorSistemMesaji failed: {}", e.what());
      }
    }
  }
}

void ServerModel::cancelHiddenTimer() {
  if (hiddenTimer != 0) ctx_.timers().cancel(hiddenTimer);
  hiddenTimer = 0;
}

// Handles a login request as well as the announcement that a connection is authorized. The client
// is decoded before anything changes, so a malformed event leaves the list as it was.
void ServerModel::addConnection(const Json& evt) {
  try {
    auto client = serverDecodeClient(serverRequiredText(evt, "client"));
    std::shared_ptr<Client> existing = findById(client->id);
    if (client->authorized) {
      if (auto parent = parent_.lock()) parent->dialogManager().dismissByTag(getLoginDialogTag(client->id));
      if (!existing) {
        clients.push_back(client);
      } else if (existing->authorized) {
        // Both sides are authorized already, for instance after sendLoginResponse accepted the
        // client. The tab exists by then, so the privacy mode is taken over and addTab is not
        // reached.
        existing->privacyMode = client->privacyMode;
        notifier.notify();
        return;
      } else {
        existing->authorized = true;
        existing->privacyMode = client->privacyMode;
      }
    } else {
      if (existing) {
        // A repeated request for a known id refreshes the privacy mode and adds neither an entry
        // nor a tab.
        existing->privacyMode = client->privacyMode;
        notifier.notify();
        return;
      }
      clients.push_back(client);
    }
    addTab(client);
    // A reconnecting device replaces its ended entry.
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const auto& c = clients[i];
      if (c == client || c == existing) continue;
      if (c->disconnected && c->peerId == client->peerId) {
        removeAt(static_cast<int>(i));
        break;
      }
    }
    if (isCm() && !hideCm) serverDrop(cmShowWindow(ctx_));
    notifier.notify();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kServerLog, "Failed to call loginRequest,error:{}", e.what());
  }
}

void ServerModel::onClientRemove(const Json& evt) {
  try {
    const QString idText = serverRequiredText(evt, "id");
    // The id comes as a text, unlike the number in a client object, and has to fit 32 bits like
    // the ids clientId accepts.
    const auto parsedId = parseInteger(idText.toStdString());
    if (!parsedId || *parsedId < std::numeric_limits<int32_t>::min() ||
        *parsedId > std::numeric_limits<int32_t>::max()) {
      throw ClientDecodeError("bad connection id \"" + serverCut(idText.toStdString()) + "\"");
    }
    const int id = static_cast<int>(*parsedId);
    bool close = false;
    if (auto it = evt.find("close"); it != evt.end() && !it->is_null()) {
      if (!it->is_string()) throw ClientDecodeError("\"close\" is not a text");
      // Just the exact text "true" asks for removal; other texts, a null and a missing member mean
      // false.
      close = it->get_ref<const std::string&>() == "true";
    }
    // Holding a shared pointer keeps the record alive after removeAt has taken it out of the list.
    std::shared_ptr<Client> client = findById(id);
    // A failure in logging or in the summary stays in this inner block, so the entry below is
    // still removed or marked.
    try {
      qorLog(QStringLiteral("onClientRemove id=%1 close=%2 n=%3")
                 .arg(id)
                 .arg(close ? QStringLiteral("true") : QStringLiteral("false"))
                 .arg(clients.size()));
      // Ends caused by closing everything (the window closing) ask for no
      // rating: the window would come back only to vanish with the process.
      if (client && client->authorized && !client->disconnected && !closingAll_) qorOturumOzeti(client);
    } catch (const std::exception& e) {
      ZLOG_DEBUG(kServerLog, "onClientRemove summary: {}", e.what());
    }
    if (client) {
      if (close) {
        removeAt(indexOf(client.get()));
      } else {
        // The entry stays in the list as ended. addConnection looks for this mark when the same
        // peer comes back.
        client->disconnected = true;
      }
    }
    if (auto parent = parent_.lock()) parent->dialogManager().dismissByTag(getLoginDialogTag(id));
    // The summary started above has already set summaryOpen, so the window stays visible for the
    // rating even when the last client was just removed.
    if (isCm() && clients.empty() && !summaryOpen) serverDrop(cmHideWindow(ctx_));
    notifier.notify();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kServerLog, "onClientRemove failed,error:{}", e.what());
  }
}

void ServerModel::updateVoiceCallState(const Json& evt) {
  try {
    auto client = serverDecodeClient(serverRequiredText(evt, "client"));
    auto existing = findById(client->id);
    // An unknown id is ignored, as this event does not create entries. For a known one just the
    // two voice call flags are copied; other differences in the event are not taken over.
    if (!existing) return;
    existing->inVoiceCall = client->inVoiceCall;
    existing->incomingVoiceCall = client->incomingVoiceCall;
    if (client->incomingVoiceCall) {
      // The callback captures the window context and not the model, so it needs no alive check.
      spawn(ctx_, "ServerModel raise", serverNextTurn(ctx_.tasks(), [ctx = &ctx_] {
              serverDrop(cmWindowOnTop(*ctx, std::nullopt));
            }));
    }
    notifier.notify();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kServerLog, "updateVoiceCallState failed: {}", e.what());
  }
}

void ServerModel::sendLoginResponse(const std::shared_ptr<Client>& client, bool accept) {
  if (!client) return;
  // The answer is sent without waiting, and the local state changes at once in both cases,
  // whatever the outcome of the call.
  spawn(ctx_, "cm_login_res", serverIgnore(ctx_.bridge().cmLoginRes(client->id, accept)));
  if (accept) {
    client->authorized = true;
    // The core's announcement of the signed-in connection finds the entry
    // authorized already and adds no tab: the accepted client's chat gets
    // its system message here.
    if (auto parent = parent_.lock()) {
      try {
        parent->chatModel.qorSistemMesaji(MessageKey{client->peerId, client->id});
      } catch (const std::exception& e) {
        ZLOG_DEBUG(kServerLog, "qorSistemMesaji failed: {}", e.what());
      }
    }
    notifier.notify();
    return;
  }
  // A refused client leaves the list before the core reports its end; onClientRemove copes with an
  // id it no longer finds. The index is -1 when a reload has replaced the record, and then nothing
  // is removed.
  const int index = indexOf(client.get());
  if (index < 0) return;
  clients.erase(clients.begin() + index);
  tabController_->remove(index);
}

bridge::Future<void> ServerModel::closeAll(bool byOperator) {
  // Set before the calls go out, because the removals they cause arrive in onClientRemove, which
  // then asks for no rating. It is reset after all calls have finished.
  closingAll_ = true;
  std::vector<Task<void>> calls;
  for (const auto& c : clients) {
    // The bridge calls are made here, in the loop, and not when the tasks are awaited, so the ids
    // are read while the list is certain to be unchanged.
    calls.push_back(serverIgnore(byOperator ? ctx_.bridge().cmCloseConnection(c->id)
                                            : ctx_.bridge().cmCloseConnectionWindow(c->id)));
  }
  std::weak_ptr<bool> alive = alive_;
  // The lambda captures nothing and gets its data as parameters: those are copied into the
  // coroutine's frame, while captures would die with the lambda when closeAll returns.
  auto task = [](ServerModel* self, std::weak_ptr<bool> life, std::vector<Task<void>> all) -> Task<void> {
    co_await whenAll(std::move(all));
    if (!life.lock()) co_return;
    self->clients.clear();
    self->tabController_->clear();
    self->closingAll_ = false;
  };
  return toFuture(ctx_, task(this, alive, std::move(calls)));
}

// An unknown id is ignored, so the current tab stays selected.
void ServerModel::jumpTo(int id) {
  if (!findById(id)) return;
  tabController_->jumpToByKey(QString::number(id));
}

bridge::Future<bool> ServerModel::switchPermission(int connId, const QString& name, bool enabled) {
  auto task = [](ServerModel* self, std::weak_ptr<bool> life, int id, QString perm, bool on) -> Task<bool> {
    // The reference is taken before the wait, so the failure path can log and show its toast
    // without going through the model, which may be gone by then.
    WindowContext& ctx = self->ctx_;
    auto r = co_await ctx.bridge().cmSwitchPermission(id, perm, on);
    if (!r.ok()) {
      ZLOG_DEBUG(kServerLog, "switchPermission {} {} failed: {}", id, std8(perm), std8(r.error().toString()));
      ctx.toasts().showToast(translate(ctx, QStringLiteral("Failed")));
      co_return false;
    }
    // The core has accepted the change, so the result is true even though no model is left to
    // update.
    if (!life.lock()) co_return true;
    // The record may have been replaced by a reload meanwhile.
    if (auto client = self->findById(id)) {
      // The field is written after the core's success, never in advance, and listeners are told
      // just when the value really changes.
      if (bool* field = client->permission(perm); field && *field != on) {
        *field = on;
        self->notifier.notify();
      }
    }
    co_return true;
  };
  return toFuture(ctx_, task(this, alive_, connId, name, enabled));
}

// ---- Approval and password settings ----

QString ServerModel::verificationMethod() const {
  if (verificationMethod_ == u"use-temporary-password" || verificationMethod_ == u"use-permanent-password" ||
      verificationMethod_ == u"use-both-passwords") {
    return verificationMethod_;
  }
  return QStringLiteral("use-both-passwords");
}

// An unset or unsupported length reads as "6"; "7" would too. The member keeps the option's raw
// text, which passwordTask needs to notice a change.
QString ServerModel::temporaryPasswordLength() const {
  if (temporaryPasswordLength_ == u"6" || temporaryPasswordLength_ == u"8" || temporaryPasswordLength_ == u"10") {
    return temporaryPasswordLength_;
  }
  return QStringLiteral("6");
}

// This setter and the ones below write the option and leave the model's fields alone. The new
// value shows up when passwordTask next reads it, so the core stays the source of the settings.
bridge::Future<void> ServerModel::setApproveMode(const QString& value) {
  return ctx_.bridge().mainSetOption(QStringLiteral("approve-mode"), value);
}

bridge::Future<void> ServerModel::setVerificationMethod(const QString& value) {
  return ctx_.bridge().mainSetOption(QStringLiteral("verification-method"), value);
}

bridge::Future<void> ServerModel::setTemporaryPasswordLength(const QString& value) {
  return ctx_.bridge().mainSetOption(QStringLiteral("temporary-password-length"), value);
}

bridge::Future<void> ServerModel::switchAllowNumericOneTimePassword() {
  return mainSetBoolOption(ctx_, QStringLiteral("allow-numeric-one-time-password"), !allowNumericOneTimePassword);
}

bridge::Future<void> ServerModel::updatePasswordModel() { return toFuture(ctx_, passwordTask()); }

// Reads the settings one after another and compares them with the fields, so listeners are told
// when something differs. The tick runs it repeatedly, and the setters rely on it to bring their
// values back.
Task<void> ServerModel::passwordTask() {
  std::weak_ptr<bool> alive = alive_;
  bridge::Bridge& core = ctx_.bridge();
  // Logs a failed read and returns true. Callers test alive first and return on either condition,
  // so a value is not used unless its read succeeded.
  auto failed = [](const auto& r) {
    if (r.ok()) return false;
    ZLOG_DEBUG(kServerLog, "updatePasswordModel: {}", std8(r.error().toString()));
    return true;
  };
  auto temporary = co_await core.mainGetTemporaryPassword();
  if (!alive.lock() || failed(temporary)) co_return;
  auto method = co_await core.mainGetOption(QStringLiteral("verification-method"));
  if (!alive.lock() || failed(method)) co_return;
  auto length = co_await core.mainGetOption(QStringLiteral("temporary-password-length"));
  if (!alive.lock() || failed(length)) co_return;
  auto approve = co_await core.mainGetOption(QStringLiteral("approve-mode"));
  if (!alive.lock() || failed(approve)) co_return;
  auto numeric = co_await mainGetBoolOption(ctx_, QStringLiteral("allow-numeric-one-time-password"));
  if (!alive.lock() || failed(numeric)) co_return;
  bool changed = false;
  if (approve.value() != approveMode) {
    approveMode = approve.value();
    changed = true;
  }
  auto stopped = co_await mainGetBoolOption(ctx_, QStringLiteral("stop-service"));
  if (!alive.lock() || failed(stopped)) co_return;
  const QString oldText = passwordText;
  // "-" stands in the place of the password when the service is stopped, when just the permanent
  // password counts or when approval is by click. Otherwise an empty answer keeps the old text
  // instead of blanking it.
  if (stopped.value() || method.value() == u"use-permanent-password" || approveMode == u"click") {
    passwordText = QStringLiteral("-");
  } else if (!temporary.value().isEmpty() && temporary.value() != passwordText) {
    passwordText = temporary.value();
  }
  if (passwordText != oldText) changed = true;
  if (method.value() != verificationMethod_) {
    verificationMethod_ = method.value();
    changed = true;
  }
  if (length.value() != temporaryPasswordLength_) {
    // An empty member means that no length has been read yet, so the first value is just stored. A
    // later change, say from "6" to "8", asks the core for a new password; temporary was read
    // before that, so the new one appears in a later round.
    if (!temporaryPasswordLength_.isEmpty()) {
      spawn(ctx_, "main_update_temporary_password", serverIgnore(core.mainUpdateTemporaryPassword()));
    }
    temporaryPasswordLength_ = length.value();
    changed = true;
  }
  // The two branches give at most one notification per round, however many settings changed.
  if (numeric.value() != allowNumericOneTimePassword) {
    allowNumericOneTimePassword = numeric.value();
    notifier.notify();
  } else if (changed) {
    notifier.notify();
  }
}

// ---- Summary, rating file and debug log ----

void ServerModel::qorLog(const QString& text) {
  const char* home = std::getenv("HOME");
  // getenv gives null when HOME is unset, and building a std::string from null is undefined, so an
  // empty path is passed instead.
  cmAppendLine(home ? std::string(home) : std::string(), kCmDebugLogName,
               cmDebugLine(ctx_.clock().wallUs(), text));
}

void ServerModel::qorKaydetDegerlendirme(const Client& client, int stars) {
  const char* home = std::getenv("HOME");
  cmAppendLine(home ? std::string(home) : std::string(), kRatingFileName,
               cmRatingLine(ctx_.clock().wallUs(), client.name, client.peerId, stars));
}

// Can be reached several times for one summary: submit closes the dialog, its future settles, and
// summaryTask calls this again. The second call finds summary_ changed and closeDialog empty, so
// it does nothing. The comparison also keeps a late call for an old summary from ending a newer
// one.
void ServerModel::closeSummary(const std::shared_ptr<SessionSummary>& summary) {
  if (summary_ == summary) {
    summaryOpen = false;
    // The argument is a reference, so callers must pass their own pointer and not summary_ itself,
    // which is emptied here and used again below.
    summary_.reset();
    ctx_.timers().cancel(summaryTimer_);
    summaryTimer_ = 0;
  }
  // The callback is taken out before it runs, so a nested call of closeSummary cannot run it
  // twice.
  if (auto close = std::exchange(summary->closeDialog, nullptr)) close();
}

void ServerModel::qorOturumOzeti(const std::shared_ptr<Client>& client) {
  if (summaryOpen) {
    qorLog(QStringLiteral("ozet: zaten acik, atlandi"));
    return;
  }
  // Set before the window calls, since the tick, the reload and onClientRemove check it before
  // they hide the window.
  summaryOpen = true;
  summaryRating = 0;
  auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
  // The three texts go into one arg call, which replaces them in a single pass; a "%3" inside a
  // peer id is then not taken for a placeholder.
  qorLog(QStringLiteral("ozet: tetiklendi id=%1 peer=%2 auth=%3 disc=%4")
             .arg(client->id)
             .arg(client->peerId, b(client->authorized), b(client->disconnected)));
  if (isCm()) {
    if (auto* hooks = cmWindowHooks(ctx_); hooks && hooks->showRestoreFocus) hooks->showRestoreFocus();
    serverDrop(cmWindowOnTop(ctx_, std::nullopt));
    qorLog(QStringLiteral("ozet: pencere komutlari gonderildi (await yok)"));
  }
  qorLog(QStringLiteral("ozet: dialog aciliyor"));
  auto summary = std::make_shared<SessionSummary>();
  summary->client = client;
  std::weak_ptr<bool> alive = alive_;
  // The callbacks are stored in the summary itself, so a shared pointer in them would form a cycle
  // and the summary would not be freed.
  std::weak_ptr<SessionSummary> weak = summary;
  summary->rate = [this, alive, weak](int stars) {
    auto sum = weak.lock();
    if (!alive.lock() || !sum || stars < 1 || stars > 5) return;
    summaryRating = stars;
    sum->rating.set(stars);
  };
  summary->dismiss = [this, alive, weak] {
    auto sum = weak.lock();
    if (alive.lock() && sum) closeSummary(sum);
  };
  summary->submit = [this, alive, weak] {
    auto sum = weak.lock();
    if (!alive.lock() || !sum) return;
    // A rating of 0 means no star was chosen, and nothing is written. Stars that were chosen but
    // not submitted are not stored either, because dismiss closes without saving.
    if (summaryRating > 0 && summary_ == sum) qorKaydetDegerlendirme(*sum->client, summaryRating);
    closeSummary(sum);
  };
  summary_ = summary;
  // Closes the dialog if nobody reacts, so summaryOpen cannot block later summaries and the hiding
  // of the window for good. closeSummary cancels this timer.
  summaryTimer_ = ctx_.timers().singleShot(kSummaryCloseMs, [dismiss = summary->dismiss] { dismiss(); });
  spawn(ctx_, "ServerModel summary", summaryTask(summary));
}

// Shows the dialog and waits until it closes; if that fails, it tries once more with forceGlobal.
// While the model lives, each way out calls closeSummary. Taking the summary by value keeps it
// alive during the waits, since its own callbacks hold weak pointers.
Task<void> ServerModel::summaryTask(std::shared_ptr<SessionSummary> summary) {
  std::weak_ptr<bool> alive = alive_;
  auto* host = ctx_.registry().tryFind<SessionSummaryHost>(QString());
  // A missing parent or host becomes a failed future, so it takes the same path as a dialog that
  // could not be shown.
  auto showOn = [&](bool forceGlobal) -> bridge::Future<void> {
    auto parent = parent_.lock();
    if (!parent || !host) {
      return bridge::Future<void>::failed(
          bridge::BridgeError::exception(QString::fromLatin1(OverlayDialogManager::kNoOverlayError)));
    }
    return host->show(*parent, summary, forceGlobal);
  };
  if (!parent_.lock()) {
    qorLog(QStringLiteral("ozet: dialogManager NULL"));
    closeSummary(summary);
    co_return;
  }
  auto first = co_await showOn(false);
  if (!alive.lock()) co_return;
  if (first.ok()) {
    qorLog(QStringLiteral("ozet: dialog kapandi"));
    // However it closed, the next ended session may ask again.
    closeSummary(summary);
    co_return;
  }
  qorLog(QStringLiteral("ozet: dialog hata: ") + first.error().message + QStringLiteral(" -> forceGlobal"));
  bridge::Future<void> second = bridge::Future<void>::ready({});
  try {
    // The call can throw before it returns a future, and this block handles that; a failure
    // reported through the future is handled after the wait below.
    second = showOn(true);
  } catch (const std::exception& e) {
    qorLog(QStringLiteral("ozet: fg throw ") + QString::fromUtf8(e.what()));
    closeSummary(summary);
    co_return;
  }
  auto r = co_await std::move(second);
  if (!alive.lock()) co_return;
  if (r.ok()) {
    qorLog(QStringLiteral("ozet: dialog(fg) kapandi"));
  } else {
    qorLog(QStringLiteral("ozet: dialog(fg) hata: ") + r.error().message);
  }
  // Reached after success and failure alike, so the next ended session can open its own summary.
  closeSummary(summary);
}

}  // namespace ui
