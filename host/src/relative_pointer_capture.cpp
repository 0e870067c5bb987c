/*
 * Turns pointer movement into relative steps by holding the pointer at the window's centre. enable
 * grabs the mouse, hides the cursor and installs this object as event filter; each move is then
 * measured from the centre, reported and undone by a warp back. disable restores the cursor and
 * tracking that enable saved.
 */
#include "host/relative_pointer_capture.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <cmath>

namespace host {

RelativePointerCapture::RelativePointerCapture(QWidget& window, DeltaHandler onDelta)
    : window_(&window), onDelta_(std::move(onDelta)) {}

RelativePointerCapture::~RelativePointerCapture() { disable(); }

bool RelativePointerCapture::platformSupported() {
  return QGuiApplication::platformName() == QStringLiteral("xcb");
}

QPoint RelativePointerCapture::centre() const {
  if (!window_) return {};
  return window_->mapToGlobal(window_->rect().center());
}

bool RelativePointerCapture::enable() {
  // A second enable must not save again, or the blank cursor would be stored as the one to
  // restore.
  if (active_) return true;
  if (!platformSupported() || !window_ || !window_->isVisible()) return false;
  hadTracking_ = window_->hasMouseTracking();
  // Empty means the window had no cursor of its own, so disable unsets it and the inherited one
  // returns.
  savedCursor_ = window_->testAttribute(Qt::WA_SetCursor) ? std::optional<QCursor>(window_->cursor()) : std::nullopt;
  window_->setMouseTracking(true);
  window_->setCursor(Qt::BlankCursor);
  window_->grabMouse();
  window_->installEventFilter(this);
  active_ = true;
  warpToCentre();
  return true;
}

void RelativePointerCapture::disable() {
  if (!active_) return;
  active_ = false;
  if (!window_) return;
  window_->removeEventFilter(this);
  window_->releaseMouse();
  if (savedCursor_)
    window_->setCursor(*savedCursor_);
  else
    window_->unsetCursor();
  savedCursor_.reset();
  window_->setMouseTracking(hadTracking_);
}

void RelativePointerCapture::warpToCentre() {
  if (!window_) return;
  QScreen* screen = window_->screen();
  if (screen != nullptr)
    QCursor::setPos(screen, centre());
  else
    QCursor::setPos(centre());
}

bool RelativePointerCapture::eventFilter(QObject* watched, QEvent* event) {
  if (!active_ || watched != window_) return false;
  if (event->type() != QEvent::MouseMove) return false;
  const auto* move = static_cast<QMouseEvent*>(event);
  // With the centre at (400, 300), a pointer at (403, 298) gives the step (3, -2); the warp that
  // follows arrives as (0, 0) and is swallowed.
  const QPointF d = move->globalPosition() - QPointF(centre());
  const double dx = std::round(d.x());
  const double dy = std::round(d.y());
  // Moves are whole pixels on xcb; anything beyond a screen is not a move.
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::abs(dx) > 1e6 || std::abs(dy) > 1e6) return true;
  if (dx == 0 && dy == 0) return true;  // our own warp
  if (onDelta_) onDelta_(static_cast<int>(dx), static_cast<int>(dy));
  // The handler may have called disable, after which the pointer is left alone.
  if (active_) warpToCentre();
  return true;
}

}  // namespace host
