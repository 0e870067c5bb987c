/*
 * Checks a typed unlock PIN against the one the bridge returns, and stores a new PIN from a form
 * with a confirmation field. The check lives in the window's registry, so its users there share
 * one failure count and one wait. A wrong PIN starts a timer whose delay doubles with each failure
 * in a row, and submissions are refused until it fires. The form compares its two trimmed fields,
 * passes the PIN to the core and turns a refusal into error text.
 */
#include "ui/models/desktop_setting_page/unlock_pin.hpp"

#include <QByteArray>

#include <sodium.h>

#include <zyk_common/log.hpp>

#include <algorithm>
#include <array>
#include <memory>

#include "ui/core/options.hpp"
#include "ui/core/registry.hpp"
#include "ui/core/window_context.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kUnlockPinLog{"ui::models::settings"};

using PinDigest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

// Digests have one fixed size, which lets samePin compare texts of different lengths.
PinDigest pinDigestOf(const QString& text) {
  QByteArray bytes = text.toUtf8();
  PinDigest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                     static_cast<unsigned long long>(bytes.size()));
  sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
  return digest;
}

// Zeroing has to come before clear(), which lets go of the buffer.
void wipePinText(QString& text) {
  if (text.isEmpty()) return;
  text.detach();
  sodium_memzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
  text.clear();
}

}  // namespace

bool samePin(const QString& a, const QString& b) {
  PinDigest da = pinDigestOf(a);
  PinDigest db = pinDigestOf(b);
  // sodium_memcmp needs equal lengths and takes the same time wherever the bytes differ.
  const bool same = sodium_memcmp(da.data(), db.data(), da.size()) == 0;
  sodium_memzero(da.data(), da.size());
  sodium_memzero(db.data(), db.size());
  return same;
}

UnlockPinCheck::UnlockPinCheck(WindowContext& ctx) : ctx_(ctx) {}

// The timer's callback captures this, so a pending one must not outlive the object. A timer_ of 0
// means none is pending.
UnlockPinCheck::~UnlockPinCheck() {
  if (timer_ != 0) ctx_.timers().cancel(timer_);
}

UnlockPinCheck& UnlockPinCheck::of(WindowContext& ctx) {
  if (auto* check = ctx.registry().tryFind<UnlockPinCheck>(QString())) return *check;
  return ctx.registry().put<UnlockPinCheck>(QString(), std::make_shared<UnlockPinCheck>(ctx));
}

// The wait is kFirstWaitMs doubled once per failure after the first, up to kLongestWaitMs. With
// 1000 and 60000, three failures give 4000, and seven reach 64000 and are cut to 60000. The loop
// stops at the cap, so a large count cannot overflow.
int64_t UnlockPinCheck::waitAfter(int failures) {
  if (failures <= 0) return 0;
  int64_t wait = kFirstWaitMs;
  for (int i = 1; i < failures && wait < kLongestWaitMs; ++i) wait *= 2;
  return std::min(wait, kLongestWaitMs);
}

UnlockPinCheck::Result UnlockPinCheck::submit(const QString& typed) {
  // Tested first, so a submission during the wait neither reads the stored PIN nor adds to the
  // count.
  if (waiting_.get()) return Result::waiting;
  auto stored = ctx_.bridge().mainGetUnlockPin();
  if (!stored) ZLOG_DEBUG(kUnlockPinLog, "main_get_unlock_pin failed: {}", stored.error().toString().toStdString());
  QString expected = stored ? stored.value() : QString();
  QString entered = typed.trimmed();
  // No PIN set (or none readable) unlocks nothing.
  const bool same = !expected.isEmpty() && samePin(entered, expected);
  wipePinText(expected);
  wipePinText(entered);
  if (same) {
    failures_ = 0;
    return Result::unlocked;
  }
  // Counted before startWait, which takes the delay from failures_.
  ++failures_;
  ZLOG_DEBUG(kUnlockPinLog, "wrong unlock PIN ({} in a row)", failures_);
  startWait();
  return Result::wrong;
}

void UnlockPinCheck::startWait() {
  if (timer_ != 0) ctx_.timers().cancel(timer_);
  waiting_.set(true);
  timer_ = ctx_.timers().singleShot(waitAfter(failures_), [this] {
    timer_ = 0;
    waiting_.set(false);
  });
}

UnlockPinForm::UnlockPinForm(WindowContext& ctx, const QString& currentPin) : ctx_(ctx), initial_(currentPin) {
  auto r = ctx_.bridge().mainMaxEncryptLen();
  if (!r) ZLOG_DEBUG(kUnlockPinLog, "main_max_encrypt_len failed: {}", r.error().toString().toStdString());
  // 128 is the core's own limit; a failed read keeps the fields usable.
  maxLength_ = r ? static_cast<int>(std::min<uint64_t>(r.value(), 32767)) : 128;
}

UnlockPinForm::~UnlockPinForm() { wipePinText(initial_); }

// Two empty fields match and are sent on as an empty PIN. From the core, an empty answer means
// stored; other text is the reason for refusal, shown translated.
bool UnlockPinForm::submit(const QString& pin, const QString& confirmation) {
  pinError_.reset();
  confirmationError_.reset();
  const QString p = pin.trimmed();
  const QString c = confirmation.trimmed();
  if (p != c) {
    confirmationError_ = translate(ctx_, QStringLiteral("The confirmation is not identical."));
    return false;
  }
  auto r = ctx_.bridge().mainSetUnlockPin(p);
  if (!r) {
    ZLOG_DEBUG(kUnlockPinLog, "main_set_unlock_pin failed: {}", r.error().toString().toStdString());
    pinError_ = r.error().message.isEmpty() ? r.error().toString() : r.error().message;
    return false;
  }
  if (r.value().isEmpty()) return true;
  pinError_ = translate(ctx_, r.value());
  return false;
}

}  // namespace ui::settings
