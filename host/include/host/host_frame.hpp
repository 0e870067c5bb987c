#pragma once
// A window's native frame in the host: a frameless top-level QWidget,
// transparent unless it is the main window, with the own-window manager's
// operations and its events. With prevent-close on, closing it only raises
// the `close` event. A close asked for before the window's instance listens
// (it shows while the instance still starts) waits for the first listener.
// While the interface hides the title bar (frameless, not full screen) the
// frame draws the system's title-bar buttons at its top-left, above the
// content; they act through the frame's own operations, so the instance
// hears them as window events.

#include <QWidget>

#include <vector>

#include "app/window_manager.hpp"

namespace host {

class SystemButtons;

class HostFrame final : public QWidget, public app::WindowManager {
 public:
  explicit HostFrame(bool isMainWindow);
  ~HostFrame() override;

  void waitUntilReadyToShow(const app::WindowOptions& options, std::function<void()> whenReady) override;
  void show() override;
  void hide() override;
  void focus() override;
  bool isVisible() const override { return QWidget::isVisible(); }
  bool isFocused() const override { return isActiveWindow(); }
  void minimize() override;
  bool isMinimized() const override { return QWidget::isMinimized(); }
  void restore() override;
  void maximize() override;
  void unmaximize() override;
  bool isMaximized() const override { return QWidget::isMaximized(); }
  void setFullScreen(bool on) override;
  bool isFullScreen() const override { return QWidget::isFullScreen(); }
  void setOpacity(double opacity) override;
  double opacity() const override { return opacity_; }
  void setTitle(const QString& title) override { setWindowTitle(title); }
  QString title() const override { return windowTitle(); }
  void setAlwaysOnTop(bool on) override;
  bool isAlwaysOnTop() const override { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }
  void setResizable(bool on) override;
  bool isResizable() const override { return resizable_; }
  void setMovable(bool on) override { movable_ = on; }
  bool isMovable() const { return movable_; }
  void startDragging() override;
  void setPreventClose(bool on) override { preventClose_ = on; }
  bool isPreventClose() const override { return preventClose_; }
  void close() override;
  QPointF position() const override { return QPointF(normal().topLeft()); }
  void setPosition(const QPointF& topLeft) override;
  QSizeF size() const override { return QSizeF(normal().size()); }
  void setSize(const QSizeF& size) override;
  void center() override;
  void alignTopRight() override;
  void addListener(app::WindowEventListener* listener) override;
  void removeListener(app::WindowEventListener* listener) override;

  // The frame as set, in logical pixels.
  QRectF frameRect() const { return QRectF(normal()); }
  void setFrameRect(const QRectF& frame);
  bool isMainWindow() const { return isMainWindow_; }
  // The theme the interface asked the frame to be drawn in (no native
  // frame here: only kept).
  QString windowTheme;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QRect normal() const;
  QRect screenArea() const;
  void emitEvent(app::WindowEvent event);
  void setFlag(Qt::WindowType flag, bool on);
  // Zoom: maximised and back; a full-screen window leaves full screen.
  void zoom();
  void updateSystemButtons();

  bool isMainWindow_;
  bool preventClose_ = false;
  bool listened_ = false;
  bool closeWaiting_ = false;
  bool resizable_ = true;
  bool movable_ = true;
  double opacity_ = 1;
  std::vector<app::WindowEventListener*> listeners_;
  SystemButtons* systemButtons_ = nullptr;  // a child: owned by the frame
};

}  // namespace host
