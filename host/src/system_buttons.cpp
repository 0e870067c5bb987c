/*
 * Draws and handles the close, minimise and zoom buttons as one child widget in the title row of a
 * frame. Painting and hit test take their boxes from the same static geometry functions, so the
 * two agree. The mouse events keep the hover, the pressed button and whether the pointer is still
 * over it, and a change in these asks for a repaint. A click is reported through onClicked only
 * when press and release fall on the same enabled button.
 */
#include "host/system_buttons.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <utility>

namespace host {
namespace {

// Each button takes presses a little beyond its circle, as the platform's
// do; the widget is the union of these boxes.
constexpr int kSystemButtonsHitMargin = 3;

struct SystemButtonColours {
  QColor fill;
  QColor rim;
  QColor glyph;
};

// close, minimise, zoom; then the grey of an inactive window or a disabled
// button.
const std::array<SystemButtonColours, 3> kSystemButtonsLit{{
    {QColor(0xff, 0x5f, 0x57), QColor(0xe2, 0x46, 0x3f), QColor(0x4d, 0x00, 0x00)},
    {QColor(0xfe, 0xbc, 0x2e), QColor(0xe1, 0xa1, 0x16), QColor(0x99, 0x57, 0x00)},
    {QColor(0x28, 0xc8, 0x40), QColor(0x12, 0xac, 0x28), QColor(0x00, 0x65, 0x00)},
}};
// The glyph colour stays unset because paintEvent draws glyphs only on hovered, enabled buttons,
// and those take their colours from kSystemButtonsLit.
const SystemButtonColours kSystemButtonsGrey{QColor(0xd0, 0xd0, 0xd0), QColor(0xb4, 0xb4, 0xb4), QColor()};

constexpr std::array<SystemButtons::Button, 3> kSystemButtonsAll{
    SystemButtons::Button::close, SystemButtons::Button::minimize, SystemButtons::Button::zoom};

// The value picks both the entry in kSystemButtonsLit and the place in the row, so the enum has to
// run 0, 1, 2 in the order close, minimise, zoom.
int systemButtonIndex(SystemButtons::Button button) { return static_cast<int>(button); }

void paintSystemButtonGlyph(QPainter& painter, SystemButtons::Button button, const QRectF& circle,
                            const QColor& colour) {
  QPen pen(colour, 1.3);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const QPointF c = circle.center();
  // Sizes follow the circle: one 10 wide gives an arm of 2.4, and the straight bars reach 3.12 to
  // each side.
  const double arm = circle.width() * 0.24;
  switch (button) {
    case SystemButtons::Button::close:
      painter.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
      painter.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
      break;
    case SystemButtons::Button::minimize:
      painter.drawLine(c + QPointF(-arm * 1.3, 0), c + QPointF(arm * 1.3, 0));
      break;
    case SystemButtons::Button::zoom:
      painter.drawLine(c + QPointF(-arm * 1.3, 0), c + QPointF(arm * 1.3, 0));
      painter.drawLine(c + QPointF(0, -arm * 1.3), c + QPointF(0, arm * 1.3));
      break;
  }
}

}  // namespace

SystemButtons::SystemButtons(QWidget* frame) : QWidget(frame) {
  setObjectName(QStringLiteral("systemButtons"));
  setAttribute(Qt::WA_TranslucentBackground);
  // Without tracking, moves would arrive only while a button is held.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(groupRect());
}

QRect SystemButtons::groupRect() {
  const int top = (kTitleRowHeight - kDiameter) / 2 - kSystemButtonsHitMargin;
  const int left = kFirstLeft - kSystemButtonsHitMargin;
  const int width = 2 * kPitch + kDiameter + 2 * kSystemButtonsHitMargin;
  return QRect(left, top, width, kDiameter + 2 * kSystemButtonsHitMargin);
}

QRect SystemButtons::circleRect(Button button) {
  const QRect group = groupRect();
  // In widget coordinates: taking off the group's corner leaves the margin plus whole pitches, so
  // x is 3, 3 + kPitch or 3 + 2 * kPitch, and y is 3.
  const int x = kFirstLeft + systemButtonIndex(button) * kPitch - group.x();
  const int y = (kTitleRowHeight - kDiameter) / 2 - group.y();
  return QRect(x, y, kDiameter, kDiameter);
}

void SystemButtons::setZoomEnabled(bool on) {
  if (zoomEnabled_ == on) return;
  zoomEnabled_ = on;
  // A zoom press under way is dropped, so its release does not click a button disabled in the
  // meantime.
  if (!on && pressed_ == Button::zoom) pressed_.reset();
  update();
}

std::optional<SystemButtons::Button> SystemButtons::buttonAt(const QPoint& pos) const {
  // The boxes are tried in the order close, minimise, zoom; if two overlap, the earlier one wins.
  for (Button b : kSystemButtonsAll) {
    const QRect hit = circleRect(b).adjusted(-kSystemButtonsHitMargin, -kSystemButtonsHitMargin,
                                             kSystemButtonsHitMargin, kSystemButtonsHitMargin);
    if (hit.contains(pos)) return b;
  }
  return std::nullopt;
}

void SystemButtons::setHovered(bool on) {
  if (hovered_ == on) return;
  hovered_ = on;
  update();
}

void SystemButtons::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool lit = window()->isActiveWindow() || hovered_;
  for (Button b : kSystemButtonsAll) {
    const bool enabled = b != Button::zoom || zoomEnabled_;
    const SystemButtonColours& colours =
        lit && enabled ? kSystemButtonsLit[static_cast<size_t>(systemButtonIndex(b))] : kSystemButtonsGrey;
    const bool down = pressed_ == b && pressedInside_;
    // The rim is the circle's outer half pixel.
    const QRectF circle = QRectF(circleRect(b)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colours.rim, 1));
    // darker(125) divides the brightness by 1.25, so a value of 255 becomes 204.
    painter.setBrush(down ? colours.fill.darker(125) : colours.fill);
    painter.drawEllipse(circle);
    if (hovered_ && enabled) paintSystemButtonGlyph(painter, b, circle, colours.glyph);
  }
}

void SystemButtons::mousePressEvent(QMouseEvent* event) {
  const auto b = event->button() == Qt::LeftButton ? buttonAt(event->position().toPoint()) : std::nullopt;
  if (!b || (*b == Button::zoom && !zoomEnabled_)) {
    // Taken all the same: a press on the group starts no drag or title
    // bar double-click below it.
    event->accept();
    return;
  }
  pressed_ = b;
  pressedInside_ = true;
  update();
  event->accept();
}

void SystemButtons::mouseMoveEvent(QMouseEvent* event) {
  // While a button is held, moves keep coming from outside the widget, so the position decides the
  // hover.
  setHovered(rect().contains(event->position().toPoint()));
  if (!pressed_) return;
  // Sliding onto a neighbour counts as outside; coming back to the pressed button arms it again.
  const bool inside = buttonAt(event->position().toPoint()) == pressed_;
  if (inside != pressedInside_) {
    pressedInside_ = inside;
    update();
  }
}

void SystemButtons::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !pressed_) return;
  const Button b = *std::exchange(pressed_, std::nullopt);
  // Tested anew at the release point, since pressedInside_ only reflects the last press or move.
  const bool inside = buttonAt(event->position().toPoint()) == b;
  pressedInside_ = false;
  update();
  // The callback may close or hide the window: nothing of this widget is
  // touched after it.
  if (inside && onClicked) onClicked(b);
}

void SystemButtons::enterEvent(QEnterEvent*) { setHovered(true); }

void SystemButtons::leaveEvent(QEvent*) { setHovered(false); }

}  // namespace host
