/*
 * Implements three mouse-driven widgets: a button that wraps a child widget, a fixed-width
 * outlined button that shrinks its label to fit, and a vertical divider that reports horizontal
 * drags. Input handlers change small state fields, and the paint code of the two buttons derives
 * its colours from that state. The callbacks given at construction may be empty; each is tested
 * before it is called.
 */
#include "ui/views/shared_controls.hpp"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/core/options.hpp"

namespace ui {

MenuButton::MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget* child,
                       const QString& tooltip, QMargins padding, QWidget* parent)
    : QAbstractButton(parent), color_(color), hoverColor_(hoverColor), padding_(padding), child_(child) {
  setObjectName(QStringLiteral("MenuButton"));
  setToolTip(tooltip);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(padding_);
  if (child_ != nullptr) {
    // Mouse events over the child go to this button instead, so the whole area, padding included,
    // acts as one click target.
    child_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(child_);
  }
  connect(this, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
}

QSize MenuButton::sizeHint() const {
  const QSize inner = child_ != nullptr ? child_->sizeHint() : QSize(24, 24);
  // The padding is added around the child's own hint, matching the layout margins. A missing child
  // with a padding of 4 on each side gives 24 + 8 = 32 pixels each way.
  return inner.grownBy(padding_);
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(hovered_ ? hoverColor_ : color_);
  // The background leaves out the padding, so the clickable area is larger than the painted one.
  p.drawRoundedRect(QRectF(rect()).marginsRemoved(padding_.toMarginsF()), 8, 8);
}

void MenuButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void MenuButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

FixedWidthButton::FixedWidthButton(WindowContext& ctx, std::function<void()> onTap, const QString& label,
                                   QWidget* parent)
    : QWidget(parent), label_(translate(ctx, label)) {
  setObjectName(QStringLiteral("FixedWidthButton"));
  setAttribute(Qt::WA_Hover);
  setFixedWidth(kWidth);
  setCursor(Qt::PointingHandCursor);
  // Both listeners just request a repaint; fillColor() and borderColor() read the observables
  // again when paintEvent runs.
  hoverSub_ = hovered_.listen([this] { update(); });
  pressSub_ = pressed_.listen([this] { update(); });
  onTap_ = std::move(onTap);
  fitLabel();
}

// Tries point sizes from the largest down and keeps the first at which the whole label fits the
// room between border and text insets. pointSize_ and shown_ must stay a pair, because paintEvent
// draws shown_ at pointSize_.
void FixedWidthButton::fitLabel() {
  const int room = kWidth - 2 * kInner - 2 * kTextInset;
  QFont f = font();
  for (int pt = kLargestPt; pt >= kSmallestPt; --pt) {
    f.setPointSize(pt);
    pointSize_ = pt;
    if (QFontMetrics(f).horizontalAdvance(label_) <= room) {
      shown_ = label_;
      return;
    }
  }
  // No size fitted, so f and pointSize_ are both left at the smallest size and the label is cut
  // with an ellipsis measured at that size.
  shown_ = QFontMetrics(f).elidedText(label_, Qt::ElideRight, room);
}

QColor FixedWidthButton::fillColor() const {
  return pressed_.get() ? QColor::fromRgba(0xFFD71920) : QColor(Qt::transparent);
}

QColor FixedWidthButton::borderColor() const {
  if (pressed_.get()) return QColor::fromRgba(0xFFD71920);
  if (hovered_.get()) return QColor::fromRgba(0xFF999999);
  return QColor(Qt::white);
}

QSize FixedWidthButton::sizeHint() const {
  QFont f = font();
  // Height comes from the largest size, not the fitted one, so a button with a shrunken label is
  // as tall as its neighbours.
  f.setPointSize(kLargestPt);
  return {kWidth, QFontMetrics(f).height() + 2 * kInner};
}

void FixedWidthButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(borderColor(), 1));
  p.setBrush(fillColor());
  // The half-pixel inset keeps the one-pixel border inside the widget; on the bare edge half of it
  // would be clipped.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  QFont f = font();
  f.setPointSize(pointSize_);
  p.setFont(f);
  p.setPen(Qt::white);
  const QRect text = rect().adjusted(kInner + kTextInset, kInner, -(kInner + kTextInset), -kInner);
  p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, shown_);
}

void FixedWidthButton::enterEvent(QEnterEvent* event) {
  hovered_.set(true);
  QWidget::enterEvent(event);
}

void FixedWidthButton::leaveEvent(QEvent* event) {
  hovered_.set(false);
  QWidget::leaveEvent(event);
}

void FixedWidthButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_.set(true);
  event->accept();
}

void FixedWidthButton::mouseMoveEvent(QMouseEvent* event) {
  // Moving off the button cancels the press.
  if (pressed_.get() && !rect().contains(event->position().toPoint())) pressed_.set(false);
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Must be read before pressed_ is cleared. A press dragged off the button and back does not
  // complete, since the move handler already dropped it.
  const bool completed = pressed_.get() && rect().contains(event->position().toPoint());
  pressed_.set(false);
  if (completed && onTap_) onTap_();
}

DraggableDivider::DraggableDivider(std::function<void(double)> onPointerMove, QMargins padding, QWidget* parent,
                                   QColor color, int thickness)
    : QWidget(parent),
      onPointerMove_(std::move(onPointerMove)),
      padding_(padding),
      color_(color),
      thickness_(thickness) {
  setObjectName(QStringLiteral("DraggableDivider"));
  setCursor(Qt::SizeHorCursor);
  // Padding widens the grab area but not the painted line: thickness 1 with 3 on each side gives a
  // width of 7.
  setFixedWidth(thickness_ + padding_.left() + padding_.right());
}

QSize DraggableDivider::sizeHint() const { return {thickness_ + padding_.left() + padding_.right(), 20}; }

void DraggableDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect().marginsRemoved(padding_), color_);
}

void DraggableDivider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  // Global coordinates are used because the divider itself may move as the callback resizes its
  // surroundings, which would distort local ones.
  lastX_ = event->globalPosition().x();
  event->accept();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  const double x = event->globalPosition().x();
  const double dx = x - lastX_;
  lastX_ = x;
  // Reports the step since the previous event, not since the press: x going 100, 104, 103 yields
  // +4, then -1.
  if (dx != 0 && onPointerMove_) onPointerMove_(dx);
}

void DraggableDivider::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

}  // namespace ui
