#pragma once
// Host facts a session's input needs: the keyboard's lock keys, and the
// geometry of the window's frame and of the other remote-desktop windows.
// The lock keys come with each window's WindowContext (the host gives its
// X11 form); the session-window geometry is registered in the window's
// registry (its form over the multi-window manager lives in ui/windows).
// Recording fakes are in ui/platform/test.

#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ui {

// Which lock keys are on.
struct LockKeys {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
  friend bool operator==(const LockKeys&, const LockKeys&) = default;
};

// Asked once per key event, on the window's thread.
class LockKeyState {
 public:
  virtual ~LockKeyState() = default;
  virtual LockKeys current() = 0;
};

// The geometry a drag needs to go on over other session windows.
class SessionWindowGeometry {
 public:
  // The texts of the records of the other active remote-desktop windows,
  // as the main window collects them; none when the main window did not
  // answer.
  using CoordsAnswer = std::function<void(std::optional<QStringList> texts)>;

  virtual ~SessionWindowGeometry() = default;
  // `done` runs on the window's thread, possibly before this returns.
  virtual void otherRemoteWindowCoords(CoordsAnswer done) = 0;
  // This window's frame on the local screen; none when it cannot be had
  // (a hidden window).
  virtual std::optional<QRectF> ownFrame() = 0;
  // This window's ID, for messages.
  virtual int ownWindowId() const = 0;
};

}  // namespace ui
