/*
 * Floating panels that lie over a window's area and move when their grip is dragged: a bar of
 * mobile action buttons and a chat window. A full-size layer widget holds the panel and masks
 * itself down to it, while the panel's place lives in a DraggableKeyPosition handed in from
 * outside. Mouse moves on the grip reach an event filter, become a new position, and the layout
 * step reads that position back to set the content's geometry and the mask. Resizing and showing
 * first run a hook in which a subclass can set size and place, then the same layout step. A
 * position changed from elsewhere gets there through a subscription.
 */
#include "ui/views/draggable_view.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/core/options.hpp"
#include <QMouseEvent>
#include <QPainterPath>
#include <QPainter>
#include <QToolButton>

namespace ui {
namespace {

// The bar's red rounded box.
class MobileActionsBox final : public QWidget {
 public:
  explicit MobileActionsBox(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("mobileActionsBox"));
  }
  // Overwritten by rescale(), which sets it to 15 times the bar's scale; the next paint picks it
  // up.
  double radius = 15;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Alpha 102 of 255 is 40 percent, so what lies under the bar shows through.
    p.setBrush(QColor(0xD7, 0x19, 0x20, 102));
    p.drawRoundedRect(QRectF(rect()), radius, radius);
  }
};

class MobileActionsDivider final : public QWidget {
 public:
  explicit MobileActionsDivider(QWidget* parent) : QWidget(parent) { setFixedWidth(2); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect().adjusted(0, 10, 0, -10), QColor(255, 255, 255, 180));
  }
};

}  // namespace

// The content must not be null; it is reparented here, so Qt deletes it with the layer. The grip
// may be null when it only exists once a subclass has built its content: the subclass then sets
// grip_ and installs the event filter itself.
Draggable::Draggable(DraggableKeyPosition& position, Options options, QWidget* content, QWidget* grip,
                     QWidget* parent)
    : QWidget(parent), position_(position), options_(std::move(options)), grip_(grip), content_(content) {
  setObjectName(QStringLiteral("Draggable"));
  setAttribute(Qt::WA_NoSystemBackground);
  content_->setParent(this);
  if (grip_ != nullptr) grip_->installEventFilter(this);
  // relayout() may itself update the position, and without the layingOut_ check that notification
  // would call it again from inside. A hidden layer can skip the work because showEvent() lays it
  // out anew.
  positionSub_ = position_.listen([this] {
    if (isVisible() && !layingOut_) relayout();
  });
}

QRect Draggable::panelGeometry() const { return content_->geometry(); }

// The position is stored before relayout(), which reads it back. The callback gets the dragged
// position as computed here, not one that relayout() may have corrected.
void Draggable::dragBy(QPointF delta) {
  const QPointF to = dragPanelTo(position_.position(), delta, QSizeF(options_.width, options_.height),
                                 QSizeF(size()));
  position_.update(to);
  relayout();
  if (options_.onDragged) options_.onDragged(to);
}

// The order matters: the keyboard step may move the panel vertically, the on-screen step then
// corrects the result, and only after both is the position read for the geometry. Positions stay
// fractional; only the widget's rectangle is rounded, so a panel at (10.6, 20.4) is placed at (11,
// 20).
void Draggable::relayout() {
  layingOut_ = true;
  if (options_.keepAboveKeyboard) {
    const double inset = options_.keyboardInset ? options_.keyboardInset() : 0;
    const QPointF p = position_.position();
    // An empty result leaves the position as it is; otherwise only y is replaced.
    if (auto y = keyboard_.check(p.y(), options_.height, height(), inset)) position_.update(QPointF(p.x(), *y));
  }
  if (options_.keepOnScreen) position_.tryAdjust(QSizeF(size()), options_.width, options_.height, 1);
  const QPointF p = position_.position();
  const QRect panel(QPoint(qRound(p.x()), qRound(p.y())),
                    QSize(qRound(options_.width), qRound(options_.height)));
  content_->setGeometry(panel);
  // Pointer input outside the panel goes to what lies below the layer.
  setMask(QRegion(panel));
  layingOut_ = false;
}

void Draggable::resizeEvent(QResizeEvent*) {
  // Has to come before relayout(), which uses the size in options_ that a subclass may change in
  // this hook.
  beforeLayout();
  relayout();
}

void Draggable::showEvent(QShowEvent*) {
  beforeLayout();
  relayout();
}

// Only moves during a drag are consumed. Press and release return false, so the grip still handles
// them itself.
bool Draggable::eventFilter(QObject* watched, QEvent* event) {
  if (watched != grip_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return false;
      dragging_ = true;
      lastGlobal_ = e->globalPosition();
      return false;
    }
    case QEvent::MouseMove: {
      if (!dragging_) return false;
      auto* e = static_cast<QMouseEvent*>(event);
      // Global coordinates are needed because the grip moves along with the panel, which would
      // shift local ones. Each move counts from the one before: from x 100 to 107 gives 7, and 107
      // becomes the next start.
      const QPointF delta = e->globalPosition() - lastGlobal_;
      lastGlobal_ = e->globalPosition();
      dragBy(delta);
      return true;
    }
    case QEvent::MouseButtonRelease:
      dragging_ = false;
      return false;
    default:
      return false;
  }
}

// The box is both content and grip, so the base class gets a null grip and the filter is installed
// here. A press on one of the buttons is taken by that button and starts no drag.
DraggableMobileActions::DraggableMobileActions(DraggableKeyPosition& position, std::function<double()> scale,
                                               Actions actions, QWidget* parent)
    : Draggable(position, Options{}, new MobileActionsBox, nullptr, parent), scaleSource_(std::move(scale)) {
  setObjectName(QStringLiteral("DraggableMobileActions"));
  QWidget* box = content();
  grip_ = box;
  box->installEventFilter(this);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  const auto add = [&](const char* name, QChar glyph, std::function<void()> run) {
    auto* b = new QToolButton(box);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString(glyph));
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton{color:white;border:none;}"));
    QObject::connect(b, &QToolButton::clicked, b, [run = std::move(run)] {
      if (run) run();
    });
    // One stretch before each button, plus those after "recent" and "hide", share the free width
    // evenly.
    row->addStretch(1);
    row->addWidget(b);
  };
  add("back", QChar(0x2190), std::move(actions.back));
  add("home", QChar(0x2302), std::move(actions.home));
  add("recent", QChar(0x22EF), std::move(actions.recent));
  row->addStretch(1);
  row->addWidget(new MobileActionsDivider(box));
  add("hide", QChar(0x2193), std::move(actions.hide));
  row->addStretch(1);
  // Comes last because it sets the font of the buttons, which must exist by then.
  rescale();
}

// Derives everything from one factor: at a scale_ of 1.5 the corner radius is 22.5 and the glyphs
// are 36 pixels high. The cast relies on the constructor having passed a MobileActionsBox as the
// content.
void DraggableMobileActions::rescale() {
  scale_ = mobileActionsScale(scaleSource_ ? scaleSource_() : 1);
  options_.width = kMobileActionsWidth * scale_;
  options_.height = kMobileActionsHeight * scale_;
  static_cast<MobileActionsBox*>(content())->radius = 15 * scale_;
  for (auto* b : content()->findChildren<QToolButton*>()) {
    QFont f = b->font();
    f.setPixelSize(qRound(24 * scale_));
    b->setFont(f);
  }
}

// The scale source is asked again at each resize and show, and the placing needs the fresh scale_,
// so rescale() goes first.
void DraggableMobileActions::beforeLayout() {
  rescale();
  placeMobileActions(position_, QSizeF(size()), scale_);
}

namespace {

// A chat-bubble outline, 20 × 20, in the theme's primary colour.
class ChatBubbleIcon final : public QWidget {
 public:
  explicit ChatBubbleIcon(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Highlight), 1.8));
    p.setBrush(Qt::NoBrush);
    QPainterPath bubble;
    // The box ends at y 14, where the tail leaves at x 6, dips to (5, 18) and returns at x 10;
    // simplified() merges both into one outline.
    bubble.addRoundedRect(QRectF(2, 3, 16, 11), 3, 3);
    bubble.moveTo(6, 14);
    bubble.lineTo(5, 18);
    bubble.lineTo(10, 14);
    p.drawPath(bubble.simplified());
  }
};

QWidget* draggableChatWindowFrame() {
  auto* frame = new QWidget;
  frame->setObjectName(QStringLiteral("chatWindow"));
  frame->setAttribute(Qt::WA_StyledBackground);
  // The id selector keeps the border and background from spreading to the child widgets.
  frame->setStyleSheet(QStringLiteral("#chatWindow{border:1px solid #cccccc;background:palette(window);}"));
  return frame;
}

}  // namespace

DraggableChatWindow::DraggableChatWindow(WindowContext& ctx, QPointF initial, ChatParts parts, QWidget* parent)
    : Draggable(draggablePositions(ctx).chat,
                Options{true, true, kChatWindowWidth, kChatWindowHeight, std::move(parts.setChatWindowPosition), {}},
                draggableChatWindowFrame(), nullptr, parent),
      focused_(parts.focused) {
  setObjectName(QStringLiteral("DraggableChatWindow"));
  placeChatWindow(position_, initial);
  QWidget* frame = content();
  auto* column = new QVBoxLayout(frame);
  // One pixel on each side keeps the children off the frame's border.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);

  auto* bar = new QWidget(frame);
  bar->setObjectName(QStringLiteral("chatTitleBar"));
  bar->setFixedHeight(38);
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QStringLiteral("#chatTitleBar{border-bottom:1px solid rgba(128,128,128,102);}"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 2, 0);
  titleGroup_ = new QWidget(bar);
  titleGroup_->setObjectName(QStringLiteral("chatTitle"));
  auto* group = new QHBoxLayout(titleGroup_);
  group->setContentsMargins(15, 8, 15, 8);
  group->setSpacing(6);
  auto* icon = new ChatBubbleIcon(titleGroup_);
  auto* title = new QLabel(translate(ctx, QStringLiteral("Chat")), titleGroup_);
  title->setTextFormat(Qt::PlainText);
  group->addWidget(icon);
  group->addWidget(title);
  row->addWidget(titleGroup_);
  row->addStretch(1);
  auto* close = new QToolButton(bar);
  close->setObjectName(QStringLiteral("chatClose"));
  close->setToolTip(translate(ctx, QStringLiteral("Close")));
  close->setText(QString(QChar(0x2715)));
  close->setAutoRaise(true);
  close->setFixedSize(32, 32);
  QObject::connect(close, &QToolButton::clicked, close, [hide = std::move(parts.hideChatWindowOverlay)] {
    if (hide) hide();
  });
  row->addWidget(close);
  column->addWidget(bar);
  // The page takes the height left under the title bar; without a page the stretch holds the bar
  // at the top.
  if (parts.chatPage != nullptr) {
    column->addWidget(parts.chatPage, 1);
  } else {
    column->addStretch(1);
  }

  grip_ = bar;
  bar->installEventFilter(this);
  // Without a focus source nothing is subscribed and the title stays at 0.4 opacity.
  if (focused_ != nullptr) focusSub_ = focused_->listen([this] { refade(); });
  refade();
}

// A new effect is made at each change; setGraphicsEffect() deletes the one it replaces and takes
// ownership of the new one.
void DraggableChatWindow::refade() {
  auto* effect = new QGraphicsOpacityEffect(titleGroup_);
  effect->setOpacity(focused_ != nullptr && focused_->get() ? 1.0 : 0.4);
  titleGroup_->setGraphicsEffect(effect);
}

// The widget is made without a parent, so the caller has to take ownership. The four callbacks
// must stay in the field order of Actions.
QWidget* makeMobileActionsOverlayEntry(WindowContext& ctx, std::function<double()> scale,
                                       std::function<void()> onBack, std::function<void()> onHome,
                                       std::function<void()> onApps, std::function<void()> onHide) {
  return new DraggableMobileActions(draggablePositions(ctx).mobile, std::move(scale),
                                    {std::move(onBack), std::move(onHome), std::move(onApps), std::move(onHide)});
}

}  // namespace ui
