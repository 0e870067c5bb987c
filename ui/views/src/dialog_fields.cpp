/*
 * Provides the text inputs used in dialogs: a captioned line edit with helper and error texts, a
 * password field with an eye button, and code fields that check their text as it changes. The text
 * lives in a DialogTextController, which the edit mirrors in both directions, with syncing_
 * keeping one direction from starting the other. ValidationField works in two steps: a subclass
 * constructor calls build(), after which each change of the trimmed text reaches the subclass's
 * onChanged(). That sets the field's own error or calls the ready callback. An error given from
 * outside is shown in preference to the field's own.
 */
#include "ui/views/dialog_fields.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "ui/core/options.hpp"
#include "ui/core/registry.hpp"
#include "ui/core/window_context.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

// Password and validation fields ask for focus this long after their first show, in addition to
// the attempt DialogTextField makes in its show event.
constexpr int kDialogFieldFocusDelayMs = 50;
// Shared by the 2FA and the email code field; the translated messages name the same length and
// must change with it.
constexpr int kDialogFieldCodeLength = 6;

// The field's small line icons, drawn in `colour`.
QIcon dialogFieldIconDrawn(const QColor& colour, bool lock, bool crossed) {
  // The coordinates below are in this 40 by 40 space, so a change of size means changing them all.
  QPixmap pm(40, 40);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (lock) {
    p.drawRoundedRect(QRectF(9, 18, 22, 16), 3, 3);
    QPainterPath shackle;
    shackle.moveTo(14, 18);
    shackle.lineTo(14, 13);
    // The arc's box is centred at height 13, so it starts at (14, 13), where the line ended, and
    // sweeps over the top to (26, 13). The last line then drops to the body at 18.
    shackle.arcTo(QRectF(14, 6, 12, 14), 180, -180);
    shackle.lineTo(26, 18);
    p.drawPath(shackle);
  } else {
    QPainterPath eye;
    eye.moveTo(5, 20);
    // A quadratic curve reaches halfway to its control point, so the lids peak at heights 12 and
    // 28, leaving room for the pupil, which spans 15 to 25.
    eye.quadTo(20, 4, 35, 20);
    eye.quadTo(20, 36, 5, 20);
    p.drawPath(eye);
    p.drawEllipse(QPointF(20, 20), 5, 5);
    if (crossed) p.drawLine(QPointF(8, 32), QPointF(32, 8));
  }
  return QIcon(pm);
}

// The icons a window's fields have drawn, by colour and kind. Every field
// shows the same pixmap: Qt keeps an index entry for each pixmap an icon was
// ever scaled from and never drops it, so a fresh pixmap per dialog would
// grow that index for as long as the program runs.
struct DialogFieldIconSet {
  // The key is the colour with its alpha, then the lock flag, then the crossed flag.
  std::map<std::tuple<QRgb, bool, bool>, QIcon> drawn;
};
constexpr std::size_t kDialogFieldIconsMax = 16;  // a few themes' colours

// The set is kept in the window's registry and made on first use, so fields of one window share
// their icons.
QIcon dialogFieldIcon(WindowContext& ctx, const QColor& colour, bool lock, bool crossed) {
  const QString tag = QStringLiteral("dialog_field_icons");
  auto* icons = ctx.registry().tryFind<DialogFieldIconSet>(tag);
  if (icons == nullptr) icons = &ctx.registry().putPermanent(tag, std::make_shared<DialogFieldIconSet>());
  const auto key = std::make_tuple(colour.rgba(), lock, crossed);
  if (auto it = icons->drawn.find(key); it != icons->drawn.end()) return it->second;
  // The whole map is emptied rather than one entry: with 16 icons held, a 17th key leaves only
  // itself. Icons already handed out stay valid, because QIcon shares its data and is returned by
  // value.
  if (icons->drawn.size() >= kDialogFieldIconsMax) icons->drawn.clear();
  return icons->drawn.emplace(key, dialogFieldIconDrawn(colour, lock, crossed)).first->second;
}

void dialogFieldTakeFocus(QLineEdit* edit) {
  // Null is expected here: the delayed callers pass a QPointer whose edit may be gone by then.
  if (edit == nullptr || !edit->isVisible()) return;
  edit->setFocus(Qt::OtherFocusReason);
}

// A line edit that paints its leading icon itself where QLineEdit would
// place a button for an action: the same place, size and pixmap, and the
// text kept clear of it, without a widget of its own to build, polish and
// show with every field.
class FieldLineEdit final : public QLineEdit {
 public:
  explicit FieldLineEdit(QWidget* parent) : QLineEdit(parent) {}

  const QIcon& leadingIcon() const { return icon_; }
  void setLeadingIcon(const QIcon& icon) {
    icon_ = icon;
    // Setting or removing the icon moves where the text starts, so the margins are redone before
    // the repaint.
    refreshMargins();
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base class paints frame and text first; the icon goes on top, in the strip the left
    // margin keeps free.
    QLineEdit::paintEvent(event);
    if (icon_.isNull()) return;
    const Side s = side();
    const QRect button(QPoint(s.margin, (height() - s.buttonHeight) / 2), QSize(s.buttonWidth, s.buttonHeight));
    QRect at(QPoint(0, 0), QSize(s.iconSize, s.iconSize));
    at.moveCenter(button.center());
    QPainter p(this);
    // Asking for the pixmap at the device pixel ratio keeps it sharp on scaled screens, and the
    // mode greys it when the edit is disabled.
    p.drawPixmap(at, icon_.pixmap(QSize(s.iconSize, s.iconSize), devicePixelRatio(),
                                  isEnabled() ? QIcon::Normal : QIcon::Disabled, QIcon::Off));
  }

  void changeEvent(QEvent* event) override {
    QLineEdit::changeEvent(event);
    // Icon size and margin come from the style, so a new style can make the old text margin wrong.
    if (event->type() == QEvent::StyleChange) refreshMargins();
  }

 private:
  // The measures QLineEdit gives a side button.
  struct Side {
    int iconSize;
    int margin;
    int buttonWidth;
    int buttonHeight;
  };
  Side side() const {
    const int icon = style()->pixelMetric(QStyle::PM_LineEditIconSize, nullptr, this);
    // With an icon size of 16 and a margin of 4, the button is 22 by 18 and the text starts after
    // 4 + 22 = 26 pixels.
    return {icon, style()->pixelMetric(QStyle::PM_LineEditIconMargin, nullptr, this), icon + 6, icon + 2};
  }
  void refreshMargins() {
    const int left = icon_.isNull() ? 0 : side().margin + side().buttonWidth;
    // Skips the call when nothing changed. Only the left margin is compared, as the others are set
    // to zero here.
    if (textMargins().left() != left) setTextMargins(left, 0, 0, 0);
  }

  QIcon icon_;
};

}  // namespace

// The controller is kept by reference and must outlive the field. Its text is copied into the edit
// before the two are connected, so the first fill does not echo back.
DialogTextField::DialogTextField(DialogTextController& controller, Options options, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("dialogTextField"));
  // Caption, the edit row (a layout, not a widget of its own), then the
  // helper and error texts, each made when it first has something to show:
  // a dialog opens with fewer widgets to build, polish and show.
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(4);
  caption_ = new KeptSizeLabel(options.title, this);
  caption_->setObjectName(QStringLiteral("fieldCaption"));
  caption_->setTextFormat(Qt::PlainText);
  layout_->addWidget(caption_);

  row_ = new QHBoxLayout();
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(2);
  layout_->addLayout(row_);
  auto* edit = new FieldLineEdit(this);
  edit_ = edit;
  edit_->setObjectName(QStringLiteral("fieldEdit"));
  edit_->setMinimumHeight(36);
  if (!options.prefixIcon.isNull()) edit->setLeadingIcon(options.prefixIcon);
  if (options.hintText) edit_->setPlaceholderText(*options.hintText);
  if (options.maxLength) edit_->setMaxLength(*options.maxLength);
  if (options.inputFilter != nullptr) {
    // The edit becomes the validator's owner, so callers can pass a fresh object and need not
    // delete it.
    options.inputFilter->setParent(edit_);
    edit_->setValidator(options.inputFilter);
  }
  // Must come before setObscureText() below, which adds or removes bits in the hints it finds on
  // the edit.
  edit_->setInputMethodHints(options.inputHints);
  row_->addWidget(edit_, 1);
  if (options.suffixButton != nullptr) addSuffixButton(options.suffixButton);

  if (options.helperText) {
    QLabel* helper = helperLabel();
    helper->setText(*options.helperText);
    helper->setVisible(true);
  }
  setErrorText(options.errorText);
  setObscureText(options.obscureText);

  syncFromController();
  // Typed text reaches the controller after the input filter has had it.
  QObject::connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (syncing_) return;
    // Marks the change as coming from the edit, so the listener below does not copy it back while
    // the controller notifies.
    syncing_ = true;
    controller_.setText(text);
    syncing_ = false;
  });
  listener_ = controller_.changed().listen([this] {
    if (!syncing_) syncFromController();
  });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

DialogTextField::~DialogTextField() = default;

// The cast holds because the constructor always makes edit_ a FieldLineEdit; a different edit
// class would break both icon methods.
QIcon DialogTextField::prefixIcon() const { return static_cast<FieldLineEdit*>(edit_)->leadingIcon(); }

void DialogTextField::setPrefixIcon(const QIcon& icon) { static_cast<FieldLineEdit*>(edit_)->setLeadingIcon(icon); }

void DialogTextField::addSuffixButton(QToolButton* button) {
  // setParent() hides a widget, so it is called only when the parent really changes.
  if (button->parentWidget() != this) button->setParent(this);
  row_->addWidget(button);
}

// Makes the label on first use. Index 2 in the layout follows the caption at 0 and the edit row at
// 1, so an error label made earlier moves down and stays last.
QLabel* DialogTextField::helperLabel() {
  if (helper_ != nullptr) return helper_;
  helper_ = new KeptSizeLabel(this);
  helper_->setObjectName(QStringLiteral("fieldHelper"));
  helper_->setTextFormat(Qt::PlainText);
  helper_->setWordWrap(true);
  // A long wrapped text is cut off at eight lines so that it cannot stretch the dialog.
  helper_->setMaximumHeight(helper_->fontMetrics().lineSpacing() * 8);
  helper_->setVisible(false);
  // Below the edit row, above the error text.
  layout_->insertWidget(2, helper_);
  return helper_;
}

// Also made on first use and then kept. It is appended, which puts it below the helper text
// whichever comes first.
QLabel* DialogTextField::errorLabel() {
  if (error_ != nullptr) return error_;
  error_ = new KeptSizeLabel(this);
  error_->setObjectName(QStringLiteral("fieldError"));
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  error_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont small = error_->font();
  small.setPointSize(12);
  error_->setFont(small);
  error_->setVisible(false);
  keepThemeErrorRed(error_);
  layout_->addWidget(error_);
  return error_;
}

void DialogTextField::syncFromController() {
  // QLineEdit::setText() moves the cursor to the end and clears the selection, so equal text is
  // left alone.
  if (edit_->text() == controller_.text()) return;
  syncing_ = true;
  edit_->setText(controller_.text());
  syncing_ = false;
}

void DialogTextField::setErrorText(const std::optional<QString>& text) {
  // Clearing an error that was never shown must not build the label. Once it exists, nullopt
  // empties and hides it.
  if (!text && error_ == nullptr) return;
  QLabel* error = errorLabel();
  error->setText(text.value_or(QString()));
  error->setVisible(text.has_value());
}

void DialogTextField::setObscureText(bool on) {
  edit_->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
  Qt::InputMethodHints hints = edit_->inputMethodHints();
  const Qt::InputMethodHints secret = Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
  // Only the three bits in secret are touched, so others, such as ImhDigitsOnly, survive switching
  // either way.
  edit_->setInputMethodHints(on ? hints | secret : hints & ~secret);
}

// Runs on each show. Focus is taken only if no widget in this window has it, so of several fields
// the first one to get it keeps it.
void DialogTextField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Auto-focus: the first field of a dialog without a focused child.
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || !window()->isAncestorOf(focused)) dialogFieldTakeFocus(edit_);
}

PasswordField::PasswordField(WindowContext& ctx, DialogTextController& controller, Options options, QWidget* parent)
    : DialogTextField(controller,
                      {.title = translate(ctx, options.title.value_or(QStringLiteral("Password"))),
                       .errorText = options.errorText,
                       .obscureText = true},
                      parent),
      ctx_(ctx),
      autoFocus_(options.autoFocus) {
  setObjectName(QStringLiteral("passwordField"));
  const QString hint = translate(ctx, options.hintText.value_or(QStringLiteral("Enter your password")));
  if (!hint.isEmpty()) edit()->setPlaceholderText(hint);
  setPrefixIcon(dialogFieldIcon(ctx, palette().color(QPalette::WindowText), true, false));
  eye_ = new QToolButton(this);
  eye_->setObjectName(QStringLiteral("passwordEye"));
  eye_->setAutoRaise(true);
  // Clicking the eye must not take focus away from the edit, or typing would be interrupted.
  eye_->setFocusPolicy(Qt::NoFocus);
  addSuffixButton(eye_);
  QObject::connect(eye_, &QToolButton::clicked, this, [this] { toggle(); });
  // Starting from shown and toggling once lets a single path set echo mode, icon and property for
  // the hidden state.
  visible_ = true;
  toggle();  // hidden at first
}

PasswordField::~PasswordField() {
  // The pending callback captures this, so it must be cancelled before the object goes away.
  ctx_.timers().cancel(focusTimer_);
  edit()->clearFocus();
}

void PasswordField::toggle() {
  visible_ = !visible_;
  setObscureText(!visible_);
  // Open eye while the password shows, crossed-out while hidden.
  eye_->setIcon(dialogFieldIcon(ctx_, palette().color(QPalette::Highlight), false, !visible_));
  eye_->setProperty("passwordShown", visible_);
}

void PasswordField::showEvent(QShowEvent* event) {
  DialogTextField::showEvent(event);
  // Later shows still run the base class's focus check, but the delayed request is made just once.
  if (shownOnce_) return;
  shownOnce_ = true;
  if (!autoFocus_) return;
  QPointer<QLineEdit> edit = this->edit();
  focusTimer_ = ctx_.timers().singleShot(kDialogFieldFocusDelayMs, [this, edit] {
    // Zero means no timer is pending, so the destructor does not cancel an id that has already
    // fired.
    focusTimer_ = 0;
    dialogFieldTakeFocus(edit);
  });
}

ValidationField::ValidationField(WindowContext& ctx, DialogTextController& controller, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(controller) {}

ValidationField::~ValidationField() {
  ctx_.timers().cancel(focusTimer_);
  if (field_ != nullptr) field_->edit()->clearFocus();
}

// Separate from the constructor so that subclasses can prepare their options first. It must run
// before the field is shown, because showEvent() uses field_ unchecked.
void ValidationField::build(DialogTextField::Options options) {
  field_ = new DialogTextField(controller_, std::move(options), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(field_);
  // Taking the starting text as already seen keeps a prefilled code from counting as a change.
  lastSeen_ = controller_.text().trimmed();
  listener_ = controller_.changed().listen([this] {
    const QString trimmed = controller_.text().trimmed();
    // Spaces at either end do not count: going from "123" to "123 " calls nothing.
    if (trimmed == lastSeen_) return;
    onChanged();
    lastSeen_ = trimmed;
  });
  refreshError();
}

void ValidationField::setDialogError(const std::optional<QString>& text) {
  dialogError_ = text;
  refreshError();
}

// The text is remembered even while an outside error hides it, and appears once that error is
// cleared.
void ValidationField::setErrorCell(std::optional<QString> text) {
  errorCell_ = std::move(text);
  refreshError();
}

void ValidationField::refreshError() {
  // The outside error wins over the field's own. The null check lets both setters be called before
  // build().
  if (field_ != nullptr) field_->setErrorText(dialogError_ ? dialogError_ : errorCell_);
}

void ValidationField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  QPointer<QLineEdit> edit = field_->edit();
  focusTimer_ = ctx_.timers().singleShot(kDialogFieldFocusDelayMs, [this, edit] {
    focusTimer_ = 0;
    dialogFieldTakeFocus(edit);
  });
}

// Removes what is not a digit instead of refusing the input, so pasting "12a4" with the cursor at
// 3 gives "124" with the cursor at 2, after the same digits as before.
QValidator::State DigitsOnlyValidator::validate(QString& input, int& pos) const {
  QString digits;
  digits.reserve(input.size());
  int newPos = 0;
  for (int i = 0; i < input.size(); ++i) {
    const QChar c = input.at(i);
    // Compares with ASCII digits only; QChar::isDigit() would also let digits of other scripts
    // through.
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      digits.append(c);
      if (i < pos) ++newPos;
    }
  }
  input = digits;
  pos = newPos;
  // Empty or short text is acceptable here too; the length is checked by the field that uses the
  // validator.
  return Acceptable;
}

// Only readyCallback is moved out of options, so title and errorText are still whole when the body
// reads them.
Dialog2FaField::Dialog2FaField(WindowContext& ctx, DialogTextController& controller, std::function<void()> onChanged,
                               Options options, QWidget* parent)
    : ValidationField(ctx, controller, parent),
      changed_(std::move(onChanged)),
      ready_(std::move(options.readyCallback)),
      lengthMessage_(translate(ctx, QStringLiteral("2FA code must be 6 digits."))) {
  setObjectName(QStringLiteral("dialog2FaField"));
  DialogTextField::Options o;
  o.title = options.title ? *options.title : translate(ctx, QStringLiteral("2FA code"));
  o.inputHints = Qt::ImhDigitsOnly;
  o.inputFilter = new DigitsOnlyValidator;
  build(std::move(o));
  setDialogError(options.errorText);
}

// True for empty text as well, which is why isReady() also asks for the exact length.
bool Dialog2FaField::isAllDigits() const {
  for (const QChar c : controller_.text()) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

bool Dialog2FaField::isReady() const { return controller_.text().size() == kDialogFieldCodeLength && isAllDigits(); }

// The changed callback runs before any check. After it, "1234567" sets the length message, "123"
// clears a message left behind, and "123456" calls ready_.
void Dialog2FaField::onChanged() {
  if (changed_) changed_();
  if (controller_.text().size() > kDialogFieldCodeLength) {
    setErrorCell(lengthMessage_);
    return;
  }
  if (isAllDigits()) {
    if (isReady()) {
      if (ready_) ready_();
    } else if (errorCell()) {
      setErrorCell(std::nullopt);
    }
    return;
  }
  // Typed text has been through the digit filter, so other characters get here when code sets the
  // controller's text.
  setErrorCell(lengthMessage_);
}

// Unlike the 2FA field it installs no validator, so letters are accepted and only the length
// decides.
DialogEmailCodeField::DialogEmailCodeField(WindowContext& ctx, DialogTextController& controller,
                                           std::optional<QString> errorText, std::function<void()> onChanged,
                                           std::function<void()> onReady, QWidget* parent)
    : ValidationField(ctx, controller, parent),
      changed_(std::move(onChanged)),
      ready_(std::move(onReady)),
      lengthMessage_(translate(ctx, QStringLiteral("Email verification code must be 6 characters."))) {
  setObjectName(QStringLiteral("dialogEmailCodeField"));
  DialogTextField::Options o;
  o.title = translate(ctx, QStringLiteral("Verification code"));
  o.helperText = translate(ctx, QStringLiteral("verification_tip"));
  o.inputHints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
  build(std::move(o));
  setDialogError(errorText);
}

bool DialogEmailCodeField::isReady() const { return controller_.text().size() == kDialogFieldCodeLength; }

// Same order as the 2FA field: the changed callback first, then too long sets the message, exactly
// six calls ready_, and shorter text clears the message.
void DialogEmailCodeField::onChanged() {
  if (changed_) changed_();
  const auto length = controller_.text().size();
  if (length > kDialogFieldCodeLength) {
    setErrorCell(lengthMessage_);
  } else if (length == kDialogFieldCodeLength) {
    if (ready_) ready_();
  } else if (errorCell()) {
    setErrorCell(std::nullopt);
  }
}

}  // namespace ui
