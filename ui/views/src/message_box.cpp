/*
 * Puts message boxes and short notices over a window. The type string of a box, with its options,
 * decides the icon, the buttons and whether there is a submit or cancel action; msgBox passes a
 * builder to the dialog manager, which assembles them in a CustomAlertDialog. Each run of that
 * builder makes a fresh frame with its text and buttons. The closures hold plain pointers to the
 * window context and the manager, so both must outlive the boxes. Notices go straight to the root
 * overlay, and their sink lists the open ones so that a tag, a click or a timer can take them
 * down.
 */
#include "ui/views/message_box.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/message_box.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/dialog_frame.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kMessageBoxViewLog{"ui::views"};

// Draws the type's icon: a circle in the colour with a sign in white.
class MsgBoxIconView final : public QWidget {
 public:
  MsgBoxIconView(MsgBoxIcon icon, QColor colour, QWidget* parent) : QWidget(parent), icon_(icon), colour_(colour) {
    setObjectName(QStringLiteral("msgboxIcon"));
    setFixedSize(50, 50);
  }
  MsgBoxIcon icon() const { return icon_; }
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 2 leaves a 46 by 46 square from (2, 2) to (48, 48) with its centre at (25, 25),
    // so the smoothed edge is not cut off by the widget.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    // The outline runs clockwise from the top centre: a straight slope to (48, 11.2), a curve
    // pulled towards (48, 38.8) that ends at the bottom tip (25, 48), then the same mirrored on
    // the left.
    if (icon_ == MsgBoxIcon::shield) {
      QPainterPath path;
      path.moveTo(r.center().x(), r.top());
      path.lineTo(r.right(), r.top() + r.height() * 0.2);
      path.quadTo(r.right(), r.bottom() - r.height() * 0.2, r.center().x(), r.bottom());
      path.quadTo(r.left(), r.bottom() - r.height() * 0.2, r.left(), r.top() + r.height() * 0.2);
      path.closeSubpath();
      p.drawPath(path);
    } else {
      p.drawEllipse(r);
    }
    QPen pen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    // The signs are laid out in units of a quarter of the width, 46 / 4 = 11.5, around the centre.
    // The cross, for example, runs from (13.5, 13.5) to (36.5, 36.5).
    const double s = r.width() / 4;
    switch (icon_) {
      case MsgBoxIcon::cancel:
        p.drawLine(c + QPointF(-s, -s), c + QPointF(s, s));
        p.drawLine(c + QPointF(-s, s), c + QPointF(s, -s));
        break;
      case MsgBoxIcon::check:
        p.drawPolyline(QPolygonF({c + QPointF(-s, 0), c + QPointF(-s / 3, s * 0.7), c + QPointF(s, -s * 0.6)}));
        break;
      case MsgBoxIcon::hourglass:
        // The corners are given as top left, top right, bottom left, bottom right, so the sides
        // cross in the middle. Going round the square in order would draw a plain box instead.
        p.drawPolygon(QPolygonF({c + QPointF(-s, -s), c + QPointF(s, -s), c + QPointF(-s, s), c + QPointF(s, s)}));
        break;
      case MsgBoxIcon::info:
        p.drawLine(c + QPointF(0, -s * 0.1), c + QPointF(0, s));
        // A single point becomes a round dot as wide as the pen, 4 pixels, because the pen has
        // round caps.
        p.drawPoint(c + QPointF(0, -s * 0.7));
        break;
      case MsgBoxIcon::shield:
        p.drawLine(c + QPointF(0, -s * 0.6), c + QPointF(0, s * 0.2));
        p.drawPoint(c + QPointF(0, s * 0.7));
        break;
      case MsgBoxIcon::none:
        break;
    }
  }

 private:
  MsgBoxIcon icon_;
  QColor colour_;
};

// A text notice; a click runs `onClick` (when the notice closes on a click).
class NoticeLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (onClick) onClick();
    // Accepted with or without a handler, so the release does not travel on to the parent widget.
    e->accept();
  }
};

// The box of a loading notice.
class NoticeBox final : public QFrame {
 public:
  using QFrame::QFrame;
  std::function<void()> onClick;

 protected:
  // The text and the spinner inside the box do not take mouse releases themselves, so a click on
  // either of them travels up to here and closes the notice too.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (onClick) onClick();
    e->accept();
  }
};

// A turning arc, moved on by the window's timers while it lives.
class NoticeSpinner final : public QWidget {
 public:
  static constexpr int kStepMs = 80;
  // Twelve steps of 30 degrees make a full turn, so at 80 ms a step one turn takes 960 ms.
  static constexpr int kStepDegrees = 30;
  NoticeSpinner(Timers& timers, QColor colour, QWidget* parent) : QWidget(parent), timers_(timers), colour_(colour) {
    setObjectName(QStringLiteral("loadingIndicator"));
    setFixedSize(28, 28);
    // The callback holds `this`, so the timer must not outlive the widget; the destructor cancels
    // it. `timers_` is only a reference and has to be valid until then.
    timer_ = timers_.periodic(kStepMs, [this] {
      angle_ = (angle_ + kStepDegrees) % 360;
      // The angle is mirrored in a property, which lets code that does not know this class read
      // how far the arc has turned.
      setProperty("angle", angle_);
      update();
    });
    setProperty("angle", angle_);
  }
  ~NoticeSpinner() override { timers_.cancel(timer_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    QColor track = colour_;
    track.setAlphaF(colour_.alphaF() * 0.25);
    p.setPen(QPen(track, 3));
    p.drawEllipse(r);
    p.setPen(QPen(colour_, 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, anticlockwise from three o'clock.
    p.drawArc(r, (90 - angle_) * 16, -100 * 16);
  }

 private:
  Timers& timers_;
  QColor colour_;
  TimerId timer_ = 0;
  int angle_ = 0;
};

// The text of a box: word-wrapped and selectable. Selecting needs the
// label's text document, which lays the whole text out again for every size
// query; a plain text measures far more cheaply without one. So a plain text
// takes its selection on first use (a press, the focus, the context menu),
// with the cursor and (see `showText`) the focus policy of a selectable label
// before; a text with links is selectable at once (its links need the
// document). Taking the selection keeps the kept size answers, so the box
// does not move under the first press (a height for a given width is the
// same with and without the document; the preferred width differs).
constexpr Qt::TextInteractionFlags kDialogTextSelection =
    Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse;

// Two states: a plain text starts without a document and changes once, through makeSelectable,
// while a text with links is in the second state from showText on. There is no way back to the
// first state.
class DialogTextLabel final : public KeptSizeLabel {
 public:
  explicit DialogTextLabel(QWidget* parent) : KeptSizeLabel(parent) {}

  // Shows `text` in `format`. A label that may take the focus builds the
  // document for any text when the text is set and when it is polished, so
  // a plain text gets the focus policy of a selectable label (Tab stops on
  // it) only after both.
  void showText(const QString& text, Qt::TextFormat format) {
    setTextFormat(format);
    setText(text);
    if (format != Qt::PlainText) {
      makeSelectable();
      return;
    }
    setCursor(Qt::IBeamCursor);
    // Before polishing this is left to `event`, which sets the policy once the polish is done. A
    // label that is already polished gets no such event for the new text, so it is set here.
    if (testAttribute(Qt::WA_WState_Polished)) setFocusPolicy(Qt::StrongFocus);
  }

  // Makes the text selectable now; the first use calls it.
  void makeSelectable() {
    // Called on every press, focus and context menu, so it does nothing once the flags are in
    // place.
    if (textInteractionFlags() != kDialogTextSelection) setTextInteractionFlags(kDialogTextSelection);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // This has to come before the base handler: the press that first needs the selection must
    // already find a selectable label, or it would be lost and the user would have to press again.
    makeSelectable();
    QLabel::mousePressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    makeSelectable();
    QLabel::focusInEvent(event);
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    makeSelectable();
    QLabel::contextMenuEvent(event);
  }
  bool event(QEvent* event) override {
    // The base class polishes first and the policy follows, because a label that can take the
    // focus while it is polished would build the document. A policy that is already set, as with a
    // text that has links, is left alone.
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::Polish && focusPolicy() == Qt::NoFocus) setFocusPolicy(Qt::StrongFocus);
    return handled;
  }
};

QWidget* plainLabel(const QString& text, double points, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Titles may carry text from outside the program; as plain text, a title such as "<i>T</i>" is
  // shown with its brackets and not in italics.
  label->setTextFormat(Qt::PlainText);
  QFont f = label->font();
  f.setPointSizeF(points);
  label->setFont(f);
  return label;
}

}  // namespace

// Returns null when the type has no icon, so callers must check the result. The colour comes from
// the same type string as the sign.
QWidget* msgboxIconView(const QString& type, QWidget* parent) {
  const MsgBoxIcon icon = msgboxIcon(type);
  if (icon == MsgBoxIcon::none) return nullptr;
  return new MsgBoxIconView(icon, QColor::fromRgba(msgboxColor(type)), parent);
}

// Makes the text of a box, choosing by its content: without a link the pieces are joined again and
// shown as plain text, and with at least one link the whole text becomes rich text with anchors.
// The context must outlive the label, as the link handler keeps a pointer to it.
QWidget* createDialogContent(WindowContext& ctx, const QString& text, QWidget* parent) {
  auto* label = new DialogTextLabel(parent);
  label->setObjectName(QStringLiteral("dialogText"));
  label->setWordWrap(true);
  QFont f = label->font();
  f.setPointSizeF(15);
  label->setFont(f);
  const std::vector<TextPiece> pieces = splitLinks(text);
  const bool hasLink = std::any_of(pieces.begin(), pieces.end(), [](const TextPiece& p) { return p.link; });
  if (!hasLink) {
    QString shown;
    for (const TextPiece& p : pieces) shown += p.text;
    label->showText(shown, Qt::PlainText);
  } else {
    // Built here from escaped plain stretches and our own anchors only.
    label->setOpenExternalLinks(false);
    label->showText(linkedRichText(pieces), Qt::RichText);
    WindowContext* c = &ctx;
    // The label is also the context object of the connection, so the handler goes away with it.
    QObject::connect(label, &QLabel::linkActivated, label,
                     [c](const QString& link) { openWebLink(urlLauncher(*c), linkTarget(link)); });
  }
  return label;
}

QWidget* msgboxContent(WindowContext& ctx, const QString& type, const QString& title, const QString& text,
                       QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("msgboxContent"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 12);
  row->setSpacing(0);
  // Without an icon the gap of 16 is left out as well, and the title and text start at the left
  // edge.
  if (QWidget* icon = msgboxIconView(type, box)) {
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(16);
  }
  auto* column = new QVBoxLayout();
  column->setSpacing(0);
  QWidget* titleLabel = plainLabel(translate(ctx, title), 21, box);
  titleLabel->setObjectName(QStringLiteral("msgboxTitle"));
  column->addWidget(titleLabel);
  column->addSpacing(10);
  // The title goes through `translate` and the body through `translateText`; links are searched
  // for afterwards, in the translated text.
  column->addWidget(createDialogContent(ctx, translateText(ctx, text), box));
  row->addLayout(column, 1);
  return box;
}

// Makes a button whose text shows the seconds left. The same `onPressed` serves a click and, with
// `submitOnTimeout`, the end of the count, so it is copied into the button before the rest is
// moved into the count-down.
QPushButton* countDownButton(WindowContext& ctx, const QString& label, std::function<void()> onPressed, int seconds,
                             bool submitOnTimeout, QWidget* parent) {
  QPushButton* button = dialogButton(ctx, label, onPressed, {.isOutline = true}, parent);
  button->setObjectName(QStringLiteral("countDownButton"));
  const QString translated = translate(ctx, label);
  // The count-down lives and dies with its button.
  struct CountDownHolder final : QObject {
    CountDownHolder(QObject* owner, Timers& timers, int s, bool submit, std::function<void()> fn)
        : QObject(owner), down(timers, s, submit, std::move(fn)) {}
    CountDown down;
    // Declared after `down` so that it is destroyed first: the listener is gone before the value
    // it listens to.
    Subscription sub;
  };
  auto* holder = new CountDownHolder(button, ctx.timers(), seconds, submitOnTimeout, std::move(onPressed));
  // The holder is a child of the button and goes while the button is being destroyed. The guard is
  // empty by then, so a late redraw does not touch a half-destroyed button.
  QPointer<QPushButton> guard(button);
  auto redraw = [guard, holder, translated] {
    if (guard) guard->setText(CountDown::label(translated, holder->down.secondsLeft()()));
  };
  holder->sub = holder->down.secondsLeft().listen(redraw);
  // Draws the starting number at once; listening alone would leave the bare label until the first
  // change. With 5 seconds the button opens as "Reconnect (5s)".
  redraw();
  holder->down.start();
  return button;
}

// Shows one box for a session and closes all others of this manager first. Types that contain
// "insecure-connection" take a path of their own, which does not read `options`; the rest get
// their buttons from msgBoxButtons.
void msgBox(const bridge::SessionId& sessionId, const QString& type, const QString& title, const QString& text,
            const QString& link, OverlayDialogManager& manager, MsgBoxOptions options) {
  WindowContext& ctx = manager.windowContext();
  OverlayDialogManager* mgr = &manager;
  manager.dismissAll();
  const QString tag = msgBoxTag(sessionId.toText(), type, title, text, link);

  if (type.contains(QLatin1String("insecure-connection"))) {
    WindowContext* c = &ctx;
    // The answer "N" is sent first, and the dialogs and the connection are closed only when that
    // call has come back, whatever its outcome. Closing at once could end the session before the
    // answer is delivered.
    auto disconnect = [c, mgr, sessionId] {
      c->bridge()
          .sessionSetCommon(sessionId, QStringLiteral("continue-insecure-connection"), QStringLiteral("N"))
          .then([c, mgr](bridge::Outcome<void>) {
                  mgr->dismissAll();
                  closeConnection(*c);
                });
    };
    // Nothing here waits for the call: the connection stays open, so the box can go at once.
    auto proceed = [c, mgr, sessionId] {
      static_cast<void>(c->bridge().sessionSetCommon(sessionId, QStringLiteral("continue-insecure-connection"),
                                                      QStringLiteral("Y")));
      mgr->dismissAll();
    };
    static_cast<void>(manager.show<bool>(
        [c, type, title, text, disconnect, proceed](const DialogControl<bool>& d) -> QObject* {
          auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
          CustomAlertDialog::Options o;
          o.content = msgboxContent(*c, type, title, text, frame);
          o.actions = {dialogButton(*c, QStringLiteral("Continue"), proceed, {.isOutline = true}, frame),
                       dialogButton(*c, QStringLiteral("Disconnect"), disconnect, {}, frame)};
          // Submit and cancel both disconnect, so Enter and Escape give the refusing answer. Going
          // on takes a press of the "Continue" button.
          o.onSubmit = disconnect;
          o.onCancel = disconnect;
          frame->build(std::move(o));
          return frame;
        },
        {.tag = tag}));
    return;
  }

  WindowContext* c = &ctx;
  const bool portForwardWindow = ctx.desktopType() == bridge::DesktopType::portForward;
  // The box closes first, then the caller's handler runs if there is one. Without a handler, OK
  // closes the connection, except for types that contain "custom" and in a port forward window. An
  // "error" box in a remote window therefore ends the connection, and a "custom-error" box only
  // disappears.
  auto submit = [c, mgr, type, portForwardWindow, onSubmit = options.onSubmit] {
    mgr->dismissAll();
    if (onSubmit) {
      onSubmit();
    } else if (!type.contains(QLatin1String("custom")) && !portForwardWindow) {
      closeConnection(*c);
    }
  };
  auto cancel = [mgr] { mgr->dismissAll(); };
  const std::vector<MsgBoxButton> buttons =
      msgBoxButtons({type, title, link, static_cast<bool>(options.reconnect), options.reconnectTimeout});
  // These two decide the keys as well as the buttons: Enter and Escape get an action only if the
  // box shows OK or Cancel. A box with only a Close button must be closed by that button.
  const bool hasOk = std::find(buttons.begin(), buttons.end(), MsgBoxButton::ok) != buttons.end();
  const bool hasCancel = std::find(buttons.begin(), buttons.end(), MsgBoxButton::cancel) != buttons.end();
  static_cast<void>(manager.show<bool>(
      [c, mgr, sessionId, type, title, text, link, buttons, hasOk, hasCancel, submit, cancel,
       options](const DialogControl<bool>& d) -> QObject* {
        auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
        std::vector<QWidget*> actions;
        for (MsgBoxButton b : buttons) {
          switch (b) {
            case MsgBoxButton::ok:
              // Only an OK button with a `submitTimeout` counts down, and it submits by itself at
              // the end.
              actions.push_back(options.submitTimeout
                                    ? static_cast<QWidget*>(
                                          countDownButton(*c, QStringLiteral("OK"), submit, *options.submitTimeout, true, frame))
                                    : dialogButton(*c, QStringLiteral("OK"), submit, {}, frame));
              break;
            case MsgBoxButton::cancel:
              actions.push_back(dialogButton(*c, QStringLiteral("Cancel"), cancel, {.isOutline = true}, frame));
              break;
            case MsgBoxButton::close:
              actions.push_back(dialogButton(*c, QStringLiteral("Close"), cancel, {}, frame));
              break;
            case MsgBoxButton::reconnect: {
              // The press handler needs the button, which does not exist until countDownButton
              // returns. The shared holder is captured empty and filled afterwards; its QPointer
              // turns null if the button is destroyed.
              auto holder = std::make_shared<QPointer<QPushButton>>();
              // This case uses `options.reconnect` and `options.reconnectTimeout` without a check,
              // so both must be set whenever msgBoxButtons lists this button.
              auto reconnect = options.reconnect;
              QPushButton* button = countDownButton(
                  *c, QStringLiteral("Reconnect"),
                  [holder, reconnect, mgr, sessionId] {
                    // Disabled before the call so that a second click cannot start another
                    // attempt. The handler does not dismiss the box itself; it gets the manager
                    // and may do so.
                    if (*holder) (*holder)->setEnabled(false);
                    reconnect(*mgr, sessionId, false);
                  },
                  *options.reconnectTimeout, false, frame);
              button->setObjectName(QStringLiteral("reconnectButton"));
              *holder = button;
              actions.push_back(button);
              break;
            }
            case MsgBoxButton::jumpLink:
              actions.push_back(dialogButton(
                  *c, QStringLiteral("JumpLink"),
                  [c, link] {
                    if (link.startsWith(QLatin1String("http"))) openWebLink(urlLauncher(*c), link);
                  },
                  {}, frame));
              break;
          }
        }
        CustomAlertDialog::Options o;
        o.content = msgboxContent(*c, type, title, text, frame);
        o.actions = std::move(actions);
        if (hasOk) o.onSubmit = submit;
        if (hasCancel) o.onCancel = cancel;
        frame->build(std::move(o));
        return frame;
      },
      {.tag = tag}));
}

void msgBoxCommon(OverlayDialogManager& manager, const QString& title, QWidget* content,
                  std::vector<QWidget*> buttons) {
  WindowContext* c = &manager.windowContext();
  // The content and buttons are the caller's: built once, kept across
  // rebuilds by the frame that holds them.
  QPointer<QWidget> body(content);
  // Guarded pointers, since the builder can run after the caller's widgets have been destroyed. A
  // button that is gone is skipped, and a body that is gone gives null content.
  std::vector<QPointer<QWidget>> actions(buttons.begin(), buttons.end());
  static_cast<void>(manager.show<bool>([c, title, body, actions](const DialogControl<bool>& d) -> QObject* {
    auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    CustomAlertDialog::Options o;
    o.title = dialogTitle(*c, title, frame);
    o.content = body.data();
    for (const auto& a : actions) {
      if (a) o.actions.push_back(a.data());
    }
    // Copied out because `d` is only a reference passed to the builder, while the handler runs
    // later. Cancelling completes the dialog without a value.
    auto close = d.close;
    o.onCancel = [close] { close(std::nullopt); };
    frame->build(std::move(o));
    return frame;
  }));
}

// The record of one open notice. `timer` stays 0 when the notice has no time limit.
struct OverlayToastSink::Shown {
  std::shared_ptr<OverlayEntry> entry;
  QString tag;
  TimerId timer = 0;
};

// Shows a notice in the root overlay, or drops it if there is no context or no overlay. A tag
// names a slot: a new notice with the same tag replaces the old one. Notices with an empty tag do
// not replace each other and can be open together.
void OverlayToastSink::showNotice(const QString& text, const ToastOptions& options) {
  if (ctx_ == nullptr) return;
  Overlay* overlay = OverlayDirectory::of(*ctx_).root();
  if (overlay == nullptr) {
    ZLOG_DEBUG(kMessageBoxViewLog, "toast dropped: no overlay");
    return;
  }
  if (!options.tag.isEmpty()) dismissNotice(options.tag);
  // The colours are picked once, when the notice is shown, and copied into the builder; a later
  // change of theme does not reach an open notice.
  const ColorThemeExtension colours = currentThemeMode(*ctx_) == ThemeMode::dark ? ColorThemeExtension::dark()
                                                                                  : ColorThemeExtension::light();
  auto shown = std::make_shared<Shown>();
  shown->tag = options.tag;
  // The closure below ends up inside the content of the notice. A strong pointer there could keep
  // the record and its entry alive through each other, and the weak one also makes a second call
  // do nothing.
  std::weak_ptr<Shown> weak = shown;
  LayerSpec spec;
  spec.modal = false;
  spec.alignX = options.alignX;
  spec.alignY = options.alignY;
  // When a click does not close the notice, mouse events pass through it to the window beneath.
  spec.contentClickable = options.closeOnClick;
  // Shared by the click and the timer. Whichever comes first removes the entry, cancels the timer
  // and drops the record, so the other finds nothing left to do.
  auto remove = [this, weak] {
    auto s = weak.lock();
    if (!s) return;
    if (s->entry) s->entry->remove();
    ctx_->timers().cancel(s->timer);
    std::erase(shown_, s);
  };
  Timers* timers = &ctx_->timers();
  spec.builder = [text, options, colours, remove, timers](QObject* parent) -> QObject* {
    const QColor bg = options.error ? QColor(0xE0, 0x4F, 0x5F) : colours.toastBackground;
    const QColor fg = options.error ? QColor(Qt::white) : colours.toastForeground;
    QFont f = qobject_cast<QWidget*>(parent) ? qobject_cast<QWidget*>(parent)->font() : QFont();
    f.setPointSizeF(18);
    f.setWeight(QFont::Light);
    if (options.loading) {
      // A turning spinner, with the text beside it when there is one.
      auto* box = new NoticeBox(qobject_cast<QWidget*>(parent));
      box->setObjectName(QStringLiteral("loadingToast"));
      box->setMinimumHeight(40);  // the corner radius of 20 needs it
      box->setStyleSheet(QStringLiteral("QFrame#loadingToast{background:%1;border-radius:20px;}")
                             .arg(bg.name(QColor::HexArgb)));
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(20, 5, 20, 5);
      row->setSpacing(10);
      row->addWidget(new NoticeSpinner(*timers, fg, box), 0, Qt::AlignVCenter);
      if (!text.isEmpty()) {
        auto* label = new QLabel(text, box);
        label->setObjectName(QStringLiteral("loadingToastText"));
        label->setTextFormat(Qt::PlainText);
        label->setFont(f);
        label->setStyleSheet(QStringLiteral("QLabel{color:%1;background:transparent;}").arg(fg.name(QColor::HexArgb)));
        row->addWidget(label, 0, Qt::AlignVCenter);
      }
      if (options.closeOnClick) box->onClick = remove;
      return box;
    }
    auto* box = new NoticeLabel(qobject_cast<QWidget*>(parent));
    box->setObjectName(options.error ? QStringLiteral("errorToast") : QStringLiteral("toast"));
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setAlignment(Qt::AlignCenter);
    box->setFont(f);
    box->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:20px;padding:5px 20px;}")
                           .arg(bg.name(QColor::HexArgb), fg.name(QColor::HexArgb)));
    if (options.closeOnClick) box->onClick = remove;
    return box;
  };
  shown->entry = overlay->insert(std::move(spec));
  // A loading notice without a positive duration gets no timer and stays until its tag is
  // dismissed or a permitted click closes it. Any other notice gets a timer, even for a duration
  // of 0.
  if (!options.loading || options.durationMs > 0) shown->timer = ctx_->timers().singleShot(options.durationMs, remove);
  shown_.push_back(shown);
}

void OverlayToastSink::dismissNotice(const QString& tag) {
  // Walks over a copy because the loop erases from `shown_`. The copy also keeps each record alive
  // until its entry and timer have been dealt with.
  auto open = shown_;
  for (auto& s : open) {
    if (s->tag != tag) continue;
    if (s->entry) s->entry->remove();
    ctx_->timers().cancel(s->timer);
    std::erase(shown_, s);
  }
}

// Without an alignment the defaults of ToastOptions place the notice; with one, the first number
// is horizontal and the second vertical.
void showToast(WindowContext& ctx, const QString& text, std::optional<std::pair<double, double>> alignment) {
  ToastOptions o;
  if (alignment) {
    o.alignX = alignment->first;
    o.alignY = alignment->second;
  }
  ctx.toasts().showNotice(text, o);
}

}  // namespace ui
