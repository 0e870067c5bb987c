#pragma once
// The window manager of a window's own native frame, as the host gives it
// to the window's instance. Calls are made on the window's thread and act at
// once (reads answer the frame's current state); coordinates are logical
// pixels with the origin at the top-left corner of the primary screen.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace app {

// Options applied when a window is made ready, before it is first shown.
struct WindowOptions {
  std::optional<QSizeF> size;
  bool center = false;
  std::optional<bool> alwaysOnTop;    // none: unchanged
  bool transparentBackground = true;  // the main window keeps its default
  bool skipTaskbar = false;
  bool titleBarHidden = true;  // the interface draws its own title and tab bar

  friend bool operator==(const WindowOptions&, const WindowOptions&) = default;
};

// What the native frame reports about itself. `close` is the user's request
// (the system's close control); while prevent-close is on the frame stays.
// `restore` is the way back from minimised; `enterFullScreen` and
// `leaveFullScreen` follow the frame's full-screen state, whoever changed it.
enum class WindowEvent {
  maximize,
  unmaximize,
  minimize,
  focus,
  blur,
  moved,
  resized,
  close,
  restore,
  enterFullScreen,
  leaveFullScreen
};

// Receives a frame's events on the window's thread. A listener removes
// itself before it goes; the source never owns it.
class WindowEventListener {
 public:
  virtual ~WindowEventListener() = default;
  virtual void onWindowEvent(WindowEvent event) = 0;
};

class WindowManager {
 public:
  virtual ~WindowManager() = default;

  // Applies `options`, then runs `whenReady` on a later turn of the window's
  // event loop (never inside this call).
  virtual void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> whenReady) = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual bool isVisible() const = 0;
  virtual bool isFocused() const = 0;

  virtual void minimize() = 0;
  virtual bool isMinimized() const = 0;
  // Back from minimised (or maximised) to the normal frame.
  virtual void restore() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool isMaximized() const = 0;
  virtual void setFullScreen(bool on) = 0;
  virtual bool isFullScreen() const = 0;

  // 0 (invisible) to 1 (opaque).
  virtual void setOpacity(double opacity) = 0;
  virtual double opacity() const = 0;
  virtual void setTitle(const QString& title) = 0;
  virtual QString title() const = 0;
  virtual void setAlwaysOnTop(bool on) = 0;
  virtual bool isAlwaysOnTop() const = 0;
  virtual void setResizable(bool on) = 0;
  virtual bool isResizable() const = 0;
  // Native dragging of the frame (the interface's own title bar moves it).
  virtual void setMovable(bool on) = 0;
  // Starts a native drag of the frame by the pointer, as the title bar does.
  virtual void startDragging() = 0;
  // On: the close control raises the `close` event and the frame stays.
  virtual void setPreventClose(bool on) = 0;
  virtual bool isPreventClose() const = 0;
  // Closes the frame as the close control would; with prevent-close on it
  // only raises the `close` event.
  virtual void close() = 0;

  // The normal frame: position of the top-left corner and size, without
  // device-pixel-ratio scaling.
  virtual QPointF position() const = 0;
  virtual void setPosition(const QPointF& topLeft) = 0;
  virtual QSizeF size() const = 0;
  virtual void setSize(const QSizeF& size) = 0;
  // Centres the frame on its screen's visible area.
  virtual void center() = 0;
  // Moves the frame to the top-right corner of its screen's visible area.
  virtual void alignTopRight() = 0;

  virtual void addListener(WindowEventListener* listener) = 0;
  virtual void removeListener(WindowEventListener* listener) = 0;
};

}  // namespace app
