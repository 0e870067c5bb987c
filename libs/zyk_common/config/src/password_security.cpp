/*
 * Seals short secrets with a key bound to the machine and opens them again. The key comes from the
 * machine uid, cached after the first successful read, or from a registered device key source when
 * the uid cannot be read. Sealed bytes become base64 text behind a two-character prefix: "00" for
 * single values and "01" for hashed storage, whose content is itself a "00" text. The text
 * functions go through symmetric_crypt, which prepares libsodium before it seals or opens. A key
 * source must be registered before a key is needed without a uid.
 */
#include <zyk_common/password_security.hpp>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <platform/services.hpp>
#include <zyk_common/base64.hpp>
#include <result/check.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/utf8.hpp>

namespace zyk_common::password_security {

namespace {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

const log::Target kPasswordSecurityLog{"zyk_common::password_security"};
const log::Target kRootLog{"zyk_common"};

constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;      // 32
constexpr size_t kNonceBytes = crypto_secretbox_NONCEBYTES;  // 24
constexpr size_t kTagBytes = crypto_secretbox_MACBYTES;      // 16
// A version byte and the nonce, 25 bytes in all. With the tag, a sealed value is 41 bytes longer
// than its plain text.
constexpr size_t kHeaderBytes = 1 + kNonceBytes;
constexpr unsigned kMaxUidFailureLines = 30;

void ensure_sodium_for_strength() {
  static const int ready = sodium_init();
  (void)ready;
}

// A key that is wiped when it goes out of scope.
struct Key {
  std::array<uint8_t, kKeyBytes> bytes{};
  explicit Key(std::span<const uint8_t> material) {
    // Material of another length is fitted to 32 bytes: a 36-byte uid loses its last 4 bytes, and
    // a 10-byte one is followed by 22 zero bytes. Changing this would make existing values
    // unreadable.
    size_t n = std::min(material.size(), bytes.size());
    std::copy_n(material.begin(), n, bytes.begin());
  }
  // Not copyable, so there is a single buffer for the destructor to wipe.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Holds a reference, so the vector must outlive it. It wipes on every way out of the scope, early
// returns included.
struct WipeOnExit {
  std::vector<uint8_t>& bytes;
  ~WipeOnExit() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  }
};

// The once-settable machine-uid cache: the first successful read wins.
std::atomic<const std::string*> g_uid{nullptr};
std::once_flag g_retry_flag;
std::atomic<unsigned> g_uid_failures{0};
std::atomic<const DeviceKeySource*> g_key_source{nullptr};

std::optional<std::vector<uint8_t>> stored_device_public_key() {
  const DeviceKeySource* source = g_key_source.load(std::memory_order_acquire);
  // A missing source simply means no second key here, whereas machine_key_material treats it as a
  // fatal error.
  return source != nullptr ? source->stored_public_key() : std::nullopt;
}

const std::string* cached_uid() { return g_uid.load(std::memory_order_acquire); }

void remember_uid(const std::string& uid) {
  auto* fresh = new std::string(uid);
  const std::string* expected = nullptr;
  // Of several threads only one can replace the null pointer, and the others delete their copy.
  // The winner is never freed, so readers can use it without a lock.
  if (!g_uid.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
}

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The one-time start of the machine-uid cache.
void retry_machine_uid() {
  const auto& services = platform::services();
  std::string name = "Unknown";
  auto user = services.user_accounts->effective_user_name();
  if (user.ok() && is_valid_utf8(*user)) {
    name = *user;
    while (!name.empty() && name.back() == '\0') name.pop_back();
  }
  // Each failure is followed by a 50 ms sleep, so the first request for a key can spend 400 ms
  // sleeping, or 800 ms for root.
  const int tries = name == "root" ? 16 : 8;
  for (int n = 0; n < tries; ++n) {
    auto uid = services.machine_uid->read_machine_uid();
    if (uid.ok()) {
      remember_uid(*uid);
      return;
    }
    ZLOG_ERROR(kRootLog, "Failed to get machine uid in macOS retry #{}: {}", n, uid.error().text);
    services.clock->sleep(std::chrono::milliseconds(50));
  }
}

bool open_current(std::span<const uint8_t> data, const Key& key, std::vector<uint8_t>& out) {
  // The size check comes first: it guards data[0] and keeps the unsigned subtraction below from
  // wrapping. The minimum is 41 bytes, which is a sealed empty text.
  if (data.size() < kHeaderBytes + kTagBytes || data[0] != 1) return false;
  out.resize(data.size() - kHeaderBytes - kTagBytes);
  return crypto_secretbox_open_easy(out.data(), data.data() + kHeaderBytes, data.size() - kHeaderBytes,
                                    data.data() + 1, key.bytes.data()) == 0;
}

bool open_legacy(std::span<const uint8_t> data, const Key& key, std::vector<uint8_t>& out) {
  // This format has no version byte and no nonce of its own, so the input is the tag followed by
  // the encrypted text.
  if (data.size() < kTagBytes) return false;
  static const std::array<uint8_t, kNonceBytes> zero_nonce{};
  out.resize(data.size() - kTagBytes);
  return crypto_secretbox_open_easy(out.data(), data.data(), data.size(), zero_nonce.data(),
                                    key.bytes.data()) == 0;
}

bool open_with(std::span<const uint8_t> data, std::span<const uint8_t> material, std::vector<uint8_t>& out) {
  Key key(material);
  // Legacy data can begin with the byte 1 by chance. It then fails the tag check here and still
  // gets its turn below.
  if (open_current(data, key, out)) return true;
  return open_legacy(data, key, out);
}

Result<std::vector<uint8_t>> seal(std::span<const uint8_t> data) {
  std::vector<uint8_t> material = machine_key_material();
  WipeOnExit wipe{material};
  Key key(material);
  std::vector<uint8_t> out(kHeaderBytes + kTagBytes + data.size());
  out[0] = 1;
  // A new nonce for each call, so sealing the same text twice gives different results.
  randombytes_buf(out.data() + 1, kNonceBytes);
  crypto_secretbox_easy(out.data() + kHeaderBytes, data.data(), data.size(), out.data() + 1,
                        key.bytes.data());
  return out;
}

Result<std::vector<uint8_t>> open(std::span<const uint8_t> data) {
  std::vector<uint8_t> material = machine_key_material();
  WipeOnExit wipe_material{material};
  std::vector<uint8_t> out;
  if (open_with(data, material, out)) return out;
  // Second chance with the stored public key. It opens values sealed while the uid was unreadable,
  // if that same key was used then.
  auto public_key = stored_device_public_key();
  if (!public_key) return make_error(ErrorKind::InvalidData, "");
  // The same key has just failed, so another attempt could not succeed.
  if (*public_key == material) return make_error(ErrorKind::InvalidData, "");
  if (open_with(data, *public_key, out)) return out;
  if (!out.empty()) sodium_memzero(out.data(), out.size());
  return make_error(ErrorKind::InvalidData, "");
}

std::string text_of(const std::vector<uint8_t>& bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> decode_after_prefix(std::string_view text, std::string_view prefix) {
  // At least one character must follow the prefix, so a bare "00" counts as ordinary text.
  if (text.size() < 3 || text.substr(0, 2) != prefix) return std::nullopt;
  return base64_decode(text.substr(2));
}

std::span<const uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<std::vector<uint8_t>> symmetric_crypt(std::span<const uint8_t> data, bool encrypt) {
  ensure_sodium_for_strength();
  return encrypt ? seal(data) : open(data);
}

bool protected_length_fits(std::string_view text, size_t max_len) {
  if (text.size() <= max_len) return true;  // never more characters than bytes
  size_t chars = utf8_char_count(text);
  if (chars <= max_len) return true;
  ZLOG_ERROR(kPasswordSecurityLog, "Refusing to store a protected value of {} characters (limit {})", chars, max_len);
  return false;
}

// Judges by shape alone, without the key: prefix, valid base64 and at least 16 bytes, the size of
// a tag. A value sealed on another machine therefore still counts as sealed.
bool looks_sealed(std::string_view text) {
  auto bytes = decode_after_prefix(text, "00");
  return bytes && bytes->size() >= kTagBytes;
}

Result<std::string> encrypt_str_or_original(std::string_view text, size_t max_len) {
  if (text.empty()) return std::string();
  // Tested before the length, because sealed text is much longer than its source: 128 bytes seal
  // to 169 bytes, which is over 220 base64 characters. The limit would otherwise reject values
  // that are already protected.
  if (looks_sealed(text)) {
    ZLOG_ERROR(kPasswordSecurityLog, "Duplicate encryption!");
    return std::string(text);
  }
  if (!protected_length_fits(text, max_len)) {
    return make_error(ErrorKind::InvalidInput, "protected value too long");
  }
  auto sealed = symmetric_crypt(span_of(text), true);
  if (!sealed.ok()) return sealed.error();
  return "00" + base64_encode(*sealed);
}

OpenedText decrypt_str_or_original(std::string_view text) {
  if (auto bytes = decode_after_prefix(text, "00")) {
    auto opened = symmetric_crypt(*bytes, false);
    if (opened.ok()) {
      WipeOnExit wipe{opened.value()};
      return OpenedText{text_of(*opened), true, false};
    }
  }
  // Asks for a store only when the text is plain: "1234" gives true. Sealed text that does not
  // open comes back unchanged with false, so callers are not told to rewrite it.
  bool store_needed = !text.empty() && !looks_sealed(text);
  return OpenedText{std::string(text), false, store_needed};
}

OpenedText open_hashed_storage(std::string_view text) {
  if (auto bytes = decode_after_prefix(text, "01")) {
    auto opened = symmetric_crypt(*bytes, false);
    if (opened.ok()) {
      WipeOnExit wipe{opened.value()};
      return OpenedText{text_of(*opened), true, false};
    }
  }
  // Unlike decrypt_str_or_original, this asks for a store whenever opening fails, even for empty
  // text.
  return OpenedText{std::string(text), false, true};
}

std::optional<std::array<uint8_t, 32>> hashed_storage_digest(std::string_view text) {
  OpenedText opened = open_hashed_storage(text);
  if (!opened.decrypted) return std::nullopt;
  // The opened text is a second layer: "00" followed by the base64 of 32 bytes, which is only
  // decoded and not decrypted.
  auto digest = decode_after_prefix(opened.text, "00");
  sodium_memzero(opened.text.data(), opened.text.size());
  if (!digest || digest->size() != 32) return std::nullopt;
  std::array<uint8_t, 32> out{};
  std::copy(digest->begin(), digest->end(), out.begin());
  sodium_memzero(digest->data(), digest->size());
  return out;
}

std::vector<uint8_t> machine_key_material() {
  // Threads that arrive during the retries wait here for them to end. If all tries fail they are
  // not repeated, and later calls make one attempt each.
  std::call_once(g_retry_flag, retry_machine_uid);
  if (const std::string* uid = cached_uid()) return bytes_of(*uid);
  auto uid = platform::services().machine_uid->read_machine_uid();
  if (uid.ok()) {
    remember_uid(*uid);
    return bytes_of(*uid);
  }
  unsigned seen = g_uid_failures.load(std::memory_order_relaxed);
  while (seen < kMaxUidFailureLines) {
    // A failed exchange reloads seen and the loop tests the limit again, so concurrent failures
    // together log at most 30 lines.
    if (g_uid_failures.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
      ZLOG_ERROR(kRootLog, "Failed to get machine uid: {}", uid.error().text);
      break;
    }
  }
  const DeviceKeySource* source = g_key_source.load(std::memory_order_acquire);
  ZYK_CHECK(source != nullptr, "no device key source is registered (the configuration store registers it)");
  // The fallback key is not cached, so a later call that can read the uid switches to it.
  return source->public_key();
}

void register_device_key_source(const DeviceKeySource* source) {
  // Keeps only the pointer, so the source must stay alive while keys are in use. The release store
  // pairs with the acquire loads above.
  g_key_source.store(source, std::memory_order_release);
}

// Looks only at the cache and reads nothing, so it stays false until some request for a key has
// obtained the uid.
bool machine_uid_known() { return cached_uid() != nullptr; }

}  // namespace zyk_common::password_security
