#pragma once
// Soft-keyboard input of the touch-screen remote page: an on-screen
// keyboard writes into a hidden field that starts full of placeholder
// characters; each new content is compared with the last one and the
// difference goes to the peer as key presses or typed text. Lengths and
// positions count UTF-16 code units, as QString does. The desktop windows
// never open this page; the conversion is complete all the same.

#include <QString>

#include <memory>
#include <optional>

#include "ui/core/clock.hpp"

namespace ui {

class FFI;
class WindowContext;

// What one new content of the field sends: nothing, one key ("VK_BACK" or
// the character), or a text; `refill` asks for a fresh field after a
// bracket pair.
struct SoftKeyboardStep {
  enum class Kind { nothing, key, text };
  Kind kind = Kind::nothing;
  QString value;
  bool refill = false;
};
// The difference between the last content `old` and the new one `now`.
SoftKeyboardStep softKeyboardStep(const QString& old, const QString& now);

// The hidden field the on-screen keyboard writes into.
class SoftKeyboardField {
 public:
  virtual ~SoftKeyboardField() = default;
  virtual void setText(const QString& text) = 0;
  // The field is placed on the page only while shown.
  virtual void setShown(bool shown) = 0;
  // Focusing the field brings up the on-screen keyboard.
  virtual void focus() = 0;
};

class SoftKeyboardInput {
 public:
  static constexpr int kInitLength = 1024;
  static constexpr int64_t kOpenStepMs = 30;
  // "1" repeated 1024 times.
  static const QString& initText();

  SoftKeyboardInput(WindowContext& ctx, std::weak_ptr<FFI> ffi, SoftKeyboardField& field);
  ~SoftKeyboardInput();
  SoftKeyboardInput(const SoftKeyboardInput&) = delete;
  SoftKeyboardInput& operator=(const SoftKeyboardInput&) = delete;

  // Every new content of the field; ignored while the keyboard is locked.
  void handleSoftKeyboardInput(const QString& newValue);
  // One character (one or two code units) as a key.
  void inputChar(const QString& character);
  // Unlocks the keyboard and (re)opens it over a fresh field: the field is
  // shown 30 ms later and focused 30 ms after that.
  void openKeyboardUnlocked();

  bool keyboardUnlocked() const { return unlocked_; }
  void setKeyboardUnlocked(bool value) { unlocked_ = value; }
  const QString& lastValue() const { return last_; }

 private:
  void sendText(const QString& text);
  void restartTimer(std::function<void()> fn);

  WindowContext& ctx_;
  std::weak_ptr<FFI> ffi_;
  SoftKeyboardField& field_;
  QString last_;
  bool unlocked_ = false;
  std::optional<TimerId> timer_;
};

}  // namespace ui
