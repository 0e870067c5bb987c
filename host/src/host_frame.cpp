/*
 * Turns window operations into QWidget calls, and Qt's events back into window events for the
 * listeners. The operations report nothing themselves: the state, move, resize or close event that
 * Qt sends does, so a system button and a call from the instance reach the listeners by the same
 * path. Changes of flags, window state or resizability end in updateSystemButtons, which keeps the
 * buttons in step. How a close is handled depends on whether a listener was ever added.
 */
#include "host/host_frame.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "host/system_buttons.hpp"

namespace host {
namespace {

// Qt's widgets limit; "not resizable" pins the size to the current one.
constexpr int kMaxSize = 16777215;
// The main window's own size until App restores a stored frame (App asks
// the main window for no size).
constexpr QSize kMainWindowInitialSize(800, 600);

}  // namespace

HostFrame::HostFrame(bool isMainWindow)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), isMainWindow_(isMainWindow) {
  setObjectName(isMainWindow ? QStringLiteral("mainFrame") : QStringLiteral("frame"));
  if (!isMainWindow) setAttribute(Qt::WA_TranslucentBackground);
  if (isMainWindow) resize(kMainWindowInitialSize);
  // Creating this child already sends the frame a ChildAdded event while systemButtons_ is still
  // null, which is why event() and updateSystemButtons test the pointer.
  systemButtons_ = new SystemButtons(this);
  systemButtons_->onClicked = [this](SystemButtons::Button button) {
    switch (button) {
      case SystemButtons::Button::close:
        close();
        break;
      case SystemButtons::Button::minimize:
        minimize();
        break;
      case SystemButtons::Button::zoom:
        zoom();
        break;
    }
  };
  updateSystemButtons();
}

HostFrame::~HostFrame() = default;

void HostFrame::waitUntilReadyToShow(const app::WindowOptions& options, std::function<void()> whenReady) {
  if (options.size) setSize(*options.size);
  if (options.alwaysOnTop) setAlwaysOnTop(*options.alwaysOnTop);
  setAttribute(Qt::WA_TranslucentBackground, options.transparentBackground && !isMainWindow_);
  setFlag(Qt::FramelessWindowHint, options.titleBarHidden);
  // Centring uses the current size, so it has to follow setSize above.
  if (options.center) center();
  // Runs on a later turn of the event loop, after this call has returned, and not at all if the
  // frame is deleted before then.
  if (whenReady) QTimer::singleShot(0, this, std::move(whenReady));
}

void HostFrame::show() { QWidget::show(); }
void HostFrame::hide() { QWidget::hide(); }

void HostFrame::focus() {
  raise();
  activateWindow();
}

void HostFrame::minimize() { showMinimized(); }

void HostFrame::restore() {
  if (QWidget::isMinimized() || QWidget::isMaximized()) showNormal();
}

void HostFrame::maximize() { showMaximized(); }
void HostFrame::unmaximize() {
  if (QWidget::isMaximized()) showNormal();
}

void HostFrame::setFullScreen(bool on) {
  if (on) {
    showFullScreen();
  } else if (QWidget::isFullScreen()) {
    showNormal();
  }
}

void HostFrame::zoom() {
  // A pinned size must not be changed by zooming; the button is disabled by the same flag.
  if (!resizable_) return;
  if (QWidget::isFullScreen()) {
    setFullScreen(false);
  } else if (QWidget::isMaximized()) {
    unmaximize();
  } else {
    maximize();
  }
}

void HostFrame::updateSystemButtons() {
  if (systemButtons_ == nullptr) return;  // still being made
  systemButtons_->setZoomEnabled(resizable_);
  systemButtons_->setVisible(windowFlags().testFlag(Qt::FramelessWindowHint) && !QWidget::isFullScreen());
  systemButtons_->raise();
}

void HostFrame::setOpacity(double opacity) {
  opacity_ = std::clamp(opacity, 0.0, 1.0);
  setWindowOpacity(opacity_);
}

void HostFrame::setFlag(Qt::WindowType flag, bool on) {
  // Setting a window flag hides a visible window, so a request that changes nothing must stop here
  // to avoid a needless hide and show.
  if (windowFlags().testFlag(flag) == on) return;
  // Read before the flag changes, as afterwards it would be false. A frame that was hidden stays
  // hidden.
  const bool wasVisible = QWidget::isVisible();
  setWindowFlag(flag, on);
  if (wasVisible) QWidget::show();  // Qt hides a window whose flags change
  updateSystemButtons();
}

void HostFrame::setAlwaysOnTop(bool on) { setFlag(Qt::WindowStaysOnTopHint, on); }

void HostFrame::setResizable(bool on) {
  resizable_ = on;
  if (on) {
    setMinimumSize(0, 0);
    setMaximumSize(kMaxSize, kMaxSize);
  } else {
    // Sets both the minimum and the maximum size to the current one, so undoing it means resetting
    // both limits, as the branch above does.
    setFixedSize(QWidget::size());
  }
  updateSystemButtons();
}

void HostFrame::startDragging() {
  if (!movable_) return;
  // There is no window handle until the native window has been created; a drag asked for earlier
  // does nothing.
  if (QWindow* w = windowHandle()) w->startSystemMove();
}

void HostFrame::close() { QWidget::close(); }

QRect HostFrame::normal() const {
  // While maximised or full screen, geometry() would be the enlarged rectangle. normalGeometry()
  // is the one the frame returns to, so position(), size() and frameRect() keep reporting that.
  return QWidget::isMaximized() || QWidget::isFullScreen() ? normalGeometry() : geometry();
}

void HostFrame::setPosition(const QPointF& topLeft) { move(topLeft.toPoint()); }

void HostFrame::setSize(const QSizeF& size) {
  const QSize s = size.toSize();
  // The pin has to move first, because resize() is held within the size limits: a frame pinned at
  // 400x300 and asked for 500x350 would otherwise stay at 400x300.
  if (!resizable_) setFixedSize(s);
  resize(s);
}

void HostFrame::setFrameRect(const QRectF& frame) {
  setSize(frame.size());
  move(frame.topLeft().toPoint());
}

QRect HostFrame::screenArea() const {
  QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  return s != nullptr ? s->availableGeometry() : QRect(0, 0, 1920, 1080);
}

void HostFrame::center() {
  const QRect area = screenArea();
  const QSize s = QWidget::size();
  // The area's own origin is added because a second screen or a panel can shift it. An 800x600
  // frame in a 1920x1040 area at (0, 0) goes to (560, 220).
  move(area.x() + (area.width() - s.width()) / 2, area.y() + (area.height() - s.height()) / 2);
}

void HostFrame::alignTopRight() {
  const QRect area = screenArea();
  move(area.x() + area.width() - QWidget::size().width(), area.y());
}

void HostFrame::addListener(app::WindowEventListener* listener) {
  // A listener added twice is kept once and so hears each event once. The frame does not own
  // listeners and never deletes them; each must be removed before it is destroyed.
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
  // Never set back: once a listener has been added, later closes no longer wait, even if all
  // listeners are removed.
  listened_ = true;
  // Clearing the mark while reading it makes the waiting close run once, not again for each
  // further listener.
  if (std::exchange(closeWaiting_, false)) {
    // The instance decides now, with prevent-close as it set it.
    QTimer::singleShot(0, this, [this] { QWidget::close(); });
  }
}

void HostFrame::removeListener(app::WindowEventListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void HostFrame::emitEvent(app::WindowEvent event) {
  // A listener may remove itself (or another) while it runs.
  const auto copy = listeners_;
  for (auto* listener : copy) {
    // The copy keeps the loop valid while listeners_ changes, and this test skips a listener
    // removed by an earlier one, which may already be destroyed. One added during the loop first
    // hears the next event.
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
      listener->onWindowEvent(event);
  }
}

void HostFrame::closeEvent(QCloseEvent* event) {
  if (!listened_) {
    // Hidden now, the starting instance would show it again at its end,
    // and nobody would hear of the close.
    event->ignore();
    closeWaiting_ = true;
    return;
  }
  if (preventClose_) {
    // The window stays open and the listeners decide. To close it for real they turn prevent-close
    // off and call close() again.
    event->ignore();
    emitEvent(app::WindowEvent::close);
    return;
  }
  event->accept();
  emitEvent(app::WindowEvent::close);
}

void HostFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    const auto old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    const auto now = windowState();
    // At most one event comes from this chain, with minimising tested first. A maximised frame
    // that is minimised and brought back keeps its maximised flag throughout, so it reports
    // minimize and then restore, with no second maximize.
    if (now.testFlag(Qt::WindowMinimized) && !old.testFlag(Qt::WindowMinimized)) {
      emitEvent(app::WindowEvent::minimize);
    } else if (old.testFlag(Qt::WindowMinimized) && !now.testFlag(Qt::WindowMinimized)) {
      emitEvent(app::WindowEvent::restore);
    } else if (now.testFlag(Qt::WindowMaximized) && !old.testFlag(Qt::WindowMaximized)) {
      emitEvent(app::WindowEvent::maximize);
    } else if (!now.testFlag(Qt::WindowMaximized) && old.testFlag(Qt::WindowMaximized)) {
      emitEvent(app::WindowEvent::unmaximize);
    }
    // Full screen is reported beside the other changes: a frame minimised
    // from full screen still left it.
    if (now.testFlag(Qt::WindowFullScreen) != old.testFlag(Qt::WindowFullScreen)) {
      emitEvent(now.testFlag(Qt::WindowFullScreen) ? app::WindowEvent::enterFullScreen
                                                   : app::WindowEvent::leaveFullScreen);
    }
    updateSystemButtons();
  } else if (event->type() == QEvent::ActivationChange) {
    // The circles are coloured by whether the window is active, so they need repainting here.
    if (systemButtons_ != nullptr) systemButtons_->update();
    emitEvent(isActiveWindow() ? app::WindowEvent::focus : app::WindowEvent::blur);
  }
}

void HostFrame::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  emitEvent(app::WindowEvent::moved);
}

void HostFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emitEvent(app::WindowEvent::resized);
}

bool HostFrame::event(QEvent* event) {
  // The instance's views are children added after the buttons (its root
  // view, and any it puts in its place later): the buttons stay on top.
  if (systemButtons_ != nullptr &&
      (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) &&
      static_cast<QChildEvent*>(event)->child() != systemButtons_) {
    // Raising only changes the stacking order and adds no child, so it does not lead back into
    // this branch.
    systemButtons_->raise();
  }
  return QWidget::event(event);
}

}  // namespace host
