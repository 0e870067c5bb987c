#pragma once
// What the interface asks of the host beyond the bridge: the clipboard, the
// wake lock, the system's appearance and short notices. Each window's
// WindowContext holds one of each; tests give recording fakes
// (ui/platform/test), the host its Qt implementations.

#include <QString>

#include <cstdint>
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

// How a notice shows: its duration, a red error notice, a loading notice
// (with a spinner, until replaced), whether a click closes it, and its
// place (-1 left/top to 1 right/bottom). A notice with a `tag` replaces the
// one shown under the same tag.
struct ToastOptions {
  int64_t durationMs = 3000;
  bool error = false;
  bool loading = false;
  bool closeOnClick = false;
  QString tag{};
  double alignX = 0;
  double alignY = 0.8;
  friend bool operator==(const ToastOptions&, const ToastOptions&) = default;
};

// Short notices of the window, shown untranslated.
class ToastSink {
 public:
  virtual ~ToastSink() = default;
  virtual void showToast(const QString& text) = 0;
  // The default places a plain notice.
  virtual void showNotice(const QString& text, const ToastOptions& options) {
    static_cast<void>(options);
    showToast(text);
  }
  // Removes the notice shown under `tag`, if any.
  virtual void dismissNotice(const QString& tag) { static_cast<void>(tag); }
};

}  // namespace ui
