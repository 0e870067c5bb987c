/*
 * Builds the rows, cards and page scaffolding from which a settings tab is put together. A row
 * places a Qt control beside a translated label, and the control shows state held elsewhere:
 * OptionCheckBox draws what its OptionCheckModel reports and sends clicks to it, while Radio hands
 * the choice to its owner and waits to be redrawn. Colours are computed from the row's palette, so
 * the button rows rebuild their style sheets on a palette change and dimmed labels have a filter
 * object that copies the new palette. The helper objects for dimming and hover tips are children
 * of the widget they serve and go with it.
 */
#include "ui/views/desktop_setting_page/setting_controls.hpp"

#include <QCheckBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>
#include <QVBoxLayout>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/formatting.hpp"
#include "ui/views/password_dialog.hpp"

namespace ui::settings {
namespace {

QLabel* settingControlLabel(WindowContext& ctx, const QString& key, QWidget* parent) {
  auto* label = new QLabel(translate(ctx, key), parent);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(QStringLiteral("settingLabel"));
  return label;
}

QHBoxLayout* settingControlRow(QWidget* row, int indent) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(indent, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// A press dragged off the row and released outside it counts as cancelled, because the position
// must still lie in the widget's own rectangle.
bool settingControlPrimaryRelease(const QMouseEvent* event, const QWidget* w) {
  return event->button() == Qt::LeftButton && w->rect().contains(event->position().toPoint());
}

QString settingCssColour(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// `base` moved towards `ink` by `share` (0..1), opaque.
QColor settingMix(const QColor& base, const QColor& ink, double share) {
  // The added 0.5 turns truncation into rounding, which works because a share of 0..1 keeps the
  // sum from going negative. Card 255, ink 0 and share 0.08 give 255 - 20.4 + 0.5 = 235.1, so 235.
  const auto mix = [share](int a, int b) { return static_cast<int>(a + (b - a) * share + 0.5); };
  return QColor(mix(base.red(), ink.red()), mix(base.green(), ink.green()), mix(base.blue(), ink.blue()));
}

// Scales the alpha the colour already has instead of replacing it.
QColor settingAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
  return c;
}

}  // namespace

// The style sheet holds finished colour numbers, so it is right only for the palette passed in and
// has to be built again when that changes. On a white card with black ink the fill is 235 at rest,
// 219 under the pointer and 204 while pressed. The Active group is read so that a disabled row
// yields the same colours as a live one.
QString settingButtonStyle(const QPalette& row) {
  // The buttons stand on a card (the base colour), which is also the
  // themes' own button colour: they take a shade of their own, and a
  // disabled one shows only its outline and faded text.
  const QColor card = row.color(QPalette::Active, QPalette::Base);
  const QColor ink = row.color(QPalette::Active, QPalette::WindowText);
  // The ink's own alpha is dropped here; otherwise settingAlpha would multiply it in and a
  // translucent text colour would make the outlines fainter than their stated share.
  const QColor opaqueInk(ink.red(), ink.green(), ink.blue());
  return QStringLiteral(
             "QPushButton { padding: 4px 15px; border-radius: 8px; background: %1; color: %2; "
             "border: 1px solid %3; }"
             "QPushButton:hover { background: %4; }"
             "QPushButton:pressed { background: %5; }"
             "QPushButton:disabled { background: transparent; color: %6; border: 1px solid %7; }")
      .arg(settingCssColour(settingMix(card, opaqueInk, 0.08)), settingCssColour(ink),
           settingCssColour(settingAlpha(opaqueInk, 0.25)), settingCssColour(settingMix(card, opaqueInk, 0.14)),
           settingCssColour(settingMix(card, opaqueInk, 0.20)), settingCssColour(settingAlpha(opaqueInk, 0.38)),
           settingCssColour(settingAlpha(opaqueInk, 0.15)));
}

namespace {

}  // namespace

SettingSurface::SettingSurface(QWidget* parent) : QWidget(parent) {}

void SettingSurface::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  p.setBrush(palette().color(QPalette::Base));
  // A 1 px pen is centred on its path, so the half-pixel inset keeps the outline inside the widget
  // and on whole pixels.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

std::optional<QColor> settingsDisabledTextColor(const QWidget* w, bool enabled) {
  return disabledTextColor(w->palette().color(QPalette::Active, QPalette::WindowText), enabled);
}

namespace {

// Keeps a dimmed label's palette at its row's, with the disabled text at
// the rule's colour. Under the theme's style sheet a palette does not pass
// from a view to its children by itself, so the label takes its row's
// whenever that changes (a change of theme).
class SettingLabelDimmer final : public QObject {
 public:
  // The label is the parent, so the dimmer lives exactly as long as the label needs it. The row
  // must be known before the first apply(), which takes its palette.
  explicit SettingLabelDimmer(QLabel* label) : QObject(label), label_(label) {
    setObjectName(QStringLiteral("settingLabelDimmer"));
    label->installEventFilter(this);
    watchParent();
    apply();
  }

  // Returns false throughout, so the label and the row still handle their own events. The palette
  // set by apply() raises a change on the label, not on the row, so it does not come back here as
  // another apply().
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::ParentChange) {
      watchParent();
      apply();
    } else if (watched == row_ && event->type() == QEvent::PaletteChange) {
      apply();
    }
    return false;
  }

 private:
  // The filter moves with the label: without the removal, a former row's palette changes would
  // still reach this object.
  void watchParent() {
    QWidget* parent = label_->parentWidget();
    if (parent == row_) return;
    if (row_ != nullptr) row_->removeEventFilter(this);
    row_ = parent;
    if (row_ != nullptr) row_->installEventFilter(this);
  }

  // Takes over the row's whole palette and replaces a single entry, the disabled text. The colour
  // is derived from the Active text, so applying it repeatedly does not fade it further. A label
  // without a parent starts from its own palette.
  void apply() {
    QPalette p = row_ != nullptr ? row_->palette() : label_->palette();
    const auto colour = disabledTextColor(p.color(QPalette::Active, QPalette::WindowText), false);
    if (colour) p.setColor(QPalette::Disabled, QPalette::WindowText, *colour);
    label_->setPalette(p);
  }

  QLabel* label_;
  // Guarded, because the row is not owned here and may be destroyed before the label's filter is
  // moved.
  QPointer<QWidget> row_;
};

}  // namespace

void paintSettingsLabel(QLabel* label, bool enabled) {
  label->setProperty("dimmed", !enabled);
  // A disabled label draws in the disabled group; the dimmer keeps that at
  // the window text at 60 %.
  label->setEnabled(enabled);
  auto* dimmer = label->findChild<SettingLabelDimmer*>(QString(), Qt::FindDirectChildrenOnly);
  // The dimmer stays when the label is enabled again; it changes just the Disabled text colour,
  // which an enabled label does not draw with.
  if (!enabled && dimmer == nullptr) new SettingLabelDimmer(label);
}

// Two model flags are kept apart: interactive() decides whether the box and the row react,
// enabled() whether the label is dimmed. An option fixed by the build is therefore inert yet drawn
// at full strength.
OptionCheckBox::OptionCheckBox(WindowContext& ctx, const QString& label, const QString& optionKey, bool enabled,
                               OptionCheckParams params, QWidget* parent)
    : QWidget(parent), model_(std::make_shared<OptionCheckModel>(ctx, optionKey, enabled, std::move(params))) {
  // The option key doubles as the object name, by which a row can be looked up in its tab.
  setObjectName(optionKey);
  auto* row = settingControlRow(this, 10);
  box_ = new QCheckBox(this);
  box_->setObjectName(QStringLiteral("optionCheck"));
  box_->setChecked(model_->shown().get());
  box_->setEnabled(model_->interactive());
  row->addWidget(box_);
  row->addSpacing(4);
  label_ = settingControlLabel(ctx, label, this);
  row->addWidget(label_, 1);
  paintSettingsLabel(label_, model_->enabled());
  if (model_->interactive()) setCursor(Qt::PointingHandCursor);
  // The box shows the model only: a click asks for the toggle and the box
  // follows the value read back.
  QObject::connect(box_, &QCheckBox::clicked, this, [this](bool checked) {
    // Qt flips the box before it emits clicked, so `checked` is already the wanted value while the
    // box has to be put back to the stored one.
    showValue(model_->shown().get());
    model_->toggle(checked);
  });
  // The listener is registered on the model's own value; a weak pointer keeps it from holding that
  // model alive.
  std::weak_ptr<OptionCheckModel> weak = model_;
  sub_ = model_->shown().listen([this, weak] {
    if (auto m = weak.lock()) showValue(m->shown().get());
  });
}

void OptionCheckBox::showValue(bool value) {
  // Without the blocker, setChecked would emit toggled for a change that came from the model and
  // not from the user.
  const QSignalBlocker quiet(box_);
  box_->setChecked(value);
}

// The row takes the press so that its release comes back here.
void OptionCheckBox::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Handles clicks beside the box. The wanted value is the opposite of the model's shown value, not
// of the box.
void OptionCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  if (settingControlPrimaryRelease(event, this) && model_->interactive()) model_->toggle(!model_->shown().get());
  QWidget::mouseReleaseEvent(event);
}

Card::Card(WindowContext& ctx, const QString& title, const std::vector<QWidget*>& children, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("settingCard"));
  // The surface starts kOutside in from the left, so adding that strip here lets the drawn card
  // itself reach kMaxWidth.
  setMaximumWidth(kMaxWidth + kOutside);
  // One view draws the surface and holds the title and the children: a
  // card is redrawn with its tab, so every view less counts.
  column_ = new QVBoxLayout(this);
  // Left and top margins count from the widget's edge, so kOutside is added to them; the contents
  // then start 12 px right of and 10 px below the surface's corner.
  column_->setContentsMargins(kOutside + 12, kOutside + 10, 12 + 4, 12);
  column_->setSpacing(4);
  title_ = settingControlLabel(ctx, title, this);
  title_->setObjectName(QStringLiteral("settingCardTitle"));
  QFont big = title_->font();
  big.setPixelSize(20);
  title_->setFont(big);
  column_->addWidget(title_);
  for (QWidget* child : children) add(child);
}

// Appends below what is already there and makes the card the child's parent. Null entries are
// skipped, so a caller can pass a row that does not apply as nullptr.
void Card::add(QWidget* child) {
  if (child == nullptr) return;
  child->setParent(this);
  column_->addWidget(child);
}

void Card::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  p.setBrush(palette().color(QPalette::Base));
  p.drawRoundedRect(QRectF(rect()).adjusted(kOutside + 0.5, kOutside + 0.5, -0.5, -0.5), 8, 8);
}

// A row without an action is drawn disabled and dimmed. The selected state is fixed at
// construction; a new choice shows once the owner builds or updates the row.
Radio::Radio(WindowContext& ctx, const QString& label, bool selected, std::function<void()> onChosen, QWidget* parent)
    : QWidget(parent), onChosen_(std::move(onChosen)) {
  setObjectName(QStringLiteral("settingRadio"));
  auto* row = settingControlRow(this, 10);
  button_ = new QRadioButton(this);
  // Keeps Qt from managing the checked state among sibling radio buttons, since the owner's value
  // alone decides it.
  button_->setAutoExclusive(false);
  button_->setChecked(selected);
  button_->setEnabled(enabledRow());
  row->addWidget(button_);
  row->addSpacing(15);
  label_ = settingControlLabel(ctx, label, this);
  row->addWidget(label_, 1);
  paintSettingsLabel(label_, enabledRow());
  QObject::connect(button_, &QRadioButton::clicked, this, [this] {
    {
      // The click has already flipped the button, so negating it restores the earlier state. The
      // inner scope ends the blocker before the action runs, as the owner may rebuild its rows
      // there.
      const QSignalBlocker quiet(button_);
      button_->setChecked(!button_->isChecked());  // the owner redraws on a change
    }
    if (onChosen_) onChosen_();
  });
}

void Radio::mousePressEvent(QMouseEvent* event) { event->accept(); }

// The action also runs when the row is already selected, as nothing here compares values. The base
// handler is called on this row afterwards, so the action must not delete the row on the spot.
void Radio::mouseReleaseEvent(QMouseEvent* event) {
  if (settingControlPrimaryRelease(event, this) && onChosen_) onChosen_();
  QWidget::mouseReleaseEvent(event);
}

Button::Button(WindowContext& ctx, const QString& label, std::function<void()> onPressed, ButtonOptions options,
               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("settingButton"));
  auto* row = settingControlRow(this, 15);
  button_ = new QPushButton(translate(ctx, label), this);
  button_->setObjectName(QStringLiteral("settingButtonPush"));
  ownStyle_ = !options.style.isEmpty();
  button_->setStyleSheet(ownStyle_ ? options.style : settingButtonStyle(palette()));
  // Both the flag and an action are needed: a button enabled in its options but given an empty
  // function is drawn disabled and gets no connection.
  const bool active = options.enabled && static_cast<bool>(onPressed);
  button_->setEnabled(active);
  if (!options.tip.isEmpty()) button_->setToolTip(translate(ctx, options.tip));
  if (active) QObject::connect(button_, &QPushButton::clicked, this, [onPressed] { onPressed(); });
  row->addWidget(button_);
  row->addStretch(1);
}

// The generated style carries fixed colour numbers and must be rebuilt for the new palette. A
// style given by the caller is left as it is.
void Button::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange && !ownStyle_) button_->setStyleSheet(settingButtonStyle(palette()));
  QWidget::changeEvent(event);
}

// The colon is added after translation, so the key is looked up without it. `enabled` affects the
// label alone; the child keeps its own state. A null child leaves just the label.
SubLabeledWidget::SubLabeledWidget(WindowContext& ctx, const QString& label, QWidget* child, bool enabled,
                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("settingSubLabeled"));
  auto* row = settingControlRow(this, 48);
  label_ = new QLabel(translate(ctx, label) + QStringLiteral(": "), this);
  label_->setTextFormat(Qt::PlainText);
  paintSettingsLabel(label_, enabled);
  row->addWidget(label_);
  row->addSpacing(10);
  if (child != nullptr) {
    child->setParent(this);
    row->addWidget(child);
  }
  row->addStretch(1);
}

SubButton::SubButton(WindowContext& ctx, bool enabled, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settingSubButton"));
  auto* row = settingControlRow(this, 48);
  button_ = new QPushButton(translate(ctx, QStringLiteral("Set permanent password")), this);
  button_->setObjectName(QStringLiteral("setPermanentPassword"));
  button_->setStyleSheet(settingButtonStyle(palette()));
  button_->setEnabled(enabled);
  // The connection keeps a pointer to the context, which therefore has to outlive the button.
  WindowContext* c = &ctx;
  if (enabled) QObject::connect(button_, &QPushButton::clicked, this, [c] { setPasswordDialog(*c); });
  row->addWidget(button_);
  row->addStretch(1);
}

void SubButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) button_->setStyleSheet(settingButtonStyle(palette()));
  QWidget::changeEvent(event);
}

namespace {

// Shows a row's tooltip once the pointer has rested on it for the delay,
// on the window's timers (Qt's own delay is one setting for the whole
// application); Qt's own tooltip event for the row or its children is
// taken here.
class SettingHoverTip final : public QObject {
 public:
  SettingHoverTip(WindowContext& ctx, QWidget* row, int64_t delayMs)
      : QObject(row), ctx_(ctx), row_(row), delayMs_(delayMs) {
    setObjectName(QStringLiteral("settingHoverTip"));
    row->installEventFilter(this);
  }
  // The pending timer's callback captures this object, so it must be cancelled before the object
  // goes.
  ~SettingHoverTip() override { stop(); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != row_) return false;
    switch (event->type()) {
      case QEvent::ToolTip:
        return true;
      case QEvent::Enter:
        // Cancelling first leaves at most one timer pending for the row.
        stop();
        timer_ = ctx_.timers().singleShot(delayMs_, [this] {
          // The timer has run out, so its id is cleared before anything else and a later stop()
          // does not cancel a stale one. The text is read now, so a tip changed during the delay
          // shows its new wording.
          timer_ = 0;
          if (row_->isVisible() && !row_->toolTip().isEmpty())
            QToolTip::showText(QCursor::pos(), row_->toolTip(), row_);
        });
        return false;
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::MouseButtonPress:
        stop();
        // The tooltip window is shared by the application; comparing texts avoids closing a tip
        // that shows something else.
        if (QToolTip::isVisible() && QToolTip::text() == row_->toolTip()) QToolTip::hideText();
        return false;
      default:
        return false;
    }
  }

 private:
  void stop() {
    if (timer_ != 0) ctx_.timers().cancel(timer_);
    timer_ = 0;
  }

  WindowContext& ctx_;
  QWidget* row_;
  int64_t delayMs_;
  TimerId timer_ = 0;
};

}  // namespace

// Further calls for the same row replace the text but keep the delay of the first call, because
// the filter is installed once.
void setHoverTip(WindowContext& ctx, QWidget* row, const QString& text, int64_t delayMs) {
  row->setToolTip(text);
  if (row->findChild<QObject*>(QStringLiteral("settingHoverTip"), Qt::FindDirectChildrenOnly) == nullptr)
    new SettingHoverTip(ctx, row, delayMs);
}

// Expects a page that has no layout yet. The resizable flag lets the body follow the width of the
// view.
QScrollArea* addPageScrollArea(QWidget* page) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* scroll = new QScrollArea(page);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  return scroll;
}

// The old body is taken out first because setWidget would delete it at once, and the rebuild may
// have been started by a control inside it. The scroll position is set last: its range belongs to
// the new body, and the scroll bar clamps a value that is now too large.
void replacePageBody(QScrollArea* scroll, QWidget* body, int scrolled) {
  QWidget* old = scroll->takeWidget();
  scroll->setWidget(body);
  if (old != nullptr) {
    old->hide();
    old->deleteLater();
  }
  scroll->verticalScrollBar()->setValue(scrolled);
}

}  // namespace ui::settings
