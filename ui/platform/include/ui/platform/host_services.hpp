#pragma once
// What the interface asks of the host beyond the bridge: the clipboard, the
// wake lock, the system's appearance and short notices. Each window's
// WindowContext holds one of each; tests give recording fakes
// (ui/platform/test), the host its Qt implementations.

#include <QString>

#include <functional>

namespace ui {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual QString text() const = 0;
  virtual void setText(const QString& text) = 0;
};

// Keeps the system and display awake while on.
class WakeLock {
 public:
  virtual ~WakeLock() = default;
  virtual void setEnabled(bool on) = 0;
};

enum class Appearance { light, dark };

class SystemAppearance {
 public:
  virtual ~SystemAppearance() = default;
  virtual Appearance current() const = 0;
  // Called on the window's thread after the system's appearance changed;
  // replaces an earlier callback.
  virtual void onChanged(std::function<void(Appearance)> callback) = 0;
};

// Short notices; until the toast view lands, a debug line.
class ToastSink {
 public:
  virtual ~ToastSink() = default;
  virtual void showToast(const QString& text) = 0;
};

}  // namespace ui
