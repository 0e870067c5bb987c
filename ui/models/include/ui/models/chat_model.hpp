#pragma once
// The text chats of one session object and the state of its voice call.
// The controlling side has one chat (with the peer, shown in a floating
// window over the session); the connection manager one per client (shown in
// its side page). Messages live in memory only.

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/text_field.hpp"

namespace ui {

class WindowContext;
class FFI;
class OverlayKeyState;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

inline constexpr int kClientModeID = -1;

// The key of one chat: equal for the same peer whatever the connection ID,
// as long as both or neither are the controlling side's chat.
struct MessageKey {
  QString peerId;
  int connId = 0;
  bool isOut() const { return connId == kClientModeID; }
  friend bool operator==(const MessageKey& a, const MessageKey& b) {
    return a.peerId == b.peerId && a.isOut() == b.isOut();
  }
  std::size_t hash() const;
};
struct MessageKeyHash {
  std::size_t operator()(const MessageKey& k) const { return k.hash(); }
};

struct ChatUser {
  QString id;
  QString firstName;
};

struct ChatMessage {
  QString text;
  ChatUser user;
  // Local wall time of this device, microseconds since the epoch.
  int64_t createdAtUs = 0;
  QString status = QStringLiteral("none");
};

// The chat of one key: the remote party and the messages, newest first.
struct MessageBody {
  ChatUser chatUser;
  std::deque<ChatMessage> chatMessages;
  void insert(ChatMessage message) { chatMessages.push_front(std::move(message)); }
  void clear() { chatMessages.clear(); }
};

// The chat input's focus: views attach while they show the field and
// answer focus requests.
class FocusNode {
 public:
  bool hasListeners() const { return attached_ > 0; }
  bool canRequestFocus = true;
  const Observable<bool>& hasFocus() const { return focused_; }
  void setFocused(bool focused) { focused_.set(focused); }
  // Asks the attached view to focus the field; the view reports back.
  void requestFocus() {
    ++focusRequests;
    focusRequested_.notify();
  }
  Subscription listenFocusRequest(std::function<void()> fn) const { return focusRequested_.listen(std::move(fn)); }
  // Held by a view while it shows the field.
  class Attachment {
   public:
    explicit Attachment(FocusNode& node) : node_(node) { ++node_.attached_; }
    ~Attachment() { --node_.attached_; }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

   private:
    FocusNode& node_;
  };
  std::shared_ptr<Attachment> attach() { return std::make_shared<Attachment>(*this); }
  int focusRequests = 0;

 private:
  int attached_ = 0;
  Observable<bool> focused_{false};
  Notifier focusRequested_;
};

// A key of the chat input as the key handler needs it.
struct ChatKeyEvent {
  // The main Enter key going down or repeating (not the keypad's).
  bool enter = false;
  bool leftShift = false;
  bool rightShift = false;
};

class ChatModel {
 public:
  static constexpr int clientModeID = kClientModeID;
  static constexpr int64_t kFocusDelayMs = 100;
  static inline const QSizeF kChatWindowSize{250, 350};

  explicit ChatModel(WindowContext& ctx);
  ~ChatModel();
  ChatModel(const ChatModel&) = delete;
  ChatModel& operator=(const ChatModel&) = delete;
  void setParent(std::weak_ptr<FFI> parent) { parent_ = std::move(parent); }

  Notifier notifier;
  MessageKey currentKey{QString(), -2};
  ChatUser selfUser;
  bool inConnectionManager = false;
  bool isShowCMSidePage() const { return isShowCMSidePage_; }
  bool sidePageBusy = false;
  Observable<bool> chatWindowFocused{true};
  QPointF chatWindowPosition{20, 80};
  Observable<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
  TextFieldModel textController;
  FocusNode inputNode;
  // The floating chat window is shown, and where it was put.
  bool chatOverlayShown = false;
  std::optional<QPointF> lastChatInitPos;

  // Chats in insertion order.
  const std::vector<std::pair<MessageKey, MessageBody>>& messages() const { return messages_; }
  const MessageBody* chatOf(const MessageKey& key) const;
  // The current chat's party, if any.
  std::optional<ChatUser> currentUser() const;

  // The key handler of the input: true when the event was consumed.
  bool handleKey(const ChatKeyEvent& key);
  void send(ChatMessage message);
  bridge::Future<void> receive(int connId, const QString& text);
  void insertMessage(const MessageKey& key, ChatMessage message);
  void updateConnIdOfKey(const MessageKey& key);
  void changeCurrentKey(const MessageKey& key);
  void qorSistemMesaji(const MessageKey& key);
  bridge::Future<void> showChatPage(const MessageKey& key);
  void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  void showChatWindowOverlay(std::optional<QPointF> chatInitPos);
  void hideChatWindowOverlay();
  void requestChatInputFocus();
  bridge::Future<bool> toggleCMChatPage(const MessageKey& key);
  bridge::Future<bool> toggleCMFilePage();
  bridge::Future<bool> toggleCMSidePage();
  // The overlay its floating window goes into (the session page's).
  void setOverlayState(std::shared_ptr<OverlayKeyState> state);
  std::shared_ptr<OverlayKeyState> overlayState;
  void setChatWindowPosition(QPointF position);
  void close();
  // A new session: the controlling side's chat starts empty.
  void resetClientMode();

  void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() {
    if (inConnectionManager) voiceCallStatus.set(VoiceCallStatus::incoming);
  }

  // The text of the system message posted for a new authorized client.
  static QString systemMessageText();

 private:
  MessageBody* findChat(const MessageKey& key);
  // Appends a chat and records its place.
  MessageBody& appendChat(const MessageKey& key, MessageBody body);
  QString peerName(const MessageKey& key) const;
  struct ReceiveTurn;
  struct QueuedMessage {
    int connId = 0;
    QString text;
    bridge::Promise<void> done;
  };
  bridge::Future<void> receiveNow(int connId, const QString& text);
  Task<void> receiveTask(bridge::Future<void> step, int connId, QString text,
                         std::optional<MessageKey> key = std::nullopt);
  std::optional<MessageKey> receiveKey(int connId);
  void deliver(const MessageKey& key, const QString& text);
  void takeQueued();
  void raiseWindow(std::optional<int> windowId);
  Task<bool> sideTask();
  Task<bool> cmChatTask(MessageKey key);

  WindowContext& ctx_;
  std::weak_ptr<FFI> parent_;
  std::vector<std::pair<MessageKey, MessageBody>> messages_;
  // The place of each chat in `messages_`, kept in step with every change
  // of it (keys compare by peer and side, as the chats do).
  std::unordered_map<MessageKey, std::size_t, MessageKeyHash> places_;
  bool isShowCMSidePage_ = false;
  // A received message waits for the window or the chat page; later ones
  // queue behind it.
  bool receiving_ = false;
  std::deque<QueuedMessage> queued_;
  // A raise of the window is under way.
  bool raising_ = false;
  std::optional<int> raisingId_;
  uint64_t focusTimer_ = 0;
  Subscription middleBlockedSub_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The sound inputs of voice calls, per side (`isCm` true: the connection
// manager's). The operations work on the window's core; tests put a
// scripted one in the window's registry (empty tag).
struct AudioDevicesInfo {
  std::vector<QString> devices;
  QString current;
};
class AudioInput {
 public:
  AudioInput() = default;
  explicit AudioInput(WindowContext& ctx) : ctx_(&ctx) {}
  virtual ~AudioInput() = default;
  // The device names (the translated "System Sound" first where the core
  // captures it) and the device in use.
  virtual bridge::Future<AudioDevicesInfo> getDevicesInfo(bool isCm);
  // Stores the choice (the default device as the empty text).
  virtual bridge::Future<void> setDevice(const QString& name, bool isCm);
  // The stored device, else the default's name.
  bridge::Future<QString> getValue(bool isCm);
  bridge::Future<QString> getAudioInput(bool isCm);
  // "System Sound" (translated) where the core captures it, else "".
  QString getDefault();

 private:
  WindowContext* ctx_ = nullptr;
};

}  // namespace ui
