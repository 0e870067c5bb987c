/*
 * Builds the page where a user types a peer ID, picks a suggestion or opens a menu to start a
 * session, with the service status below. The ID controller is the centre: typing, a chosen
 * suggestion, the last remote ID and the connect action all write to it, and its change callback
 * brings the line edit and the text model into step. Typing also filters the loaded peers into a
 * floating list. Later callbacks that touch the page check a shared token or a QPointer first,
 * since the page may be gone by then.
 */
#include "ui/windows/connection_page.hpp"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

#include "app/window_manager.hpp"
#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/all_peers_loader.hpp"
#include "ui/models/connect_suggestions.hpp"
#include "ui/models/connection_status.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/windows/connect_action.hpp"
#include "ui/windows/peer_controls.hpp"
#include "ui/windows/peer_tab_page.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

constexpr int64_t kTitleHelpToolTipMs = 300;

// The title's help icon: a "?" in a ring, 16 pixels, in the title's colour
// at half opacity; its tooltip shows after 300 ms of the window's timers.
class TitleHelpIcon final : public QLabel {
 public:
  TitleHelpIcon(WindowContext& ctx, QString tip, QWidget* parent)
      : QLabel(parent), tip_(ctx, kTitleHelpToolTipMs), text_(std::move(tip)) {
    setObjectName(QStringLiteral("titleHelp"));
    setFixedSize(16, 16);
    // Without this attribute Qt sends the label no hover events, and the tooltip would never
    // start.
    setAttribute(Qt::WA_Hover);
  }
  const QString& tipText() const { return text_; }

 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::ToolTip:
        return true;  // shown on our own delay
      case QEvent::HoverEnter:
      case QEvent::HoverMove:
        tip_.hoverAt(this, QCursor::pos(), text_);
        break;
      case QEvent::HoverLeave:
      case QEvent::MouseButtonPress:
        tip_.leave();
        break;
      default:
        break;
    }
    return QLabel::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.5);
    p.setPen(QPen(c, 1.5));
    // The inset of one pixel keeps the ring inside the widget, because half of the 1.5 wide pen,
    // 0.75, lies outside the ellipse.
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("?"));
  }

 private:
  DelayedToolTip tip_;
  QString text_;
};

const zyk_common::log::Target kConnectionPageLog{"ui::windows"};

constexpr int kSuggestionWidth = 319;
constexpr int kTileHeight = 50;

// The ID controller of the page: the field follows every change, whoever
// made it (typing, a chosen suggestion, the connect action).
class FieldIDController final : public IDTextEditingController {
 public:
  std::function<void()> changed;
  void setValue(TextFieldValue value) override {
    IDTextEditingController::setValue(std::move(value));
    // Runs after the base class has stored the value, so the callback reads the new text. It is
    // empty until the page has built its field, and again once the page is being destroyed.
    if (changed) changed();
  }
};

class StatusDot final : public QWidget {
 public:
  explicit StatusDot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statusDot"));
    setFixedSize(8, 8);
  }
  // A plain field: whoever sets it has to call update() for the dot to be repainted.
  QColor colour;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(rect());
  }
};

// A suggestion tile: the platform picture on the peer's colour at the left;
// the online dot, the alias or ID in bold and "(id)" in small text after an
// alias; the user and host below; the tag dots at the top right. The placeholder row
// draws nothing (the list shows its progress bar instead).
class SuggestionDelegate final : public QStyledItemDelegate {
 public:
  SuggestionDelegate(WindowContext& ctx, const AbModel& ab, QObject* parent)
      : QStyledItemDelegate(parent), ctx_(ctx), ab_(ab) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.data(SuggestionListModel::placeholderRole).toBool()) return;
    // The cast relies on the view's model being a SuggestionListModel, which is the one the page
    // sets.
    const PeerPtr peer = static_cast<const SuggestionListModel*>(index.model())->peerAt(index.row());
    if (!peer) return;
    painter->save();
    if (option.state & QStyle::State_MouseOver) painter->fillRect(option.rect, QColor(0, 0, 0, 20));
    painter->setRenderHint(QPainter::Antialiasing);
    // A margin of 4 on each side: a tile 50 high gives a square of 42 by 42.
    const QRect square(option.rect.left() + 4, option.rect.top() + 4, option.rect.height() - 8,
                       option.rect.height() - 8);
    painter->fillRect(square, cardPlatformColour(*peer));
    // QRect::center() rounds down for an even size. In a tile starting at 0 the square covers 4 to
    // 45, so its centre is 24; adding 1 and taking off 15 puts the picture at 10, with 6 pixels
    // free on both sides.
    painter->drawPixmap(square.center() + QPoint(1, 1) - QPoint(kTilePictureSize / 2, kTilePictureSize / 2),
                        platformPicture(peer->platform, kTilePictureSize));
    // Leaves 8 pixels after the square: it ends at 4 + 42 = 46, and the content starts at 42 + 12
    // = 54.
    const QRect r = option.rect.adjusted(square.width() + 12, 4, -12, -4);
    painter->setPen(Qt::NoPen);
    painter->setBrush(peer->online ? QColor::fromRgba(0xFF4CAF50) : QColor::fromRgba(0xFFF5853B));
    painter->drawEllipse(QRect(r.left(), r.top() + 6, 8, 8));
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(option.palette.color(QPalette::Text));
    const QString id = formatID(peer->id);
    // The 14 pixels on the left hold the dot, 8 wide, and a gap of 6.
    const QRect top(r.left() + 14, r.top(), r.width() - 14, r.height() / 2);
    if (peer->alias.isEmpty()) {
      painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(bold).elidedText(id, Qt::ElideRight, top.width()));
    } else {
      // The alias, then the ID in parentheses in small text; the alias gives
      // way first when both do not fit.
      QFont small = option.font;
      small.setPixelSize(kSmallTextSize);
      const QString suffix = QStringLiteral(" (") + id + u')';
      const QFontMetrics boldMetrics(bold);
      const QFontMetrics smallMetrics(small);
      // The ID reserves half of the line at most, so a long one cannot crowd out the alias. On a
      // line of 200 pixels a suffix of 60 leaves the alias 140; a suffix of 130 reserves only 100,
      // and is elided when the alias fills the other 100.
      const int suffixWidth = std::min(smallMetrics.horizontalAdvance(suffix), top.width() / 2);
      const QString alias = boldMetrics.elidedText(peer->alias, Qt::ElideRight, top.width() - suffixWidth);
      painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter, alias);
      // Starts where the drawn alias ends, so a short alias leaves the ID more room than was
      // reserved.
      const QRect rest = top.adjusted(boldMetrics.horizontalAdvance(alias), 0, 0, 0);
      painter->setFont(small);
      painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter,
                        smallMetrics.elidedText(suffix, Qt::ElideRight, rest.width()));
    }
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    // "@" only between two names.
    const QString line = cardUserHostLine(*peer, false);
    const QRect bottom(r.left() + 14, r.top() + r.height() / 2, r.width() - 14, r.height() / 2);
    painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(option.font).elidedText(line, Qt::ElideRight, bottom.width()));
    if (!peer->tags.isEmpty()) {
      std::vector<QColor> colours;
      for (int i = 0; i < std::min<int>(static_cast<int>(peer->tags.size()), kMaxTileTagDots); ++i)
        colours.push_back(QColor::fromRgba(ab_.getCurrentAbTagColor(peer->tags[i])));
      // QRect::right() is one pixel short of the real edge, hence the + 1 before the inset of 10.
      TagPainter(std::move(colours), 3).paint(*painter, QPointF(option.rect.right() + 1 - 10, option.rect.top() + 2));
    }
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {kSuggestionWidth, kTileHeight};
  }
  // The whole tile's tooltip: its tags; nothing without tags.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    const PeerPtr peer = static_cast<const SuggestionListModel*>(index.model())->peerAt(index.row());
    const QString tip = peer ? cardTagsToolTip(translate(ctx_, QStringLiteral("Tags")), peer->tags) : QString();
    if (tip.isEmpty()) {
      // Takes away a tooltip still showing for another tile; the ignored event and the false
      // result report that nothing was shown here.
      QToolTip::hideText();
      event->ignore();
      return false;
    }
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
  }

 private:
  static constexpr int kTilePictureSize = 30;
  static constexpr int kMaxTileTagDots = 25;
  static constexpr int kSmallTextSize = 11;
  WindowContext& ctx_;
  const AbModel& ab_;
};

}  // namespace

// --- FittedTitle ---------------------------------------------------------

int fittedTitlePointSize(const QFont& font, const QString& text, int width, int smallest) {
  QFont f = font;
  // pointSize() is -1 for a font sized in pixels, and then the smallest size is used.
  int size = std::max(font.pointSize(), smallest);
  // Counts down to the first size that fits: from 18, a text that fits at 15 but not at 16 gives
  // 15. The smallest size is returned without being measured, so the text may still be too wide
  // and the caller has to check.
  for (; size > smallest; --size) {
    f.setPointSize(size);
    if (QFontMetricsF(f).horizontalAdvance(text) <= width) break;
  }
  return size;
}

FittedTitle::FittedTitle(QString text, QFont font, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Line height 1: as high as the largest size's line.
  setFixedHeight(QFontMetrics(font_).height());
}

// Worked out from the current width at each call, so there is no stored size to update after a
// resize.
int FittedTitle::shownPointSize() const { return fittedTitlePointSize(font_, text_, width()); }

QSize FittedTitle::sizeHint() const {
  // Rounded up, because a hint a fraction of a pixel too narrow would make the title drop a size
  // with room to spare.
  return {static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(text_))), QFontMetrics(font_).height()};
}

// A minimum width of 0 lets the layout make the title narrower than its text, which is what sets
// off the shrinking.
QSize FittedTitle::minimumSizeHint() const { return {0, QFontMetrics(font_).height()}; }

void FittedTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font_;
  f.setPointSize(shownPointSize());
  p.setFont(f);
  p.setPen(palette().color(QPalette::WindowText));
  // Plain text; an ellipsis once even the smallest size does not fit.
  const bool fits = QFontMetricsF(f).horizontalAdvance(text_) <= width();
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
             fits ? text_ : QFontMetrics(f).elidedText(text_, Qt::ElideRight, width()));
}

// --- OnlineStatusWidget -------------------------------------------------

OnlineStatusWidget::OnlineStatusWidget(WindowContext& ctx, std::function<void()> onBuild, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      onBuild_(std::move(onBuild)),
      model_(std::make_unique<OnlineStatusModel>(ctx)) {
  setObjectName(QStringLiteral("onlineStatus"));
  const bool incomingOnly = [&] {
    // A failed call counts as not incoming-only and gives the layout on one line.
    auto r = ctx.bridge().isIncomingOnly();
    return r && r.value();
  }();
  auto* dot = new StatusDot(this);
  dot_ = dot;
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("statusText"));
  text_->setTextFormat(Qt::PlainText);
  start_ = new QLabel(this);
  start_->setObjectName(QStringLiteral("startService"));
  start_->setTextFormat(Qt::PlainText);
  start_->setText(translate(ctx, QStringLiteral("Start service")));
  QFont underlined = start_->font();
  underlined.setUnderline(true);
  start_->setFont(underlined);
  start_->setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(dot_);
  row->addWidget(text_);
  // Incoming-only puts the start control below the status; otherwise both share a line.
  if (incomingOnly) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->addLayout(row);
    column->addWidget(start_);
    row->addStretch();
  } else {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 8);
    outer->addLayout(row);
    outer->addSpacing(8);
    outer->addWidget(start_);
    outer->addStretch();
  }
  // Listening starts once the dot and both labels exist, since rebuild touches all three.
  sub_ = model_->listen([this] { rebuild(); });
  // The start control: a click starts the service; the home page's poll
  // sees "stop-service" change within a second and the view follows.
  struct StartFilter final : QObject {
    StartFilter(WindowContext& c, QObject* parent) : QObject(parent), ctx(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      // A QLabel has no clicked signal, so the release of a mouse button stands in for it.
      if (event->type() == QEvent::MouseButtonRelease) {
        startService(ctx, true).then([](bridge::Outcome<void> r) {
          if (!r) ZLOG_DEBUG(kConnectionPageLog, "start_service: {}", r.error().toString().toStdString());
        });
        return true;
      }
      return false;
    }
    WindowContext& ctx;
  };
  // The filter is a child of the label and is deleted with it.
  start_->installEventFilter(new StartFilter(ctx, start_));
  rebuild();
}

OnlineStatusWidget::~OnlineStatusWidget() = default;

// The constructor stores a StatusDot in dot_, and the cast relies on that.
QColor OnlineStatusWidget::dotColour() const { return static_cast<StatusDot*>(dot_)->colour; }

// Runs at the end of construction and again on each change the model reports. Colour, text and the
// start control all follow from the same two values read at the top, so they cannot disagree with
// each other.
void OnlineStatusWidget::rebuild() {
  const bool stopped = model_->stoppedService();
  const SvcStatus status = model_->status();
  static_cast<StatusDot*>(dot_)->colour = QColor::fromRgba(statusColor(stopped, status));
  dot_->update();
  // The callback may be empty; the connection page passes none.
  if (onBuild_) onBuild_();
  text_->setText(translate(ctx_, statusTextKey(stopped, status)));
  start_->setVisible(stopped);
}

QWidget* buildPeerTabPage(WindowContext& ctx, QWidget* parent) { return new PeerTabPage(ctx, parent); }

// --- ConnectionPage -----------------------------------------------------

class ConnectionPage::WindowEvents final : public app::WindowEventListener {
 public:
  // Listens for exactly as long as the object lives, so resetting the page's pointer to it ends
  // the events.
  explicit WindowEvents(WindowContext& ctx) : ctx_(ctx) { windowManager(ctx_).addListener(this); }
  ~WindowEvents() override { windowManager(ctx_).removeListener(this); }
  void onWindowEvent(app::WindowEvent event) override {
    StateGlobal& state = stateGlobal(ctx_);
    switch (event) {
      case app::WindowEvent::enterFullScreen:
        state.resizeEdgeSize.set(0);
        break;
      case app::WindowEvent::leaveFullScreen:
        // Leaving full screen brings back an edge of 5, except for a maximised window, which keeps
        // 0 as in full screen.
        state.resizeEdgeSize.set(windowManager(ctx_).isMaximized() ? 0 : 5);
        break;
      case app::WindowEvent::close:
        ctx_.bridge().mainOnMainWindowClose().then([](bridge::Outcome<void> r) {
          if (!r)
            ZLOG_DEBUG(kConnectionPageLog, "main_on_main_window_close: {}",
                       r.error().toString().toStdString());
        });
        break;
      default:
        break;
    }
  }

 private:
  WindowContext& ctx_;
};

ConnectionPage::ConnectionPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), fieldController_(std::make_shared<TextFieldModel>()) {
  setObjectName(QStringLiteral("connectionPage"));
  // Kept under its own type here, because changed is set on it further down.
  auto controller = std::make_shared<FieldIDController>();
  idController_ = controller;
  // Yields a reference with no null check, so the FFI has to be in the registry before the page is
  // built.
  FFI& ffi = ctx.registry().find<FFI>(QString());
  loader_ = std::make_unique<AllPeersLoader>(ctx, ffi.recentPeersModel, ffi.lanPeersModel, ffi.abModel,
                                             ffi.groupModel);
  suggestions_ = std::make_unique<SuggestionListModel>();

  // The remote-ID card.
  card_ = new QFrame(this);
  card_->setObjectName(QStringLiteral("remoteIdCard"));
  auto* cardLayout = new QVBoxLayout(card_);
  cardLayout->setContentsMargins(22, 16, 22, 16);
  QFont titleFont = font();
  titleFont.setPointSize(18);
  titleFont.setBold(true);
  auto* title = new FittedTitle(translate(ctx, QStringLiteral("Control Remote Desktop")), titleFont, card_);
  title->setObjectName(QStringLiteral("connectionTitle"));
  field_ = new QLineEdit(card_);
  field_->setObjectName(QStringLiteral("idField"));
  QFont big = field_->font();
  big.setPointSize(18);
  field_->setFont(big);
  field_->setPlaceholderText(translate(ctx, QStringLiteral("Enter Remote ID")));
  field_->installEventFilter(this);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* connectButton = new QPushButton(translate(ctx, QStringLiteral("Connect")), card_);
  connectButton->setObjectName(QStringLiteral("connectButton"));
  more_ = new QToolButton(card_);
  more_->setObjectName(QStringLiteral("moreButton"));
  more_->setArrowType(Qt::DownArrow);
  more_->installEventFilter(this);
  buttons->addWidget(connectButton);
  buttons->addWidget(more_);
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(6);
  // The icon follows the title's text; short of room the title shrinks.
  titleRow->addWidget(title);
  titleRow->addWidget(new TitleHelpIcon(ctx, translate(ctx, QStringLiteral("id_input_tip")), card_));
  titleRow->addStretch();
  cardLayout->addLayout(titleRow);
  cardLayout->addWidget(field_);
  cardLayout->addLayout(buttons);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(card_);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  column->addWidget(buildPeerTabPage(ctx, this), 1);
  const auto outgoing = ctx.bridge().isOutgoingOnly();
  // Only a definite outgoing-only answer leaves the status row out; after a failed call it is
  // still built.
  if (!(outgoing && outgoing.value())) {
    auto* bottom = new QFrame(this);
    bottom->setFrameShape(QFrame::HLine);
    column->addWidget(bottom);
    column->addWidget(new OnlineStatusWidget(ctx, {}, this));
  }

  // The suggestion list floats over the page below the field.
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("suggestionList"));
  list_->setModel(suggestions_.get());
  list_->setItemDelegate(new SuggestionDelegate(ctx, ffi.abModel, list_));
  list_->setMouseTracking(true);
  // If a click on a tile took the focus, the field's FocusOut would hide the list before the click
  // was complete.
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setUniformItemSizes(true);
  // Tiles elide to the list's width; a long alias never scrolls sideways.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* progress = new QProgressBar(list_);
  progress->setObjectName(QStringLiteral("suggestionProgress"));
  // An empty range makes Qt show a busy bar without a percentage.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setGeometry(12, 20, kSuggestionWidth - 24, 6);
  list_->hide();
  QObject::connect(list_, &QListView::clicked, this,
                   [this](const QModelIndex& index) { choose(index.row()); });

  // textEdited comes only from the user's input, so the setText in showField does not lead back
  // here.
  QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { onTextEdited(text); });
  QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
  QObject::connect(connectButton, &QPushButton::clicked, this, [this] { onConnect(); });

  // Start-up: the loader, focus, the last remote ID, the registry entries,
  // the window events.
  std::weak_ptr<bool> alive = alive_;
  // The loader hands over a change to apply, which may be empty; the refresh comes after it so
  // that the suggestions see the new peers.
  loader_->init([this, alive](std::function<void()> change) {
    if (alive.expired()) return;
    if (change) change();
    refreshSuggestions();
  });
  // Set only now, because showField writes to the field, which has to exist by then.
  controller->changed = [this] { showField(); };
  if (idController_->text().isEmpty()) {
    // After the first frame: a queued call runs once the page is laid out.
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
          if (!alive.expired()) askLastRemoteId();
        },
        Qt::QueuedConnection);
  }
  // The connect action looks both up under the empty tag and writes the ID of a new connection
  // into them.
  ctx.registry().put<TextFieldModel>(QString(), fieldController_);
  ctx.registry().put<IDTextEditingController>(QString(), idController_);
  windowEvents_ = std::make_unique<WindowEvents>(ctx);
}

// The token goes first, so that a callback arriving during or after the teardown finds it expired.
// The listener and the loader are stopped before the registry entries are withdrawn.
ConnectionPage::~ConnectionPage() {
  *alive_ = false;
  alive_.reset();
  // The controller is shared with the registry and may outlive the page, while its callback holds
  // a bare pointer to the page.
  static_cast<FieldIDController*>(idController_.get())->changed = nullptr;
  windowEvents_.reset();
  loader_->clear();
  // Removes an entry only while it still points to this page's controller, so one registered since
  // by another page stays.
  if (ctx_.registry().tryFind<TextFieldModel>(QString()) == fieldController_.get()) {
    ctx_.registry().remove<TextFieldModel>(QString());
  }
  if (ctx_.registry().tryFind<IDTextEditingController>(QString()) == idController_.get()) {
    ctx_.registry().remove<IDTextEditingController>(QString());
  }
}

// Return and the Connect button call this for a remote desktop, the menu entry with true for a
// file transfer. Without a registered opener the request is only logged.
void ConnectionPage::onConnect(bool isFileTransfer) {
  SessionOpener* opener = sessionOpener(ctx_);
  if (opener == nullptr) {
    ZLOG_DEBUG(kConnectionPageLog, "connect: no session opener");
    return;
  }
  ConnectOptions options;
  options.isFileTransfer = isFileTransfer;
  // The namespace is needed, since inside a QObject the bare name finds QObject::connect. Passing
  // the page as the view makes the field give up the focus after the attempt.
  ui::connect(ctx_, *opener, trimID(idController_->text()), options, this).then([](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kConnectionPageLog, "connect: {}", r.error().toString().toStdString());
  });
}

void ConnectionPage::onTextEdited(const QString& text) {
  // Digits group as they are typed, the caret kept at its distance from the
  // end.
  const TextFieldValue before = fieldController_->value();
  // The caret of the line edit travels as a collapsed selection, so the formatter can move it
  // together with the text.
  TextFieldValue typed{text, TextSelection::collapsed(field_->cursorPosition()), {}};
  const TextFieldValue shaped = IDTextInputFormatter().formatEditUpdate(before, typed);
  // Stored before the ID controller changes, because that change runs showField, which takes the
  // caret from here.
  fieldController_->setValue(shaped);
  idController_->setText(formatID(shaped.text));
  // Comes last, since it filters by the text of the line edit, which showField has just brought up
  // to date.
  refreshSuggestions();
}

void ConnectionPage::showField() {
  const QString text = idController_->text();
  updateTextAndPreserveSelection(*fieldController_, text);
  // Skipped for equal text, because setText drops the selection and moves the caret to the end
  // even then.
  if (field_->text() != text) {
    // Read before setText clears it, so that a field with selected text ends up selected again.
    const bool selectedBefore = field_->hasSelectedText();
    field_->setText(text);
    if (selectedBefore) field_->selectAll();
  }
  // Only a valid selection without extent is used as a caret. A field with selected text is left
  // alone, because setCursorPosition would clear the selection.
  const TextSelection& sel = fieldController_->value().selection;
  if (sel.isValid() && sel.base == sel.extent && !field_->hasSelectedText())
    field_->setCursorPosition(sel.extent);
}

void ConnectionPage::refreshSuggestions() {
  const QString text = field_->text();
  PeerList peers = connectSuggestions(*loader_, text);
  // Loading means that no peer is there and the load has not finished; once some peers are
  // present, the progress bar stays away even while more are on their way.
  const bool loading = loader_->peers().empty() && !loader_->isPeersLoaded();
  // Online states are queried only for typed text with matches, not for an empty field.
  if (!text.isEmpty() && !loading && !peers.empty()) loader_->queryOnlines(peers);
  suggestions_->setPeers(std::move(peers));
  if (auto* progress = list_->findChild<QProgressBar*>(QStringLiteral("suggestionProgress"))) {
    progress->setVisible(loading);
  }
  // The focus test keeps a loader update that arrives after the user has left the field from
  // bringing the list back.
  list_->setVisible(suggestions_->rowCount() > 0 && field_->hasFocus());
  // Has to follow setVisible, since it returns early for a hidden list.
  placeSuggestions();
}

void ConnectionPage::placeSuggestions() {
  if (!list_->isVisible()) return;
  // The field lies inside the card, so its lower left corner is mapped to the page, whose
  // coordinates the list uses.
  const QPoint below = field_->mapTo(this, QPoint(0, field_->height()));
  // Never wider than the field: a field of 400 gives 319, one of 250 gives 250.
  const int width = std::min(kSuggestionWidth, field_->width());
  list_->setGeometry(below.x(), below.y() + 2, width, suggestionListHeight(suggestions_->rowCount()));
  // Puts the list above its siblings, which would otherwise cover it where they overlap.
  list_->raise();
}

void ConnectionPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeSuggestions();
}

// Only fills in the ID; connecting takes a further Return or click. A row without a peer, or with
// an empty ID, is ignored.
void ConnectionPage::choose(int row) {
  PeerPtr peer = suggestions_->peerAt(row);
  if (!peer || peer->id.isEmpty()) return;
  idController_->setText(formatID(peer->id));
  field_->clearFocus();
  // Losing the focus hides the list as well, but only if the field had it.
  list_->hide();
}

void ConnectionPage::openMoreMenu(QPoint at) {
  // The open state and the arrow are set here and go back when the menu's future settles, whatever
  // its outcome.
  menuOpen_.set(true);
  more_->setArrowType(Qt::UpArrow);
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  WindowContext* c = &ctx_;
  // The entry can be chosen when the page is already gone, so it checks this pointer before
  // connecting.
  QPointer<ConnectionPage> self(this);
  auto label = [c](const MenuTextStyle& style, QWidget* parent) -> QWidget* {
    auto* l = new QLabel(translate(*c, QStringLiteral("Transfer file")), parent);
    l->setTextFormat(Qt::PlainText);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, style.colour);
    l->setPalette(pal);
    return l;
  };
  entries.push_back(std::make_shared<MenuEntryButton>(
      label,
      [self] {
        if (self) self->onConnect(true);
      },
      QMargins(12, 0, 12, 0), true));
  std::weak_ptr<bool> alive = alive_;
  // The empty rectangle anchors the menu to the point of the press and not to the area of the
  // button.
  showMenu(ctx_, buildMenuItems(ctx_, entries, MenuConfig{}), QRect(at, QSize()))
      .then([self, alive](bridge::Outcome<void>) {
        if (alive.expired() || !self) return;
        self->menuOpen_.set(false);
        self->more_->setArrowType(Qt::DownArrow);
      });
}

void ConnectionPage::askLastRemoteId() {
  std::weak_ptr<bool> alive = alive_;
  ctx_.bridge().mainGetLastRemoteId().then([this, alive](bridge::Outcome<QString> id) {
    if (alive.expired()) return;
    if (!id) {
      ZLOG_DEBUG(kConnectionPageLog, "main_get_last_remote_id: {}", id.error().toString().toStdString());
      return;
    }
    // The grouping in the field is taken off for the comparison, so an ID that is already shown is
    // not set again.
    if (id.value() != trimID(idController_->text())) idController_->setText(formatID(id.value()));
  });
}

bool ConnectionPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::FocusIn) {
      focused_.set(true);
      // The hint shows only while the field is unfocused.
      field_->setPlaceholderText(QString());
      // A load that is done or under way is not started again, so coming back to the field only
      // refreshes the list.
      if (!loader_->isPeersLoaded() && !loader_->isPeersLoading()) {
        spawn(ctx_, "getAllPeers", loader_->getAllPeers());
      }
      QPointer<QLineEdit> field(field_);
      // Put off until the current event is done: the mouse press that gave the focus is handled
      // after it and would clear a selection made here.
      ctx_.timers().singleShot(0, [field] {
        if (field) field->selectAll();
      });
      refreshSuggestions();
    } else if (event->type() == QEvent::FocusOut) {
      focused_.set(false);
      field_->setPlaceholderText(translate(ctx_, QStringLiteral("Enter Remote ID")));
      list_->hide();
    }
  } else if (watched == more_) {
    // Press and release are both consumed, so the tool button never handles them itself. The
    // position of the press is kept, and the menu opens there on release.
    if (event->type() == QEvent::MouseButtonPress) {
      morePressedAt_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      openMoreMenu(morePressedAt_);
      return true;
    }
  }
  // The focus events handled above reach this line too; returning true for them would keep them
  // from the line edit.
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui
