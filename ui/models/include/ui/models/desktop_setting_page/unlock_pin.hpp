#pragma once
// The unlock PIN's rules: the check that unlocks a locked settings tab and
// the form of the set-PIN dialog. The core keeps the PIN; nothing here
// keeps it beyond one call, and no log line holds it.

#include <QString>

#include <cstdint>
#include <optional>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;

namespace settings {

// The PIN check of one window. Each submission reads the core's PIN afresh
// and compares digests in constant time. After each consecutive failure
// submitting is refused for 1 s, doubling up to 60 s; the count outlives
// the dialog (the window keeps one check) and a success resets it.
class UnlockPinCheck final {
 public:
  static constexpr int64_t kFirstWaitMs = 1000;
  static constexpr int64_t kLongestWaitMs = 60000;

  explicit UnlockPinCheck(WindowContext& ctx);
  ~UnlockPinCheck();
  UnlockPinCheck(const UnlockPinCheck&) = delete;
  UnlockPinCheck& operator=(const UnlockPinCheck&) = delete;

  // The window's check, made on first use.
  static UnlockPinCheck& of(WindowContext& ctx);

  enum class Result { unlocked, wrong, waiting };
  // `typed` is trimmed first. While waiting nothing is read or compared.
  Result submit(const QString& typed);

  // True while submitting is refused; notifies when it changes.
  const Observable<bool>& waiting() const { return waiting_; }
  int failures() const { return failures_; }
  // The refusal after `failures` consecutive failures.
  static int64_t waitAfter(int failures);

 private:
  void startWait();

  WindowContext& ctx_;
  int failures_ = 0;
  Observable<bool> waiting_{false};
  TimerId timer_ = 0;
};

// True when the two texts' SHA-256 digests are equal (constant time over
// the digests; the byte copies are wiped).
bool samePin(const QString& a, const QString& b);

// The set-PIN dialog's form: both fields start with the current PIN; the
// length limit is the core's, asked when the form is made.
class UnlockPinForm final {
 public:
  UnlockPinForm(WindowContext& ctx, const QString& currentPin);
  ~UnlockPinForm();

  int maxLength() const { return maxLength_; }
  const QString& initialPin() const { return initial_; }
  const std::optional<QString>& pinError() const { return pinError_; }
  const std::optional<QString>& confirmationError() const { return confirmationError_; }

  // Trims both, compares, stores; true when stored (the dialog closes).
  bool submit(const QString& pin, const QString& confirmation);

 private:
  WindowContext& ctx_;
  QString initial_;
  int maxLength_;
  std::optional<QString> pinError_;
  std::optional<QString> confirmationError_;
};

}  // namespace settings
}  // namespace ui
