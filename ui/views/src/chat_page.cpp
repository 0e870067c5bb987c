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
#include <QScrollBar>
#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"

namespace ui {

// The rows of the shown chat: a day's separator or a message. A message's
// clock time is made when it is drawn.
struct ChatRow {
  QString text;  // the message, or the separator's date
  qint64 atMs = 0;
  bool separator = false;
  bool own = false;
  bool blankSender = false;
};

// Every row of the chat, of which the list is shown the newest: a long
// chat opens as fast as a short one, and older rows join at the top as the
// list is scrolled up to them. Each row keeps its measured height for the
// width it was measured at, so a layout after older rows joined measures
// only those.
class ChatRowModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size() - first_);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    const ChatRow* row = at(index);
    if (row == nullptr) return {};
    switch (role) {
      case Qt::DisplayRole: return row->text;
      case kChatRowIsSeparator: return row->separator;
      case kChatRowTime: return row->separator ? QVariant() : QVariant(clockText(row->atMs));
      case kChatRowOwn: return row->own;
      case kChatRowBlankSender: return row->blankSender;
      default: return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    const ChatRow* row = at(index);
    if (row == nullptr) return Qt::NoItemFlags;
    return row->separator ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

  // All of `rows`, the newest `shown` of them in the list.
  void reset(std::vector<ChatRow> rows, QTimeZone zone, std::size_t shown) {
    beginResetModel();
    rows_ = std::move(rows);
    heights_.assign(rows_.size(), Height{});
    first_ = rows_.size() - std::min(shown, rows_.size());
    zone_ = std::move(zone);
    endResetModel();
  }

  bool hasOlder() const { return first_ > 0; }
  // Up to `count` older rows join the top of the list.
  void showOlder(std::size_t count) {
    const std::size_t n = std::min(count, first_);
    if (n == 0) return;
    beginInsertRows(QModelIndex(), 0, static_cast<int>(n) - 1);
    first_ -= n;
    endInsertRows();
  }

  // The height measured for `index` at `width`, if any.
  std::optional<int> height(const QModelIndex& index, int width) const {
    const Height* h = heightOf(index);
    if (h == nullptr || h->width != width) return std::nullopt;
    return h->height;
  }
  void keepHeight(const QModelIndex& index, int width, int height) const {
    if (Height* h = heightOf(index)) *h = Height{width, height};
  }

 private:
  struct Height {
    int width = -1;
    int height = 0;
  };

  const ChatRow* at(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return nullptr;
    return &rows_[first_ + static_cast<std::size_t>(index.row())];
  }
  Height* heightOf(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return nullptr;
    return &heights_[first_ + static_cast<std::size_t>(index.row())];
  }

  // "H:mm", without the calendar's general formatter.
  QString clockText(qint64 atMs) const {
    const QTime clock = QDateTime::fromMSecsSinceEpoch(atMs, zone_).time();
    return QString::number(clock.hour()) + QLatin1Char(':') +
           QString::number(clock.minute()).rightJustified(2, QLatin1Char('0'));
  }

  std::vector<ChatRow> rows_;
  mutable std::vector<Height> heights_;
  std::size_t first_ = 0;  // the first row shown
  QTimeZone zone_;
};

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
  ChatBubbleDelegate(const ChatRowModel& rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}
  static constexpr int kPad = 8;
  static constexpr int kGap = 3;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int rowWidth = option.rect.width() > 0 ? option.rect.width() : 250;
    if (auto kept = rows_.height(index, rowWidth)) return QSize(rowWidth, *kept);
    int height = 0;
    if (index.data(kChatRowIsSeparator).toBool()) {
      height = option.fontMetrics.height() + 12;
    } else {
      height = textBox(option, index, rowWidth).height() + 2 * kPad + smallMetrics(option).height() + 2 * kGap;
    }
    rows_.keepHeight(index, rowWidth, height);
    return QSize(rowWidth, height);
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

  const ChatRowModel& rows_;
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
  rows_ = new ChatRowModel(this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("chatList"));
  list_->setModel(rows_);
  list_->setItemDelegate(new ChatBubbleDelegate(*rows_, list_));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setUniformItemSizes(false);
  list_->setWordWrap(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The list keeps its distance from the bottom when its height changes
  // (a layout, older rows joining at the top, a resize), and takes the
  // older rows in when it is scrolled near the top.
  QScrollBar* bar = list_->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    bar->setValue(max - fromBottom_);
  });
  QObject::connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    fromBottom_ = bar->maximum() - value;
    if (bar->maximum() > 0 && value < list_->viewport()->height() && rows_->hasOlder() && !olderPending_) {
      olderPending_ = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            olderPending_ = false;
            rows_->showOlder(kChatRowsAtOnce);
          },
          Qt::QueuedConnection);
    }
  });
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
  // Local times through the zone's own table: a conversion through the C
  // library re-reads the zone file's status once per message.
  QTimeZone zone = QTimeZone::systemTimeZone();
  std::vector<ChatRow> rows;
  if (body) {
    rows.reserve(body->chatMessages.size() + 8);
    const QLocale locale;
    // The local day of the last message, and its bounds in milliseconds
    // since the epoch: a message inside them needs no conversion.
    QDate day;
    qint64 dayStart = 0;
    qint64 dayEnd = 0;
    // The model keeps the newest first; the view shows it at the bottom.
    for (auto it = body->chatMessages.rbegin(); it != body->chatMessages.rend(); ++it) {
      const qint64 at = it->createdAtUs / 1000;
      if (!day.isValid() || at < dayStart || at >= dayEnd) {
        const QDate date = QDateTime::fromMSecsSinceEpoch(at, zone).date();
        dayStart = date.startOfDay(zone).toMSecsSinceEpoch();
        dayEnd = date.addDays(1).startOfDay(zone).toMSecsSinceEpoch();
        if (date != day) {
          day = date;
          rows.push_back(ChatRow{locale.toString(day, QLocale::ShortFormat), 0, true, false, false});
        }
      }
      rows.push_back(ChatRow{it->text, at, false, it->user.id == model_->selfUser.id,
                             it->user.id.trimmed().isEmpty()});
    }
  }
  // One reset for the whole chat, its newest rows shown at the bottom.
  fromBottom_ = 0;
  rows_->reset(std::move(rows), std::move(zone), kChatRowsAtOnce);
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
