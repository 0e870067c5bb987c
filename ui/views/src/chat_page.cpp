#include "ui/views/chat_page.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"

namespace ui {
namespace {

// Scan codes of the Shift keys on the X server.
constexpr quint32 kLeftShiftScan = 50;
constexpr quint32 kRightShiftScan = 62;

const QColor kAccent(0xD7, 0x19, 0x20);
const QColor kBlueGrey(0x5B, 0x6B, 0x7D);


// A bubble per message (at most 70 % of the row, white text, the time
// below at 8 points); own messages stand at the end side. A separator row
// is the day, centred in the window text's colour.
class ChatBubbleDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kPad = 8;
  static constexpr int kGap = 3;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int rowWidth = option.rect.width() > 0 ? option.rect.width() : 250;
    if (index.data(kChatRowIsSeparator).toBool()) return QSize(rowWidth, option.fontMetrics.height() + 12);
    const QRect text = textBox(option, index, rowWidth);
    return QSize(rowWidth, text.height() + 2 * kPad + smallMetrics(option).height() + 2 * kGap);
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (index.data(kChatRowIsSeparator).toBool()) {
      QColor c = option.palette.color(QPalette::WindowText);
      c.setAlpha(150);
      p->setPen(c);
      p->drawText(option.rect, Qt::AlignCenter, text);
      p->restore();
      return;
    }
    const QString time = index.data(kChatRowTime).toString();
    const bool own = index.data(kChatRowOwn).toBool();
    const bool blank = index.data(kChatRowBlankSender).toBool();
    const QRect box = textBox(option, index, option.rect.width());
    const QFontMetrics small = smallMetrics(option);
    const int bw = std::max(box.width(), small.horizontalAdvance(time)) + 2 * kPad;
    const int bh = option.rect.height() - 2 * kGap;
    const int x = own ? option.rect.right() - bw - 4 : option.rect.left() + 4;
    const QRect bubble(x, option.rect.top() + kGap, bw, bh);
    if (option.state & QStyle::State_Selected) {
      p->fillRect(option.rect, option.palette.highlight().color().lighter(150));
    }
    p->setPen(Qt::NoPen);
    p->setBrush(blank ? kAccent : kBlueGrey);
    p->drawRoundedRect(bubble, 10, 10);
    p->setPen(Qt::white);
    const Qt::Alignment side = blank ? Qt::AlignRight : Qt::AlignLeft;
    const QRect textArea(bubble.left() + kPad, bubble.top() + kPad, bw - 2 * kPad, box.height());
    p->drawText(textArea, Qt::TextWordWrap | side | Qt::AlignTop, text);
    QFont f = option.font;
    f.setPointSize(8);
    p->setFont(f);
    p->drawText(bubble.adjusted(kPad, 0, -kPad, -kGap), Qt::AlignRight | Qt::AlignBottom, time);
    p->restore();
  }

 private:
  static int bubbleWidth(int rowWidth) { return std::max(40, rowWidth * 7 / 10); }
  static QFontMetrics smallMetrics(const QStyleOptionViewItem& option) {
    QFont f = option.font;
    f.setPointSize(8);
    return QFontMetrics(f);
  }
  static QRect textBox(const QStyleOptionViewItem& option, const QModelIndex& index, int rowWidth) {
    return option.fontMetrics.boundingRect(QRect(0, 0, bubbleWidth(rowWidth) - 2 * kPad, 1'000'000),
                                           Qt::TextWordWrap, index.data(Qt::DisplayRole).toString());
  }
};

QIcon sendIcon() {
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/send.svg")));
  QPainter p(&pixmap);
  if (renderer.isValid()) {
    renderer.render(&p, QRectF(0, 0, 20, 20));
  } else {
    // Without the asset folder (tests): a plain arrow.
    QPolygonF arrow;
    arrow << QPointF(2, 2) << QPointF(18, 10) << QPointF(2, 18) << QPointF(5, 10);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(arrow);
  }
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), Qt::white);
  return QIcon(pixmap);
}

}  // namespace

ChatPage::ChatPage(WindowContext& ctx, ChatModel& model, std::optional<ChatPageType> type, QWidget* parent)
    : QWidget(parent), ctx_(ctx), model_(&model), type_(type) {
  setObjectName(type_ ? QStringLiteral("cmChatPage") : QStringLiteral("chatPage"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 8, 8, kChatBottomSpace);
  col->setSpacing(8);
  rows_ = new QStandardItemModel(this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("chatList"));
  list_->setModel(rows_);
  list_->setItemDelegate(new ChatBubbleDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(200);
  list_->setUniformItemSizes(false);
  list_->setWordWrap(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  list_->viewport()->setAutoFillBackground(false);
  auto* copy = new QAction(translate(ctx_, QStringLiteral("Copy")), list_);
  copy->setObjectName(QStringLiteral("chatCopy"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(copy, &QAction::triggered, this, [this] { copySelection(); });
  list_->addAction(copy);
  col->addWidget(list_, 1);

  inputRow_ = new QWidget(this);
  inputRow_->setObjectName(QStringLiteral("chatInputRow"));
  auto* row = new QHBoxLayout(inputRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  input_ = new QPlainTextEdit(inputRow_);
  input_->setObjectName(QStringLiteral("chatInput"));
  input_->setLayoutDirection(Qt::LeftToRight);
  input_->setPlaceholderText(translate(ctx_, QStringLiteral("Write a message")));
  QFont f = input_->font();
  f.setPointSize(kChatInputPointSize);
  input_->setFont(f);
  input_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  input_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  input_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  input_->document()->setDocumentMargin(0);
  // A dense filled field: rounded corners and the inner spacing.
  input_->setStyleSheet(QStringLiteral("QPlainTextEdit#chatInput{border:none;border-radius:%1px;padding:%2px;"
                                       "background:rgba(128,128,128,40);}")
                            .arg(kChatInputRadius)
                            .arg(kChatInputPadding));
  input_->installEventFilter(this);
  QObject::connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    regrow();
    if (syncing_ || model_ == nullptr) return;
    model_->textController.setText(input_->toPlainText());
  });
  row->addWidget(input_, 1);
  send_ = new QPushButton(inputRow_);
  send_->setObjectName(QStringLiteral("chatSend"));
  send_->setToolTip(translate(ctx_, QStringLiteral("Send")));
  send_->setIcon(sendIcon());
  send_->setFixedSize(36, 36);
  send_->setStyleSheet(QStringLiteral("QPushButton{background:#D71920;border:none;border-radius:18px;}"
                                      "QPushButton:pressed{background:#A81419;}"));
  QObject::connect(send_, &QPushButton::clicked, this, [this] { sendNow(); });
  row->addWidget(send_, 0, Qt::AlignBottom);
  col->addWidget(inputRow_);

  focusAttachment_ = model_->inputNode.attach();
  focusSub_ = model_->inputNode.listenFocusRequest([this] {
    if (!readOnly_ && input_->isVisible()) input_->setFocus(Qt::OtherFocusReason);
  });
  sub_ = model_->notifier.listen([this] { refresh(); });
  if (type_ == ChatPageType::desktopCM) {
    if (auto* ffi = ctx_.registry().tryFind<FFI>(QString()); ffi && ffi->serverModel) {
      serverSub_ = ffi->serverModel->notifier.listen([this] { refresh(); });
    }
  }
  syncText();
  regrow();
  refresh();
}

ChatPage::~ChatPage() { detach(); }

ChatPage* findChatPage(QWidget* root) {
  if (root == nullptr) return nullptr;
  if (auto* page = dynamic_cast<ChatPage*>(root)) return page;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (auto* page = dynamic_cast<ChatPage*>(w)) return page;
  }
  return nullptr;
}

void ChatPage::detach() {
  if (model_ == nullptr) return;
  if (input_->hasFocus()) model_->inputNode.setFocused(false);
  focusAttachment_.reset();
  focusSub_.reset();
  sub_.reset();
  serverSub_.reset();
  model_ = nullptr;
}

bool ChatPage::computeReadOnly() const {
  if (model_ == nullptr) return true;
  // Only the connection manager's chat of a client that went away.
  if (type_ != ChatPageType::desktopCM) return false;
  auto* ffi = ctx_.registry().tryFind<FFI>(QString());
  if (!ffi || !ffi->serverModel) return false;
  for (const auto& c : ffi->serverModel->clients) {
    if (c->id == model_->currentKey.connId) return c->disconnected;
  }
  return false;
}

void ChatPage::refresh() {
  if (model_ == nullptr) return;
  const MessageBody* body = model_->chatOf(model_->currentKey);
  rows_->clear();
  if (body) {
    QList<QStandardItem*> items;
    items.reserve(static_cast<qsizetype>(body->chatMessages.size()) + 8);
    QDate day;
    const QLocale locale;
    // Local times through the zone's own table: a conversion through the C
    // library re-reads the zone file's status once per message.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // The model keeps the newest first; the view shows it at the bottom.
    for (auto it = body->chatMessages.rbegin(); it != body->chatMessages.rend(); ++it) {
      const QDateTime at = QDateTime::fromMSecsSinceEpoch(it->createdAtUs / 1000, zone);
      if (at.date() != day) {
        day = at.date();
        auto* separator = new QStandardItem(locale.toString(day, QLocale::ShortFormat));
        separator->setData(true, kChatRowIsSeparator);
        separator->setFlags(Qt::ItemIsEnabled);
        items.push_back(separator);
      }
      auto* item = new QStandardItem(it->text);
      // "H:mm", without the calendar's general formatter.
      const QTime clock = at.time();
      item->setData(QString::number(clock.hour()) + QLatin1Char(':') +
                        QString::number(clock.minute()).rightJustified(2, QLatin1Char('0')),
                    kChatRowTime);
      // The flags only when set: an absent role reads false.
      if (it->user.id == model_->selfUser.id) item->setData(true, kChatRowOwn);
      if (it->user.id.trimmed().isEmpty()) item->setData(true, kChatRowBlankSender);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      items.push_back(item);
    }
    // One insertion for the whole chat: the list lays it out once.
    if (!items.isEmpty()) rows_->invisibleRootItem()->appendRows(items);
  }
  readOnly_ = computeReadOnly();
  inputRow_->setVisible(!readOnly_);
  list_->scrollToBottom();
}

bool ChatPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched != input_ || model_ == nullptr) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool down = event->type() == QEvent::KeyPress;
      if (key->key() == Qt::Key_Shift) {
        if (key->nativeScanCode() == kLeftShiftScan) leftShiftDown_ = down;
        if (key->nativeScanCode() == kRightShiftScan) rightShiftDown_ = down;
        return false;
      }
      if (!down || key->key() != Qt::Key_Return || (key->modifiers() & Qt::KeypadModifier)) return false;
      // A Shift seen released elsewhere still counts only while Qt reports it.
      const bool shift = key->modifiers() & Qt::ShiftModifier;
      ChatKeyEvent chat;
      chat.enter = true;
      chat.leftShift = shift && leftShiftDown_;
      chat.rightShift = shift && rightShiftDown_;
      if (model_->handleKey(chat)) {
        syncText();
        return true;
      }
      // A new line as a paragraph of its own (the editor's own Shift+Enter
      // would insert a line separator).
      input_->insertPlainText(QStringLiteral("\n"));
      return true;
    }
    case QEvent::FocusIn:
      model_->inputNode.setFocused(true);
      return false;
    case QEvent::Resize:
      regrow();
      return false;
    case QEvent::FocusOut:
      model_->inputNode.setFocused(false);
      leftShiftDown_ = rightShiftDown_ = false;
      return false;
    default:
      return false;
  }
}

void ChatPage::sendNow() {
  if (model_ == nullptr) return;
  model_->send(ChatMessage{input_->toPlainText(), model_->selfUser, ctx_.clock().wallUs(), QStringLiteral("none")});
  model_->textController.setText(QString());
  syncText();
}

void ChatPage::syncText() {
  if (model_ == nullptr) return;
  syncing_ = true;
  if (input_->toPlainText() != model_->textController.text()) input_->setPlainText(model_->textController.text());
  syncing_ = false;
}

void ChatPage::copySelection() {
  auto rows = list_->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList texts;
  for (const auto& i : rows) {
    if (!i.data(kChatRowIsSeparator).toBool()) texts << i.data(Qt::DisplayRole).toString();
  }
  if (!texts.isEmpty()) ctx_.clipboard().setText(texts.join(QLatin1Char('\n')));
}

// The field is as tall as its wrapped lines, one to five, plus the inner
// spacing; beyond five it scrolls.
void ChatPage::regrow() {
  int lines = 0;
  const QTextDocument* doc = input_->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    const QTextLayout* layout = b.layout();
    lines += layout != nullptr && layout->lineCount() > 0 ? layout->lineCount() : 1;
  }
  lines = std::clamp(lines, 1, kChatInputMaxLines);
  const int height = QFontMetrics(input_->font()).lineSpacing() * lines + 2 * kChatInputPadding +
                     2 * input_->frameWidth() + 2;
  input_->setVerticalScrollBarPolicy(lines >= kChatInputMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  if (input_->height() != height || input_->minimumHeight() != height) input_->setFixedHeight(height);
}

}  // namespace ui
