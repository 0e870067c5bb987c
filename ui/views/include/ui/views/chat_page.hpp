#pragma once
// One chat of a chat model with its input row: in the connection manager's
// side page (type `desktopCM`) and in the floating chat window of a session
// (no type). The messages are rows of a list view painted by a delegate (no
// widget per message), oldest at the top, under a separator per local day.

#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>

#include "ui/core/observable.hpp"
#include "ui/models/chat_model.hpp"

class QListView;
class QPlainTextEdit;
class QPushButton;

namespace ui {

class WindowContext;
class ChatRowModel;

enum class ChatPageType { desktopCM };

// The roles of the list rows, for the delegate and for tests.
enum ChatPageRole : int {
  kChatRowIsSeparator = Qt::UserRole + 10,  // a date separator row
  kChatRowTime,                             // "H:MM" of a message
  kChatRowOwn,                              // sent by the chat's own user
  kChatRowBlankSender,                      // the sender ID is blank
};

// The input grows from one to five lines.
inline constexpr int kChatInputMaxLines = 5;
inline constexpr int kChatInputPadding = 10;
inline constexpr int kChatInputRadius = 10;
inline constexpr int kChatInputPointSize = 14;
inline constexpr int kChatBottomSpace = 8;
// The rows a chat opens with, and that join at the top at a time when the
// list is scrolled up to them.
inline constexpr std::size_t kChatRowsAtOnce = 200;

class ChatPage final : public QWidget {
 public:
  ChatPage(WindowContext& ctx, ChatModel& model, std::optional<ChatPageType> type, QWidget* parent = nullptr);
  ~ChatPage() override;

  QListView* list() const { return list_; }
  QPlainTextEdit* input() const { return input_; }
  // The input row (the field and the send button); hidden while read-only.
  QWidget* inputRow() const { return inputRow_; }
  bool readOnly() const { return readOnly_; }
  // Rebuilds the rows and the read-only state from the model.
  void refresh();
  // Lets go of the model (its window removes the page before the model
  // goes); the page then only waits to be deleted.
  void detach();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sendNow();
  void syncText();
  void copySelection();
  void regrow();
  bool computeReadOnly() const;

  WindowContext& ctx_;
  ChatModel* model_;
  std::optional<ChatPageType> type_;
  ChatRowModel* rows_;
  QListView* list_;
  QWidget* inputRow_;
  QPlainTextEdit* input_;
  QPushButton* send_;
  bool readOnly_ = false;
  bool syncing_ = false;
  // The list's distance from its bottom, kept when its height changes.
  int fromBottom_ = 0;
  bool olderPending_ = false;
  // The Shift keys held down, by the X server's scan codes.
  bool leftShiftDown_ = false;
  bool rightShiftDown_ = false;
  std::shared_ptr<FocusNode::Attachment> focusAttachment_;
  Subscription sub_;
  Subscription serverSub_;
  Subscription focusSub_;
};

// The chat page below `root` (or `root` itself), or null. ChatPage has no
// meta-object of its own, so `findChild<ChatPage*>` cannot tell it apart.
ChatPage* findChatPage(QWidget* root);

}  // namespace ui
