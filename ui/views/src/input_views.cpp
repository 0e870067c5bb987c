/*
 * Holds a strength meter and a formatter for an id field. The meter redraws its bars and word from
 * the indicator's view whenever the indicator notifies it. The adapter passes each user edit
 * through the formatter, writes a changed result back to the field and then updates the
 * controller.
 */
#include "ui/views/input_views.hpp"

#include <QHBoxLayout>

namespace ui {

PasswordStrengthView::PasswordStrengthView(const PasswordStrengthIndicator& indicator, QWidget* parent)
    : QWidget(parent), indicator_(indicator) {
  setObjectName(QStringLiteral("PasswordStrengthView"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (std::size_t i = 0; i < bars_.size(); ++i) {
    bars_[i] = new QFrame(this);
    bars_[i]->setObjectName(QStringLiteral("strengthBar%1").arg(i));
    bars_[i]->setFixedHeight(8);
    bars_[i]->setAutoFillBackground(true);
    row->addWidget(bars_[i], 1, Qt::AlignVCenter);
  }
  gap_ = new QWidget(this);
  row->addWidget(gap_);
  word_ = new QLabel(this);
  word_->setObjectName(QStringLiteral("strengthWord"));
  word_->setTextFormat(Qt::PlainText);
  row->addWidget(word_);
  sub_ = indicator_.listen([this] { redraw(); });
  // Draws the current state at once, without waiting for the first notification.
  redraw();
}

void PasswordStrengthView::redraw() {
  const StrengthView v = indicator_.view();
  for (std::size_t i = 0; i < bars_.size(); ++i) {
    QPalette pal = bars_[i]->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(v.bars[i]));
    bars_[i]->setPalette(pal);
  }
  gap_->setFixedWidth(v.gap);
  word_->setText(v.word.value_or(QString()));
  word_->setVisible(v.word.has_value());
}

QColor PasswordStrengthView::barColor(int i) const { return bars_.at(static_cast<std::size_t>(i))->palette().color(QPalette::Window); }
QString PasswordStrengthView::word() const { return word_->text(); }
// Uses isHidden() so the answer holds even while the parent is not shown.
bool PasswordStrengthView::wordVisible() const { return !word_->isHidden(); }

IdFieldAdapter::IdFieldAdapter(QLineEdit* edit, IDTextEditingController* controller)
    : QObject(edit), edit_(edit), controller_(controller) {
  // At the start the controller's text wins over the field's.
  if (controller_ != nullptr && controller_->text() != edit->text()) edit->setText(controller_->text());
  last_ = {edit->text(), TextSelection::collapsed(edit->cursorPosition()), {}};
  // textEdited ignores setText, so the write-back in onEdited does not call it again.
  connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) { onEdited(text); });
}

void IdFieldAdapter::onEdited(const QString& text) {
  if (edit_.isNull()) return;
  const TextFieldValue typed{text, TextSelection::collapsed(edit_->cursorPosition()), {}};
  const TextFieldValue shown = formatter_.formatEditUpdate(last_, typed);
  // Unchanged text is left alone, because setText would move the caret to the end.
  if (shown.text != text) {
    edit_->setText(shown.text);
    // Without a valid selection the caret goes to the end; the clamp keeps it inside the new text.
    const int caret = shown.selection.isValid() ? shown.selection.extent : static_cast<int>(shown.text.size());
    edit_->setCursorPosition(std::clamp(caret, 0, static_cast<int>(shown.text.size())));
  }
  last_ = {edit_->text(), TextSelection::collapsed(edit_->cursorPosition()), {}};
  if (controller_ != nullptr) controller_->setValue(last_);
}

}  // namespace ui
