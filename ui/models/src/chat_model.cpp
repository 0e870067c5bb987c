/*
 * Keeps the chats of a session or connection manager, passes their messages to and from the
 * bridge, and handles the choice of sound input for voice calls. Chats lie in a vector with a map
 * from key to index beside it, and the two must change together. An incoming message first gets
 * its window and chat page shown and is then stored; while one waits for such a step, later ones
 * queue so that the order holds. Receiving, raising the window and switching the side page test a
 * life flag after waiting, because the model may be gone by then.
 */
#include "ui/models/chat_model.hpp"

#include <QHash>
#include <QUuid>

#include <utility>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/blockable_overlay.hpp"
#include "ui/models/cm_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/tab_controller.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kChatLog{"ui::models"};

// Waits for the answer and drops it, so a failed send is not reported anywhere.
Task<void> chatIgnore(bridge::Future<void> f) { static_cast<void>(co_await std::move(f)); }

}  // namespace

// Only the peer and the direction are hashed, not the connection ID. Keys of one peer with
// different connections must still meet in the map, because updateConnIdOfKey finds the old entry
// through the new key.
std::size_t MessageKey::hash() const {
  return static_cast<std::size_t>(qHash(peerId)) ^ static_cast<std::size_t>(isOut() ? 1231 : 1237);
}

ChatModel::ChatModel(WindowContext& ctx) : ctx_(ctx) {
  // The ID is random and made anew for each model.
  selfUser.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  selfUser.firstName = translate(ctx, QStringLiteral("Me"));
}

ChatModel::~ChatModel() {
  *alive_ = false;
  // The floating window shows this model: it goes first.
  if (chatOverlayShown) {
    if (auto* host = ctx_.registry().tryFind<ChatOverlayHost>(QString())) host->remove(*this);
  }
  // The timer's callback holds this model, so it must not fire after destruction.
  if (focusTimer_ != 0) ctx_.timers().cancel(focusTimer_);
}

// The pointer leads into the vector, so adding or re-keying a chat can invalidate it; fetch it
// again after either.
MessageBody* ChatModel::findChat(const MessageKey& key) {
  auto it = places_.find(key);
  return it == places_.end() ? nullptr : &messages_[it->second].second;
}

const MessageBody* ChatModel::chatOf(const MessageKey& key) const {
  auto it = places_.find(key);
  return it == places_.end() ? nullptr : &messages_[it->second].second;
}

// The new chat goes to the end and its index is recorded in the same step. The returned reference
// holds only until the vector changes again.
MessageBody& ChatModel::appendChat(const MessageKey& key, MessageBody body) {
  messages_.emplace_back(key, std::move(body));
  places_.insert_or_assign(key, messages_.size() - 1);
  return messages_.back().second;
}

std::optional<ChatUser> ChatModel::currentUser() const {
  if (const MessageBody* body = chatOf(currentKey)) return body->chatUser;
  return std::nullopt;
}

// True means that the key is used up. Enter on an empty input is swallowed, even with left shift;
// left shift with Enter on existing text is passed on.
bool ChatModel::handleKey(const ChatKeyEvent& key) {
  if (!key.enter) return false;
  if (textController.text().isEmpty()) return true;
  if (key.leftShift) return false;
  send(ChatMessage{textController.text(), selfUser, ctx_.clock().wallUs(), QStringLiteral("none")});
  textController.setText(QString());
  return true;
}

// Text of nothing but spaces is dropped silently. The message is stored before it is sent and
// stays in the chat whatever the bridge answers.
void ChatModel::send(ChatMessage message) {
  const QString text = message.text.trimmed();
  if (text.isEmpty()) return;
  message.text = text;
  insertMessage(currentKey, std::move(message));
  auto parent = parent_.lock();
  if (currentKey.connId == clientModeID && parent) {
    spawn(ctx_, "session_send_chat", chatIgnore(ctx_.bridge().sessionSendChat(parent->sessionId, text)));
  } else {
    spawn(ctx_, "cm_send_chat", chatIgnore(ctx_.bridge().cmSendChat(currentKey.connId, text)));
  }
  notifier.notify();
  inputNode.requestFocus();
}

// Receiving runs at once as far as the window and the chat page answer at
// once (they do while both are shown already); a step that has to wait
// continues in a task. Messages are taken in the order they came: one that
// arrives while an earlier one waits queues behind it.
bridge::Future<void> ChatModel::receive(int connId, const QString& text) {
  if (!parent_.lock()) {
    ZLOG_DEBUG(kChatLog, "Failed to receive msg, session state is null");
    return bridge::Future<void>::ready({});
  }
  if (text.isEmpty()) return bridge::Future<void>::ready({});
  // This message would overtake the one that waits, so it queues, and its future is settled when
  // takeQueued has dealt with it.
  if (receiving_) {
    queued_.push_back(QueuedMessage{connId, text, {}});
    return queued_.back().done.future();
  }
  return receiveNow(connId, text);
}

// Either of two steps may have to wait: showing the connection manager's window, then the chat
// page. The first hands over to receiveTask without a key, so the task still does the page step;
// the second passes the key, so only delivery is left.
bridge::Future<void> ChatModel::receiveNow(int connId, const QString& text) {
  if (ctx_.desktopType() == bridge::DesktopType::cm) {
    // Shown even while the window started hidden.
    auto shown = cmShowWindow(ctx_);
    if (!shown.isReady()) return toFuture(ctx_, receiveTask(std::move(shown), connId, text));
  }
  const std::optional<MessageKey> key = receiveKey(connId);
  if (!key) return bridge::Future<void>::ready({});
  auto page = showChatPage(*key);
  if (!page.isReady()) return toFuture(ctx_, receiveTask(std::move(page), connId, text, key));
  deliver(*key, text);
  return bridge::Future<void>::ready({});
}

// Marks a waiting message; when it is done (or its task goes), the queue
// moves on.
struct ChatModel::ReceiveTurn {
  explicit ReceiveTurn(ChatModel& model) : self(&model), alive(model.alive_) { self->receiving_ = true; }
  ~ReceiveTurn() {
    // The destructor covers every way out of the task, including its destruction while it waits.
    // If the model is gone, nothing of it may be touched.
    if (!alive.lock()) return;
    self->receiving_ = false;
    if (!self->queued_.empty()) {
      // Posted instead of called, so the next message starts in its own turn and not inside the
      // coroutine that is just ending. The life flag is tested again, since the model can go
      // before that turn.
      self->ctx_.tasks().post([self = self, alive = alive] {
        if (alive.lock()) self->takeQueued();
      });
    }
  }
  ReceiveTurn(const ReceiveTurn&) = delete;
  ReceiveTurn& operator=(const ReceiveTurn&) = delete;
  ChatModel* self;
  std::weak_ptr<bool> alive;
};

void ChatModel::takeQueued() {
  // The loop ends as soon as a message sets receiving_ again; the ReceiveTurn of that message then
  // posts the rest.
  while (!receiving_ && !queued_.empty()) {
    QueuedMessage next = std::move(queued_.front());
    queued_.pop_front();
    // The session object may have gone while the message waited.
    if (!parent_.lock()) {
      ZLOG_DEBUG(kChatLog, "Failed to receive msg, session state is null");
      // The caller of receive still holds this future, so it is settled although the message is
      // dropped.
      next.done.settle(bridge::Outcome<void>());
      continue;
    }
    receiveNow(next.connId, next.text).then([done = std::move(next.done)](bridge::Outcome<void> r) {
      done.settle(std::move(r));
    });
  }
}

Task<void> ChatModel::receiveTask(bridge::Future<void> step, int connId, QString text,
                                  std::optional<MessageKey> key) {
  // Copied before the first wait, because the members cannot be reached once the model is
  // destroyed.
  std::weak_ptr<bool> alive = alive_;
  ReceiveTurn turn(*this);
  // The result is ignored: a message is delivered even when the window or page could not be shown.
  static_cast<void>(co_await std::move(step));
  if (!alive.lock()) co_return;
  if (!key) {
    // The window was shown: on to the chat page.
    key = receiveKey(connId);
    if (!key) co_return;
    auto page = showChatPage(*key);
    if (!page.isReady()) {
      static_cast<void>(co_await std::move(page));
      if (!alive.lock()) co_return;
    }
  }
  deliver(*key, text);
}

// In client mode the session's own ID names the peer. Otherwise the client with this connection
// supplies it, and an unknown client or a null peer ID gives no key, so the message is dropped.
std::optional<MessageKey> ChatModel::receiveKey(int connId) {
  auto parent = parent_.lock();
  if (!parent) {
    ZLOG_DEBUG(kChatLog, "Failed to receive msg, session state is null");
    return std::nullopt;
  }
  if (connId == clientModeID) return MessageKey{parent->id, connId};
  for (const auto& c : parent->serverModel->clients) {
    if (c->id == connId) {
      if (c->peerId.isNull()) break;
      return MessageKey{c->peerId, connId};
    }
  }
  ZLOG_DEBUG(kChatLog, "Failed to receive msg, peerId is null");
  return std::nullopt;
}

void ChatModel::raiseWindow(std::optional<int> windowId) {
  // A raise still under way is not asked for again.
  if (raising_ && raisingId_ == windowId) return;
  // An answer that is ready needs no tracking; only a raise still under way is remembered,
  // together with its window.
  auto raised = cmWindowOnTop(ctx_, windowId);
  if (raised.isReady()) return;
  raising_ = true;
  raisingId_ = windowId;
  // Cleared when the raise answers, and when it never will.
  struct Done {
    Done(ChatModel* model, std::weak_ptr<bool> life) : self(model), alive(std::move(life)) {}
    ~Done() {
      if (alive.lock()) self->raising_ = false;
    }
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;
    ChatModel* self;
    std::weak_ptr<bool> alive;
  };
  // The callback owns the guard through a shared pointer, since Done cannot be copied. When the
  // callback is released, run or not, the destructor clears the flag.
  raised.then([done = std::make_shared<Done>(this, alive_)](bridge::Outcome<void>) {});
}

void ChatModel::deliver(const MessageKey& key, const QString& text) {
  auto parent = parent_.lock();
  if (!parent) return;
  const int connId = key.connId;
  const QString& peerId = key.peerId;
  ChatUser sender;
  if (connId == clientModeID) {
    sender = ChatUser{peerId, parent->ffiModel->pi.username};
    if (auto* tabs = ctx_.registry().tryFind<DesktopTabController>(QString())) {
      const int index = tabs->indexOf(peerId);
      auto* hooks = cmWindowHooks(ctx_);
      const bool minimized = hooks && hooks->isMinimized && hooks->isMinimized();
      // A minimised window is raised and switched to the sender's tab. With the window open on
      // another tab, the tab stays and only the unread count grows.
      if (minimized) {
        raiseWindow(hooks->ownWindowId ? hooks->ownWindowId() : 0);
        if (index >= 0 && index != tabs->selected()) tabs->jumpTo(index);
      } else if (index >= 0 && index != tabs->selected()) {
        if (auto* unread = UnreadChatCountState::tryFind(ctx_, peerId)) unread->set(unread->get() + 1);
      }
    }
  } else {
    std::shared_ptr<Client> client;
    for (const auto& c : parent->serverModel->clients) {
      if (c->id == connId) {
        client = c;
        break;
      }
    }
    // The client may have left while the window or page was being shown; the message is then
    // dropped.
    if (!client) {
      ZLOG_DEBUG(kChatLog, "Failed to receive msg, client is null");
      return;
    }
    raiseWindow(std::nullopt);
    DesktopTabController& tabs = parent->serverModel->tabController();
    const auto& state = tabs.state();
    // The bounds are tested before indexing, as nothing may be selected. Tab keys are connection
    // IDs written as text, so connection 7 matches the tab "7".
    const bool selectedIsIt = state.selected >= 0 && state.selected < static_cast<int>(state.tabs.size()) &&
                              state.tabs[static_cast<std::size_t>(state.selected)].key == QString::number(connId);
    // When the input has the focus and another tab is selected, the user may be writing there, so
    // the message is only counted as unread instead of switching tabs.
    if (selectedIsIt || !inputNode.hasFocus().get()) {
      // Selecting the tab that is selected already, with its chat the
      // current one, would change nothing.
      if (!selectedIsIt || !(currentKey == key)) parent->serverModel->jumpTo(connId);
    } else {
      client->unreadChatMessageCount.set(client->unreadChatMessageCount.get() + 1);
    }
    sender = ChatUser{client->peerId, client->name};
  }
  insertMessage(key, ChatMessage{text, sender, ctx_.clock().wallUs(), QStringLiteral("none")});
  // In client mode the sender's chat becomes the current one; in the connection manager that
  // happens only while no chat is current.
  if (connId == clientModeID || currentKey.peerId.isEmpty()) currentKey = key;
  notifier.notify();
}

// The key is renewed before the lookup, so a peer on a new connection continues its old chat. A
// chat created here takes the message's user as its chat user.
void ChatModel::insertMessage(const MessageKey& key, ChatMessage message) {
  updateConnIdOfKey(key);
  MessageBody* body = findChat(key);
  if (!body) body = &appendChat(key, MessageBody{message.user, {}});
  body->insert(std::move(message));
}

// Moves a peer's chat to the end under its new connection ID, keeping the messages. With A, B, C
// at 0, 1, 2 and a new connection for B, C moves to 1 and B is appended at 2.
void ChatModel::updateConnIdOfKey(const MessageKey& key) {
  if (auto it = places_.find(key); it != places_.end() && messages_[it->second].first.connId != key.connId) {
    const std::size_t from = it->second;
    MessageBody body = std::move(messages_[from].second);
    messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(from));
    // The old entry has to go, because assigning through an equal key would keep the old
    // connection ID in the map.
    places_.erase(it);
    for (auto& [k, place] : places_) {
      // Chats behind the removed one have moved up by one place, and their indexes must follow.
      if (place > from) --place;
    }
    appendChat(key, std::move(body));
  }
  // Equal keys can still differ in connection ID; the assignment makes later sends go to the
  // present connection.
  if (currentKey == key || currentKey.peerId.isEmpty()) currentKey = key;
}

QString ChatModel::peerName(const MessageKey& key) const {
  auto parent = parent_.lock();
  if (!parent) return QString();
  if (key.connId == clientModeID) return parent->ffiModel->pi.username;
  for (const auto& c : parent->serverModel->clients) {
    if (c->peerId == key.peerId) return c->name;
  }
  return QString();
}

void ChatModel::changeCurrentKey(const MessageKey& key) {
  updateConnIdOfKey(key);
  const QString name = peerName(key);
  if (MessageBody* body = findChat(key)) {
    // An empty name means that the peer was not found, so a name already known is kept.
    if (!name.isEmpty()) body->chatUser.firstName = name;
  } else {
    appendChat(key, MessageBody{ChatUser{key.peerId, name}, {}});
  }
  currentKey = key;
  notifier.notify();
}

// Opens the chat and puts the system message into it only while it is empty, so opening it again
// does not repeat the text. The message bypasses send and therefore stays local.
void ChatModel::qorSistemMesaji(const MessageKey& key) {
  changeCurrentKey(key);
  MessageBody* body = findChat(key);
  if (body && !body->chatMessages.empty()) return;
  insertMessage(key, ChatMessage{systemMessageText(), ChatUser{QStringLiteral("qor"), QStringLiteral("QOR Destek")},
                                 ctx_.clock().wallUs(), QStringLiteral("none")});
  notifier.notify();
}

bridge::Future<void> ChatModel::showChatPage(const MessageKey& key) {
  if (inConnectionManager) {
    if (isShowCMSidePage_) return bridge::Future<void>::ready({});
    auto task = [](ChatModel* self, MessageKey chatKey) -> Task<void> {
      static_cast<void>(co_await self->toggleCMChatPage(chatKey));
    };
    return toFuture(ctx_, task(this, key));
  }
  // The call toggles, so without this test a second message would hide the overlay.
  if (!chatOverlayShown) toggleChatOverlay();
  return bridge::Future<void>::ready({});
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (!chatOverlayShown) {
    showChatWindowOverlay(chatInitPos);
  } else {
    hideChatWindowOverlay();
  }
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos) {
  if (chatOverlayShown) return;
  chatWindowFocused.set(true);
  auto* blockable = dynamic_cast<BlockableOverlayState*>(overlayState.get());
  if (blockable) blockable->setMiddleBlocked(true);
  auto* host = ctx_.registry().tryFind<ChatOverlayHost>(QString());
  const QPointF position = chatInitPos ? *chatInitPos : chatWindowPosition;
  if (!host || !host->insert(*this, position, kChatWindowSize)) return;
  chatOverlayShown = true;
  lastChatInitPos = position;
  requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay() {
  if (!chatOverlayShown) return;
  // Unblocking also reaches the listener from setOverlayState, which clears chatWindowFocused.
  if (auto* blockable = dynamic_cast<BlockableOverlayState*>(overlayState.get())) blockable->setMiddleBlocked(false);
  if (auto* host = ctx_.registry().tryFind<ChatOverlayHost>(QString())) host->remove(*this);
  chatOverlayShown = false;
}

void ChatModel::requestChatInputFocus() {
  // At most one focus request is pending; a new one restarts the delay. When it fires, it does
  // nothing unless some view listens to the input node.
  if (focusTimer_ != 0) ctx_.timers().cancel(focusTimer_);
  focusTimer_ = ctx_.timers().singleShot(kFocusDelayMs, [this] {
    focusTimer_ = 0;
    if (inputNode.hasListeners() && inputNode.canRequestFocus) inputNode.requestFocus();
  });
}

bridge::Future<bool> ChatModel::toggleCMChatPage(const MessageKey& key) { return toFuture(ctx_, cmChatTask(key)); }

// The key is taken by value because the caller's reference may be gone when the task resumes. The
// chat is chosen in the window's global model if there is one, but the side page of this model is
// the one toggled.
Task<bool> ChatModel::cmChatTask(MessageKey key) {
  // The window-global chat model decides what the side page shows.
  ChatModel* global = this;
  if (FFI* g = ctx_.registry().tryFind<FFI>(QString())) global = &g->chatModel;
  if (!(global->currentKey == key)) global->changeCurrentKey(key);
  co_return co_await toggleCMSidePage();
}

bridge::Future<bool> ChatModel::toggleCMFilePage() { return toggleCMSidePage(); }

bridge::Future<bool> ChatModel::toggleCMSidePage() {
  // False tells the caller that a switch is still under way. The flag is set before the task is
  // created, so two calls in a row cannot both start.
  if (sidePageBusy) return bridge::Future<bool>::ready(false);
  sidePageBusy = true;
  return toFuture(ctx_, sideTask());
}

// Closing hides the page first and then narrows the window to 300; opening widens it to 700 first
// and shows the page afterwards. The page is thus never marked as shown while the window is still
// being widened.
Task<bool> ChatModel::sideTask() {
  std::weak_ptr<bool> alive = alive_;
  auto* hooks = cmWindowHooks(ctx_);
  auto place = [hooks](QSizeF size) -> bridge::Future<void> {
    if (hooks && hooks->showAtTopRight) return hooks->showAtTopRight(size);
    return bridge::Future<void>::ready({});
  };
  if (isShowCMSidePage_) {
    isShowCMSidePage_ = false;
    notifier.notify();
    static_cast<void>(co_await place(QSizeF(300, 490)));
    if (!alive.lock()) co_return false;
  } else {
    FFI* global = ctx_.registry().tryFind<FFI>(QString());
    if (!global) {
      if (auto p = parent_.lock()) global = p.get();
    }
    if (global) {
      const auto& state = global->serverModel->tabController().state();
      if (state.selected >= 0 && state.selected < static_cast<int>(state.tabs.size())) {
        const QString& selectedKey = state.tabs[static_cast<std::size_t>(state.selected)].key;
        // Opening the page counts as reading the selected client's chat, so its unread count is
        // cleared.
        for (const auto& c : global->serverModel->clients) {
          if (QString::number(c->id) == selectedKey) c->unreadChatMessageCount.set(0);
        }
      }
    }
    requestChatInputFocus();
    static_cast<void>(co_await place(QSizeF(700, 490)));
    if (!alive.lock()) co_return false;
    isShowCMSidePage_ = true;
    notifier.notify();
  }
  sidePageBusy = false;
  co_return true;
}

void ChatModel::setOverlayState(std::shared_ptr<OverlayKeyState> state) {
  overlayState = std::move(state);
  // The old subscription goes before a new one is made; a null state or one that cannot be blocked
  // leaves none.
  middleBlockedSub_.reset();
  if (auto* blockable = dynamic_cast<BlockableOverlayState*>(overlayState.get())) {
    middleBlockedSub_ = blockable->addMiddleBlockedListener([this](bool blocked) {
      if (!blocked) chatWindowFocused.set(false);
    });
  }
}

void ChatModel::setChatWindowPosition(QPointF position) {
  chatWindowPosition = position;
  notifier.notify();
}

void ChatModel::close() {
  hideChatWindowOverlay();
  notifier.notify();
}

// Only the messages of outgoing chats are cleared. The entries stay in the vector, so the indexes
// in places_ remain right.
void ChatModel::resetClientMode() {
  for (auto& [key, body] : messages_) {
    if (key.isOut()) body.clear();
  }
}

// ---- Sound inputs of voice calls ----

QString AudioInput::getDefault() {
  // An empty name results when there is no context or when loopback sound is not supported.
  if (!ctx_) return QString();
  auto loopback = ctx_->bridge().mainAudioSupportLoopback();
  if (loopback.ok() && loopback.value()) return translate(*ctx_, QStringLiteral("System Sound"));
  return QString();
}

bridge::Future<QString> AudioInput::getAudioInput(bool isCm) {
  if (!ctx_) return bridge::Future<QString>::ready(QString());
  return ctx_->bridge().getVoiceCallInputDevice(isCm);
}

bridge::Future<QString> AudioInput::getValue(bool isCm) {
  if (!ctx_) return bridge::Future<QString>::ready(QString());
  // The lambda captures nothing and takes its values as parameters, which are copied into the
  // coroutine. Captures would vanish with the lambda object while the task still waits.
  auto task = [](AudioInput* self, bool cm) -> Task<QString> {
    auto stored = co_await self->getAudioInput(cm);
    if (!stored.ok()) throw std::runtime_error(stored.error().toString().toStdString());
    // An empty stored name stands for the default, the counterpart of what setDevice writes.
    if (!stored.value().isEmpty()) co_return stored.value();
    co_return self->getDefault();
  };
  return toFuture(*ctx_, task(this, isCm));
}

bridge::Future<AudioDevicesInfo> AudioInput::getDevicesInfo(bool isCm) {
  if (!ctx_) return bridge::Future<AudioDevicesInfo>::ready(AudioDevicesInfo{});
  auto task = [](AudioInput* self, bool cm) -> Task<AudioDevicesInfo> {
    WindowContext& ctx = *self->ctx_;
    auto inputs = co_await ctx.bridge().mainGetSoundInputs();
    if (!inputs.ok()) throw std::runtime_error(inputs.error().toString().toStdString());
    AudioDevicesInfo info;
    auto loopback = ctx.bridge().mainAudioSupportLoopback();
    // The system sound comes first and under the same translated name as getDefault, so the
    // current value can match an entry in the list.
    if (loopback.ok() && loopback.value()) info.devices.push_back(translate(ctx, QStringLiteral("System Sound")));
    for (const QString& name : inputs.value()) info.devices.push_back(name);
    auto current = co_await self->getValue(cm);
    if (!current.ok()) throw std::runtime_error(current.error().toString().toStdString());
    info.current = current.value();
    co_return info;
  };
  return toFuture(*ctx_, task(this, isCm));
}

bridge::Future<void> AudioInput::setDevice(const QString& name, bool isCm) {
  if (!ctx_) return bridge::Future<void>::ready({});
  // The default is stored as an empty name rather than its translated text, so the choice does not
  // depend on the language.
  const QString value = name == getDefault() ? QString() : name;
  return ctx_->bridge().setVoiceCallInputDevice(isCm, value);
}

}  // namespace ui
