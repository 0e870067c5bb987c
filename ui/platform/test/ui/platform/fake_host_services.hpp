/*
 * Stands in for the desktop with in-memory state that a test presets and reads back through public
 * members. Clipboard writes, wake-lock switches and notices are kept in call order, repeats
 * included. The appearance listener runs synchronously inside `change`.
 */
#pragma once
// Recording fakes of the host services.

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

#include "ui/platform/host_services.hpp"

namespace ui::test {

class FakeClipboard final : public Clipboard {
 public:
  QString text() const override { return text_; }
  void setText(const QString& text) override {
    // Thrown before anything is stored, so a refused write leaves both the text and `writes` as
    // they were.
    if (failing) throw std::runtime_error("clipboard unavailable");
    text_ = text;
    writes.push_back(text);
  }
  QStringList writes;
  // A clipboard that refuses every write (throws).
  bool failing = false;

 private:
  QString text_;
};

class FakeWakeLock final : public WakeLock {
 public:
  void setEnabled(bool on) override {
    enabled = on;
    changes.push_back(on);
  }
  bool enabled = false;
  std::vector<bool> changes;
};

class FakeSystemAppearance final : public SystemAppearance {
 public:
  Appearance current() const override { return appearance; }
  void onChanged(std::function<void(Appearance)> callback) override { callback_ = std::move(callback); }
  // Switches the appearance and tells the listener, as the system would.
  void change(Appearance a) {
    // Set before the callback runs, so a listener that reads `current()` sees the new value.
    appearance = a;
    if (callback_) callback_(a);
  }
  Appearance appearance = Appearance::light;

 private:
  std::function<void(Appearance)> callback_;
};

class FakeToastSink final : public ToastSink {
 public:
  struct Notice {
    QString text;
    ToastOptions options;
  };
  void showToast(const QString& text) override { toasts.push_back(text); }
  void showNotice(const QString& text, const ToastOptions& options) override {
    // Options or not, the text lands in `toasts`, which thus holds both kinds in order; `notices`
    // has only those with options.
    toasts.push_back(text);
    notices.push_back({text, options});
  }
  void dismissNotice(const QString& tag) override { dismissed.push_back(tag); }
  QStringList toasts;
  std::vector<Notice> notices;
  QStringList dismissed;
};

}  // namespace ui::test
