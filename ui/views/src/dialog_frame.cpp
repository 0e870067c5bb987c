/*
 * Builds dialogs from a frame, buttons that paint themselves and labels that remember their
 * measured sizes. The frame watches key events through a filter on the application: keys meant for
 * it go through its key rules, which choose between submit, cancel, moving the focus and nothing.
 * It is either built in its constructor or constructed empty and filled by one call of build(), as
 * the loading dialog does to parent its content first. The label compares its inputs before it
 * hands out a kept size and measures again after a change.
 */
#include "ui/views/dialog_frame.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPicture>
#include <QPixmapCache>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/shared_views.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kDialogFrameLog{"ui::views"};

void applyDialogPadding(QLayout* layout, const Padding& p) { layout->setContentsMargins(p.left, p.top, p.right, p.bottom); }

// Whether every visible pixel of `image` has one colour (an icon drawn in
// a single ink, its edges only fading out).
bool isSingleColoured(const QImage& image) {
  // ARGB32 is not premultiplied, so a half-transparent edge pixel still shows the colour of its
  // ink and can be compared.
  const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
  std::optional<QRgb> ink;
  for (int y = 0; y < plain.height(); ++y) {
    for (int x = 0; x < plain.width(); ++x) {
      const QRgb px = plain.pixel(x, y);
      // Faint edge pixels carry rounded colours.
      if (qAlpha(px) < 128) continue;
      // The first pixel that is at least half opaque sets the ink. Later ones are compared with it
      // and not with their neighbour, so a slow gradient cannot creep past. Up to 8 per channel is
      // allowed: red 0x20 against 0x28 passes, 0x29 does not.
      if (!ink) {
        ink = px;
      } else if (std::abs(qRed(px) - qRed(*ink)) > 8 || std::abs(qGreen(px) - qGreen(*ink)) > 8 ||
                 std::abs(qBlue(px) - qBlue(*ink)) > 8) {
        return false;
      }
    }
  }
  // An image without any pixel that opaque also ends here and counts as single-coloured.
  return true;
}

// The frame counts as inside itself, and a null object, such as the focus widget when nothing has
// the focus, is outside.
bool isInside(const QWidget* frame, const QObject* object) {
  for (const QObject* o = object; o != nullptr; o = o->parent()) {
    if (o == frame) return true;
  }
  return false;
}

}  // namespace

CustomAlertDialog::CustomAlertDialog(Options options, QWidget* parent) : CustomAlertDialog(parent) {
  build(std::move(options));
}

CustomAlertDialog::CustomAlertDialog(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("customAlertDialog"));
  // Lets the frame hold the focus itself, so that keys reach it in a dialog without any control.
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_StyledBackground, false);
  // On the application and not on the frame, because a focused field would otherwise handle Return
  // or Tab before the frame saw it.
  qApp->installEventFilter(this);
  // Each build is a new frame with a fresh Tab flag; it takes the focus on
  // the next turn when nothing inside holds it.
  QPointer<CustomAlertDialog> self(this);
  // Queued, so that the content added after this constructor can take the focus first; a field
  // that has done so keeps it.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && !isInside(self, QApplication::focusWidget())) self->setFocus(Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

// Runs once per frame, because Qt does not install a second layout on a widget that has one. The
// layouts make the title, content and actions children of the frame, which then owns them.
void CustomAlertDialog::build(Options options) {
  onSubmit_ = std::move(options.onSubmit);
  onCancel_ = std::move(options.onCancel);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (options.title != nullptr) {
    auto* box = new QVBoxLayout();
    column->addLayout(box);
    applyDialogPadding(box, options.titlePadding.value_or(dialog_padding::title));
    box->addWidget(options.title);
  }
  // Needed before the content is placed, as the content's padding depends on whether a row of
  // actions follows.
  const bool hasActions = !options.actions.empty();
  if (options.content != nullptr) {
    auto* box = new QVBoxLayout();
    column->addLayout(box);
    applyDialogPadding(box, dialog_padding::content(hasActions));
    options.content->setMaximumWidth(options.maxContentWidth);
    box->addWidget(options.content);
  }
  if (hasActions) {
    auto* row = new QHBoxLayout();
    column->addLayout(row);
    applyDialogPadding(row, dialog_padding::actions);
    row->setSpacing(8);
    // The stretch takes the spare width, which pushes the actions to the end of the row.
    row->addStretch(1);
    for (QWidget* action : options.actions) row->addWidget(action);
  }
  // The content's bound plus the standard title padding on both sides; a titlePadding passed in
  // the options does not change this width.
  setMaximumWidth(options.maxContentWidth + 2 * dialog_padding::title.left);
}

// The destructor's body runs before the members go, so no key can reach the filter while keys_ and
// the callbacks are being destroyed.
CustomAlertDialog::~CustomAlertDialog() { qApp->removeEventFilter(this); }

// Returning true keeps the event from its receiver, false lets it through. Releases are looked at
// as well as presses, as the key rules are told about both.
bool CustomAlertDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  // Only events sent to the frame or a control inside it, once (Qt passes a
  // key through the application filter for each receiver it tries).
  if (!watched->isWidgetType() || !isInside(this, watched)) return false;
  // Containers between the focused control and the frame are passed over; a key counts at the
  // control itself or at the frame.
  if (watched != QApplication::focusWidget() && watched != this) return false;
  return handleKey(static_cast<QKeyEvent*>(event));
}

bool CustomAlertDialog::handleKey(QKeyEvent* event) {
  const bool down = event->type() == QEvent::KeyPress;
  // The rules keep their own state between keys, such as the Tab flag, and learn here which
  // callbacks exist. Their answer has two independent parts: an action to run, and whether the key
  // is consumed, which can be so even when there is no action.
  const auto result = keys_.onKey(event->key(), down, hasSubmit(), hasCancel());
  switch (result.action) {
    case DialogKeyRules::Action::submit:
      runGuarded(onSubmit_, "onSubmit");
      break;
    case DialogKeyRules::Action::cancel:
      runGuarded(onCancel_, "onCancel");
      break;
    case DialogKeyRules::Action::focusNext:
      focusNextInside();
      break;
    case DialogKeyRules::Action::none:
      break;
  }
  // Goes back through eventFilter to Qt: a consumed key never reaches the focused control.
  return result.consumed;
}

// Moves the focus within the frame, where Qt's own Tab handling could leave it for another widget
// of the window. The order is that of the child tree, not one set with setTabOrder.
void CustomAlertDialog::focusNextInside() {
  std::vector<QWidget*> chain;
  for (QWidget* w : findChildren<QWidget*>()) {
    // isVisibleTo asks whether the control would show if the frame did, so controls hidden inside
    // the frame are skipped even before the frame itself is on screen.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) chain.push_back(w);
  }
  if (chain.empty()) return;
  QWidget* current = QApplication::focusWidget();
  auto it = std::find(chain.begin(), chain.end(), current);
  // With fields A and B the focus goes from the frame, which is not in the chain, to A, then to B,
  // then back to A.
  QWidget* next = (it == chain.end() || std::next(it) == chain.end()) ? chain.front() : *std::next(it);
  next->setFocus(Qt::TabFocusReason);
}

// Callbacks are called from within Qt's event handling, which exceptions must not cross, so a
// throwing one is logged and dropped. An empty callback does nothing.
void CustomAlertDialog::runGuarded(const std::function<void()>& fn, const char* what) {
  if (!fn) return;
  try {
    fn();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kDialogFrameLog, "dialog {} failed: {}", what, e.what());
  } catch (...) {
    ZLOG_DEBUG(kDialogFrameLog, "dialog {} failed", what);
  }
}

void CustomAlertDialog::paintEvent(QPaintEvent*) {
  // The theme's dialog: its window colour, corners 18, a border in the
  // card colour (0xFFEFEFF2 light, 0xFF24252B dark).
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fill = palette().color(QPalette::Window);
  // Lightness runs from 0 to 255, so the theme counts as dark when its window colour lies in the
  // lower half.
  const bool dark = fill.lightness() < 128;
  p.setPen(QPen(QColor::fromRgba(dark ? 0xFF24252B : 0xFFEFEFF2), 1));
  p.setBrush(fill);
  // The pen is one pixel wide and centred on its path. Half a pixel inwards keeps it whole inside
  // the widget, and the radius shrinks with it from 18 to 17.5.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 17.5, 17.5);
}

namespace {
// The dialog button's box; its colours are the theme's primary (filled) and
// secondary (outlined) buttons.
constexpr int kDialogButtonPadX = 16;
constexpr int kDialogButtonPadY = 6;
constexpr qreal kDialogButtonRadius = 8;
constexpr QRgb kDialogButtonAccent = 0xFFD71920;
constexpr QRgb kDialogButtonSecondaryLight = 0xFFEFEFF2;
constexpr QRgb kDialogButtonSecondaryDark = 0xFF24252B;

// The alpha is a share from 0 to 1: 0.12 gives 30.6 of 255, rounded to 31, or 0x1F.
QColor dialogButtonShade(bool white, double alpha) {
  QColor c = white ? QColor(Qt::white) : QColor(Qt::black);
  c.setAlphaF(alpha);
  return c;
}
}  // namespace

DialogButton::DialogButton(const QString& text, bool outline, QWidget* parent)
    : QPushButton(text, parent), outline_(outline) {}

// Read from the palette at each call and not kept, so the button follows a change of theme at its
// next paint.
bool DialogButton::isDark() const { return palette().color(QPalette::Window).lightness() < 128; }

// An outlined button keeps its fill when disabled and only its label fades; a filled one loses the
// accent for a faint shade.
QColor DialogButton::backgroundColor() const {
  const bool dark = isDark();
  if (outline_) return QColor::fromRgba(dark ? kDialogButtonSecondaryDark : kDialogButtonSecondaryLight);
  if (isEnabled()) return QColor::fromRgba(kDialogButtonAccent);
  return dark ? dialogButtonShade(true, 0.10) : dialogButtonShade(false, 0.12);
}

QColor DialogButton::labelColor() const {
  const bool dark = isDark();
  if (!outline_) return isEnabled() ? QColor(Qt::white) : dark ? dialogButtonShade(true, 0.70) : dialogButtonShade(false, 0.38);
  // `dark` itself picks the ink here: white on a dark theme, black on a light one.
  if (!isEnabled()) return dialogButtonShade(dark, 0.38);
  return dark ? dialogButtonShade(true, 0.70) : dialogButtonShade(false, 0.87);
}

// A transparent colour stands for no border, and paintEvent tests the alpha for it. The room for
// an edge is still counted by borderWidth().
QColor DialogButton::borderColor() const {
  return outline_ && isDark() ? dialogButtonShade(true, 0.12) : QColor(Qt::transparent);
}

QSize DialogButton::sizeHint() const {
  // As a push button measures its label: an empty one as "XXXX".
  const QString shown = text().isEmpty() && icon().isNull() ? QStringLiteral("XXXX") : text();
  QSize content;
  if (!shown.isEmpty()) content = fontMetrics().size(Qt::TextShowMnemonic, shown);
  if (!icon().isNull()) {
    const int side = iconSide();
    content.rwidth() += side + (shown.isEmpty() ? 0 : 4);
    content.setHeight(std::max(content.height(), side));
  }
  const int edge = borderWidth();
  // A label of 40 by 17 with an icon of side 17 has a content of 17 + 4 + 40 = 61 by 17. With an
  // edge of 1 the button becomes 61 + 34 = 95 by 17 + 14 = 31.
  return content + QSize(2 * (kDialogButtonPadX + edge), 2 * (kDialogButtonPadY + edge));
}

// The same as the preferred size, so a layout does not squeeze the button below its label.
QSize DialogButton::minimumSizeHint() const { return sizeHint(); }

// Takes off just what sizeHint() added, so at its preferred size the button leaves the label the
// measured room. The two have to change together.
QRect DialogButton::labelRect() const {
  const int edge = borderWidth();
  return rect().adjusted(kDialogButtonPadX + edge, kDialogButtonPadY + edge, -kDialogButtonPadX - edge,
                         -kDialogButtonPadY - edge);
}

void DialogButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(backgroundColor());
  p.drawRoundedRect(QRectF(rect()), kDialogButtonRadius, kDialogButtonRadius);
  if (const QColor border = borderColor(); border.alpha() != 0) {
    // Half a pixel wide, inside the box.
    p.setPen(QPen(border, 0.5));
    p.setBrush(Qt::NoBrush);
    // The pen of 0.5 reaches 0.25 to either side of its path, hence the inset and the radius of
    // 7.75.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), kDialogButtonRadius - 0.25,
                      kDialogButtonRadius - 0.25);
  }
  QRect label = labelRect();
  if (!icon().isNull()) {
    // Icon and label centred together, the icon first.
    const int side = iconSide();
    // Includes the gap of 4, which is taken off again when the label's box is set below.
    const int textWidth = text().isEmpty() ? 0 : fontMetrics().size(Qt::TextShowMnemonic, text()).width() + 4;
    // In a box 100 wide, a side of 17 and a text of 40 + 4 leave 39, so the icon starts 19 in.
    // When the box is too narrow, the icon stays at its left edge.
    const int left = label.left() + std::max(0, (label.width() - side - textWidth) / 2);
    const QRect iconBox(left, label.top() + (label.height() - side) / 2, side, side);
    p.drawPixmap(iconBox, shownIcon());
    // QRect::right() is the last column inside the box, so 1 leads to the first one after it and 4
    // is the gap.
    label.setLeft(iconBox.right() + 1 + 4);
    label.setWidth(textWidth - 4);
  }
  p.setPen(labelColor());
  p.drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, text());
  if (hasFocus()) {
    QStyleOptionFocusRect focusFrame;
    focusFrame.initFrom(this);
    focusFrame.rect = labelRect();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focusFrame, &p, this);
  }
}

bool KeptSizeLabel::LayoutInputs::operator==(const LayoutInputs& o) const {
  // Compares the text's buffer and not its characters, which costs the same for any length.
  // inputs_ shares the buffer and so keeps it alive, which means that another text cannot turn up
  // at the same address. An equal text in another buffer only costs a new measurement.
  return text.constData() == o.text.constData() && text.size() == o.text.size() && font == o.font &&
         margins == o.margins && margin == o.margin && indent == o.indent && wordWrap == o.wordWrap &&
         format == o.format && alignment == o.alignment && maximumWidth == o.maximumWidth;
}

KeptSizeLabel::KeptSizeLabel(QWidget* parent) : QLabel(parent) {}

KeptSizeLabel::KeptSizeLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

KeptSizeLabel::~KeptSizeLabel() = default;

// Comes first in each of the three size methods. One differing input drops the preferred size, the
// minimum, the kept heights and the shaped text together, since they were all derived from the old
// inputs.
void KeptSizeLabel::refreshKept() const {
  LayoutInputs now{text(),       font(),       contentsMargins(), margin(), indent(),
                   wordWrap(),   textFormat(), alignment(),       maximumWidth()};
  if (now == inputs_) return;
  inputs_ = std::move(now);
  keptHint_ = QSize();
  keptMinimum_ = QSize();
  keptCount_ = 0;
  next_ = 0;
  // unwrapped_ can stay as it is: it is filled anew together with shaped_ and not read before
  // that.
  shaped_.reset();
  // No layout has -1 lines, so this means width 0 has not been tried yet.
  linesAtZero_ = -1;
}

// A plain, non-empty text drawn without a text document (nothing selectable,
// no focus),
// unwrapped, with no indent, frame, tab, justification, picture or
// shortcut: QLabel's three measures of it (its preferred size, its height
// on one line, its narrowest width) are one and the same.
bool KeptSizeLabel::measuredOnce() const {
  return !text().isEmpty() && !wordWrap() && textFormat() == Qt::PlainText &&
         !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) &&
         focusPolicy() == Qt::NoFocus && indent() <= 0 &&
         frameWidth() == 0 && !(alignment() & Qt::AlignJustify) && buddy() == nullptr && pixmap().isNull() &&
         picture().isNull() && movie() == nullptr && !text().contains(QLatin1Char('\t'));
}

// The same texts, wrapped: their lines are laid out as QFontMetrics lays
// them out for QLabel (0x9C marks length variants, which only that does).
bool KeptSizeLabel::wrapsShapedOnce() const {
  return !text().isEmpty() && wordWrap() && textFormat() == Qt::PlainText &&
         !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) &&
         focusPolicy() == Qt::NoFocus && indent() <= 0 &&
         frameWidth() == 0 && !(alignment() & Qt::AlignJustify) && buddy() == nullptr && pixmap().isNull() &&
         picture().isNull() && movie() == nullptr && !text().contains(QLatin1Char('\t')) &&
         !text().contains(QChar(0x9C));
}

// Needs shaped_, which wrappedTextSize creates before calling this. Each call breaks the same text
// into lines again for another width.
KeptSizeLabel::LaidText KeptSizeLabel::layOutShaped(qreal lineWidth) const {
  const int leading = QFontMetrics(font()).leading();
  LaidText laid;
  qreal height = -leading;
  shaped_->beginLayout();
  for (QTextLine line = shaped_->createLine(); line.isValid(); line = shaped_->createLine()) {
    line.setLineWidth(lineWidth);
    height += leading;
    height = std::ceil(height);
    line.setPosition(QPointF(0, height));
    height += line.ascent() + line.descent();
    laid.widest = std::max(laid.widest, line.naturalTextWidth());
    ++laid.lines;
  }
  shaped_->endLayout();
  laid.size = QRectF(0, 0, laid.widest, height).toAlignedRect().size();
  return laid;
}

QSize KeptSizeLabel::wrappedTextSize(int width) const {
  if (!shaped_) {
    QString text = this->text();
    // QTextLayout breaks at the line separator and not at a newline. The loop works on a copy, so
    // the label's own text stays: "second line\r\nthird" is measured with a blank and a separator
    // in between.
    for (QChar& c : text) {
      if (c == QLatin1Char('\r')) {
        c = QLatin1Char(' ');
      } else if (c == QLatin1Char('\n')) {
        c = QChar::LineSeparator;
      }
    }
    shaped_ = std::make_unique<QTextLayout>(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    shaped_->setTextOption(option);
    shaped_->setCacheEnabled(true);  // the shaped glyphs stay for the next width
    // So wide that only the separators break lines; this gives the natural width and the number of
    // lines the text has by itself.
    unwrapped_ = layOutShaped(0x01000000);
  }
  // Lines that fit are not broken; text that does not break at width 0
  // breaks nowhere.
  if (unwrapped_.widest < width || linesAtZero_ == unwrapped_.lines) return unwrapped_.size;
  // Margins can take more than the whole width, so a negative rest is laid out as 0.
  const LaidText laid = layOutShaped(std::max(0, width));
  // If this equals the number of unwrapped lines, as for a single long word, no width can break
  // the text and later calls return the unwrapped size at once.
  if (width <= 0) linesAtZero_ = laid.lines;
  return laid.size;
}

// A negative width means that none is given and a pleasant one is to be found. A minimum width
// replaces it first: with a minimum of 90, -1 becomes 90 and the search is skipped.
QSize KeptSizeLabel::wrappedSize(int width) const {
  if (minimumWidth() > 0) width = std::max(width, minimumWidth());
  const QMargins m = contentsMargins();
  const int extra = 2 * margin();
  const QFontMetrics fm = fontMetrics();
  const bool tryWidth = width < 0;
  // The search starts at eighty average characters, or at the maximum width if that is less.
  if (tryWidth) width = std::min(fm.averageCharWidth() * 80, maximumSize().width());
  width -= extra + m.left() + m.right();
  QSize text = wrappedTextSize(width);
  if (tryWidth && text.height() < 4 * fm.lineSpacing() && text.width() > width / 2) text = wrappedTextSize(width / 2);
  if (tryWidth && text.height() < 2 * fm.lineSpacing() && text.width() > width / 4) text = wrappedTextSize(width / 4);
  return QSize(text.width() + extra + m.left() + m.right(), text.height() + extra + m.top() + m.bottom())
      .expandedTo(minimumSize());
}

// Measures without wrapping, though line breaks in the text still start new lines. The box of 2000
// is reduced by the margins, which are added back to the result.
QSize KeptSizeLabel::oneLineSize() const {
  const QMargins m = contentsMargins();
  const int extra = 2 * margin();
  const int width = 2000 - extra - m.left() - m.right();
  const QRect text = fontMetrics().boundingRect(0, 0, width, 2000, Qt::AlignLeft | Qt::AlignTop, this->text());
  return QSize(text.width() + extra + m.left() + m.right(), text.height() + extra + m.top() + m.bottom())
      .expandedTo(minimumSize());
}

QSize KeptSizeLabel::sizeHint() const {
  ensurePolished();  // the style may give another font
  // After polishing, as the font is one of the inputs compared.
  refreshKept();
  if (!keptHint_.isValid()) {
    if (measuredOnce()) {
      keptHint_ = oneLineSize();
    } else if (wrapsShapedOnce()) {
      // -1 leaves the width to the search in wrappedSize.
      keptHint_ = wrappedSize(-1);
    } else {
      // Texts that neither shortcut covers are still kept, but measured by QLabel itself.
      keptHint_ = QLabel::sizeHint();
    }
  }
  return keptHint_;
}

QSize KeptSizeLabel::minimumSizeHint() const {
  ensurePolished();
  refreshKept();
  if (!keptMinimum_.isValid()) {
    if (measuredOnce()) {
      keptMinimum_ = sizeHint();
    } else if (wrapsShapedOnce()) {
      // On one line at most, as narrow as the widest word.
      const int oneLine = wrappedSize(QWIDGETSIZE_MAX).height();
      // At width 0 the text breaks wherever it may, so its width is that of the widest piece. The
      // height is the smaller of the unbroken text's and the preferred one.
      keptMinimum_ = QSize(wrappedSize(0).width(), std::min(oneLine, sizeHint().height()));
    } else {
      keptMinimum_ = QLabel::minimumSizeHint();
    }
  }
  return keptMinimum_;
}

// Layouts ask for the same few widths again and again, so the last kKept answers are kept and
// looked up first.
int KeptSizeLabel::heightForWidth(int width) const {
  refreshKept();
  for (int i = 0; i < keptCount_; ++i) {
    if (kept_[i].width == width) return kept_[i].height;
  }
  const int height = wrapsShapedOnce() ? wrappedSize(width).height() : QLabel::heightForWidth(width);
  kept_[next_] = {width, height};
  // next_ runs round the array, so once it is full the oldest answer is overwritten.
  next_ = (next_ + 1) % kKept;
  keptCount_ = std::min(keptCount_ + 1, kKept);
  return height;
}

QWidget* dialogTitle(WindowContext& ctx, const QString& untranslated, QWidget* parent) {
  auto* label = new QLabel(translate(ctx, untranslated), parent);
  label->setObjectName(QStringLiteral("dialogTitle"));
  // Markup in a translation is shown as written and not interpreted.
  label->setTextFormat(Qt::PlainText);
  QFont f = label->font();
  f.setPointSizeF(21);
  label->setFont(f);
  return label;
}

QPixmap DialogButton::shownIcon() const {
  const qreal dpr = devicePixelRatioF();
  const QColor ink = labelColor();
  // The key names what the picture depends on: icon, size, screen scale and ink. Disabling the
  // button or changing the theme changes the ink and so leads to another entry.
  const QString key = QStringLiteral("dialogButton:%1:%2:%3:%4")
                          .arg(icon().cacheKey())
                          .arg(iconSide())
                          .arg(dpr)
                          .arg(ink.rgba(), 8, 16, QLatin1Char('0'));
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  // The icon's own look for a disabled button is not used: the label's
  // colour already tells it.
  QPixmap pixmap = icon().pixmap(QSize(iconSide(), iconSide()), dpr);
  // SourceIn keeps the alpha and replaces the colour, so smooth edges stay smooth. The painter
  // ends with this block, before the pixmap is put into the cache.
  if (!pixmap.isNull() && isSingleColoured(pixmap.toImage())) {
    QPainter tint(&pixmap);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pixmap.rect(), ink);
  }
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QPushButton* dialogButton(WindowContext& ctx, const QString& text, std::function<void()> onPressed,
                          DialogButtonOptions options, QWidget* parent) {
  auto* button = new DialogButton(translate(ctx, text), options.isOutline, parent);
  button->setObjectName(QStringLiteral("dialogButton"));
  button->setProperty("outline", options.isOutline);
  // Keeps Qt from making it a default button that Enter would press when it stands in a QDialog.
  button->setAutoDefault(false);
  if (!options.icon.isEmpty()) {
    QString path = options.icon;
    // Resource paths, which start with a colon, and absolute ones are used as given; others are
    // looked up under the asset root.
    if (!path.startsWith(QLatin1Char(':')) && QDir::isRelativePath(path))
      path = QDir(defaultAssetRoot()).filePath(path);
    if (QFileInfo::exists(path)) {
      button->setIcon(QIcon(path));
    } else {
      ZLOG_DEBUG(kDialogFrameLog, "dialog button: no icon {}", path.toStdString());
    }
  }
  // A button without an action is disabled, so it does not look as if a click did something.
  if (!onPressed) {
    button->setEnabled(false);
  } else {
    // The button is also the context, so the connection and the callback end with it. Exceptions
    // stop here, as they must not pass through Qt's signal call.
    QObject::connect(button, &QPushButton::clicked, button, [fn = std::move(onPressed)] {
      try {
        fn();
      } catch (const std::exception& e) {
        ZLOG_DEBUG(kDialogFrameLog, "dialog button failed: {}", e.what());
      } catch (...) {
        ZLOG_DEBUG(kDialogFrameLog, "dialog button failed");
      }
    });
  }
  return button;
}

QString showLoading(OverlayDialogManager& manager, const QString& text, std::function<void()> onCancel) {
  WindowContext& ctx = manager.windowContext();
  // Taken before the dialog is shown, so that the same tag can be passed to show() and returned to
  // the caller.
  const QString tag = manager.takeCounterTag();
  // The cancel callback is copied into the dialog and outlives this call, so it holds the manager
  // by pointer; the manager has to live as long as the dialog.
  OverlayDialogManager* mgr = &manager;
  // Dismisses first and then tells the caller, so a dialog opened by onCancel is not swept away
  // with the rest.
  auto cancel = [mgr, onCancel] {
    mgr->dismissAll();
    if (onCancel) onCancel();
  };
  static_cast<void>(manager.show<bool>(
      [&ctx, text, cancel](const DialogControl<bool>& c) -> QObject* {
        // Made empty, so that the content can be its child from the start; build() fills it at the
        // end.
        auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(c.parent));
        auto* content = new QWidget(frame);
        content->setObjectName(QStringLiteral("loadingContent"));
        content->setMaximumWidth(240);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addSpacing(30);
        auto* spinner = new QProgressBar(content);
        spinner->setObjectName(QStringLiteral("loadingIndicator"));
        // An empty range makes the bar show activity instead of progress.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(160, 6);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addSpacing(20);
        auto* label = new QLabel(translate(ctx, text), content);
        label->setObjectName(QStringLiteral("loadingText"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont f = label->font();
        f.setPointSizeF(15);
        label->setFont(f);
        column->addWidget(label);
        column->addSpacing(20);
        column->addWidget(dialogButton(ctx, QStringLiteral("Cancel"), cancel, {}, content), 0, Qt::AlignHCenter);
        CustomAlertDialog::Options o;
        o.content = content;
        // The same callback as the button's, so cancelling by key and by click do the same.
        o.onCancel = cancel;
        o.maxContentWidth = 240;
        frame->build(std::move(o));
        return frame;
      },
      {.tag = tag}));
  return tag;
}

}  // namespace ui
