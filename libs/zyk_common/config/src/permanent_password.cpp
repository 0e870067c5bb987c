/*
 * Keeps the device's permanent password, its salt and the unlock PIN. A new password is hashed
 * with the salt, the digest is sealed under the machine key, and the result is stored in the
 * config next to that salt; a stored hash therefore blocks later changes of the salt. A preset
 * from the hard settings counts while the device has no password of its own. Storages from older
 * forms, clear or sealed, are still recognised when the code decides whether a password exists.
 * Config access goes through scoped read and write locks.
 */
#include <zyk_common/config/permanent_password.hpp>

#include <sodium.h>

#include <zyk_common/base64.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/keys.hpp>
#include <zyk_common/config/trusted_devices.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/password_security.hpp>
#include <zyk_common/utf8.hpp>

namespace zyk_common::config {

namespace {

namespace ps = password_security;

const log::Target kPermanentPasswordLog{"zyk_common::config"};
const log::Target kStorageLog{"zyk_common::config::permanent_password"};

constexpr size_t kMaxInnerDigestChars = 128;

void ensure_sodium_for_pin() {
  // A static local is initialised once, even when several threads arrive together.
  static const int ready = sodium_init();
  (void)ready;
}

// The string keeps its length and is then full of zero bytes, so callers must not use its text
// afterwards.
void wipe_secret(std::string& text) { sodium_memzero(text.data(), text.size()); }

template <size_t N>
void wipe_secret(std::array<uint8_t, N>& bytes) {
  sodium_memzero(bytes.data(), bytes.size());
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The 32 bytes of a salted preset storage ("00" + Base64 of exactly 32).
std::optional<std::vector<uint8_t>> preset_digest(std::string_view storage) {
  if (storage.size() < 3 || !starts_with(storage, "00")) return std::nullopt;
  auto bytes = base64_decode(storage.substr(2));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return bytes;
}

// Whether `password` is the build's preset password.
bool matches_preset(std::string_view password) {
  auto [storage, salt] = permanent_password::get_preset_password_and_salt();
  bool match = false;
  if (salt.empty()) {
    // The lengths are compared first because sodium_memcmp reads the same number of bytes from
    // both sides. An empty storage means there is no preset and matches nothing.
    match = !storage.empty() && storage.size() == password.size() &&
            sodium_memcmp(storage.data(), password.data(), password.size()) == 0;
  } else if (auto digest = preset_digest(storage)) {
    auto hash = permanent_password::permanent_password_hash(password, salt);
    match = sodium_memcmp(hash.data(), digest->data(), hash.size()) == 0;
    wipe_secret(hash);
    sodium_memzero(digest->data(), digest->size());
  }
  wipe_secret(storage);
  return match;
}

// Whether a storage text can only be checked with the current salt, so that
// replacing the salt would lose the password.
bool bound_to_salt(const std::string& storage) {
  if (storage.empty()) return false;
  if (ps::hashed_storage_digest(storage)) return true;
  if (utf8_char_count(storage) == 1) return false;
  // A "01" text that does not open here may still be a hash sealed under another key, so it counts
  // as bound.
  if (starts_with(storage, "01")) return true;
  auto opened = ps::decrypt_str_or_original(storage);
  wipe_secret(opened.text);
  // Both flags false means a text that looks sealed but cannot be read, for example one from
  // another machine. It might depend on the salt, so the cautious answer is true.
  return !(opened.decrypted || opened.store_needed);
}

// "01" + Base64 of the sealed "00" + Base64(SHA-256(password || salt)).
std::optional<std::string> hashed_storage(std::string_view password, std::string_view salt) {
  auto digest = permanent_password::permanent_password_hash(password, salt);
  // 2 + 44 = 46 characters, well below the limit checked next. Sealing makes them 87 bytes, and
  // the final text has 2 + 116 = 118 characters.
  std::string inner = "00" + base64_encode(digest);
  wipe_secret(digest);
  std::optional<std::string> storage;
  if (utf8_char_count(inner) <= kMaxInnerDigestChars) {
    auto sealed = ps::symmetric_crypt({reinterpret_cast<const uint8_t*>(inner.data()), inner.size()}, true);
    if (sealed.ok()) storage = "01" + base64_encode(*sealed);
  }
  wipe_secret(inner);
  return storage;
}

}  // namespace

// ---- Storage helpers ----------------------------------------------------------

namespace permanent_password {

std::array<uint8_t, 32> permanent_password_hash(std::string_view password, std::string_view salt) {
  ensure_sodium_for_pin();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const uint8_t*>(password.data()), password.size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const uint8_t*>(salt.data()), salt.size());
  std::array<uint8_t, 32> out{};
  crypto_hash_sha256_final(&state, out.data());
  // The hash state can still hold bytes of the password.
  sodium_memzero(&state, sizeof state);
  return out;
}

// Tells whether a non-empty storage can serve as a password. The order of the checks matters: a
// digest needs its salt, a "01" text that opens to something else is an error, and a "01" text
// that does not open falls through and passes as an old clear password. Of the rest, just a "00"
// text that looks sealed but will not open is refused.
bool classify_password_storage(std::string_view storage, bool salt_present) {
  if (storage.empty()) return false;
  if (ps::hashed_storage_digest(storage)) return salt_present;
  if (starts_with(storage, "01")) {
    auto opened = ps::open_hashed_storage(storage);
    wipe_secret(opened.text);
    if (opened.decrypted) {
      ZLOG_ERROR(kStorageLog, "Permanent password storage looks current but cannot be decoded as a hash");
      return false;
    }
  }
  if (utf8_char_count(storage) == 1) return true;
  auto opened = ps::decrypt_str_or_original(storage);
  wipe_secret(opened.text);
  if (opened.decrypted || opened.store_needed || !starts_with(storage, "00")) return true;
  ZLOG_ERROR(kStorageLog, "Permanent password storage looks encrypted but cannot be decrypted");
  return false;
}

std::pair<std::string, std::string> get_preset_password_and_salt() {
  const OptionMap& hard = settings_maps().hard;
  const std::string* password = find_option(hard, keys::kHardPassword);
  const std::string* salt = find_option(hard, keys::kHardSalt);
  return {password ? *password : std::string(), salt ? *salt : std::string()};
}

bool has_valid_preset_password() {
  auto [storage, salt] = get_preset_password_and_salt();
  // With a salt the preset must be a digest; without one, whatever text is there is the password
  // itself.
  bool valid = !storage.empty() && (salt.empty() || preset_digest(storage).has_value());
  wipe_secret(storage);
  return valid;
}

}  // namespace permanent_password

// ---- Password and salt ----------------------------------------------------------

bool set_permanent_password(std::string_view password) {
  if (change_permanent_password_disabled()) return false;
  if (!password.empty() && matches_preset(password)) {
    // The preset stays in force while no password of the device's own is set.
    if (ConfigReadLock().config().password.empty()) return true;
  }
  // The temporary read lock above ended with its condition, so this thread no longer holds it
  // here.
  ConfigWriteLock write;
  Config& config = write.config();
  // Salt and storage are prepared in locals, so a failed sealing leaves the config as it was.
  std::string salt = config.salt;
  std::string storage;
  if (!password.empty()) {
    // An existing salt is kept across password changes; a new one is made just for the first
    // password.
    if (salt.empty()) salt = random_string(kSaltLength, kSaltAlphabet);
    auto made = hashed_storage(password, salt);
    if (!made) {
      ZLOG_ERROR(kPermanentPasswordLog, "Failed to compute permanent password storage; refusing update");
      return false;
    }
    storage = std::move(*made);
  }
  // Only the empty password can meet this: every sealing has a fresh nonce.
  if (storage == config.password) return true;
  // Salt and password change under one lock and in one store, so a reader cannot pair the new hash
  // with the old salt.
  config.salt = std::move(salt);
  wipe_secret(config.password);
  config.password = std::move(storage);
  write.store();
  // Comes after the early returns: a call that changes nothing keeps the trusted devices, while
  // clearing the password drops them.
  set_trusted_devices({});
  return true;
}

std::pair<std::string, std::string> get_permanent_password_storage_and_salt() {
  // One lock covers both copies, so the pair belongs together.
  ConfigReadLock read;
  return {read.config().password, read.config().salt};
}

bool has_permanent_password() {
  auto [storage, salt] = get_permanent_password_storage_and_salt();
  // A stored password that turns out unusable does not bring the preset back; the preset counts
  // for an empty storage alone.
  bool has = storage.empty() ? permanent_password::has_valid_preset_password()
                             : permanent_password::classify_password_storage(storage, !salt.empty());
  wipe_secret(storage);
  wipe_secret(salt);
  return has;
}

bool is_preset_password_active() {
  if (!ConfigReadLock().config().password.empty()) return false;
  return permanent_password::has_valid_preset_password();
}

std::string get_salt() {
  {
    // The inner block releases the read lock before set_salt takes the write lock.
    ConfigReadLock read;
    if (!read.config().salt.empty()) return read.config().salt;
  }
  std::string salt = random_string(kSaltLength, kSaltAlphabet);
  set_salt(salt);
  return salt;
}

void set_salt(std::string_view salt) {
  ConfigWriteLock write;
  Config& config = write.config();
  if (config.salt == salt) return;
  if (bound_to_salt(config.password)) {
    // Replacing a non-empty salt would make the stored hash uncheckable. With an empty salt the
    // hash is already unusable, so a warning is enough and the salt is set.
    if (!config.salt.empty()) {
      ZLOG_ERROR(kPermanentPasswordLog, "Refusing to set salt because permanent password is hashed");
      return;
    }
    ZLOG_WARN(kPermanentPasswordLog, "Salt is empty but permanent password is hashed and salt is empty");
  }
  config.salt = std::string(salt);
  write.store();
}

// ---- Unlock PIN ---------------------------------------------------------------------

std::string get_unlock_pin() {
  // A stored PIN stays in the config but reads as empty while the feature is disabled.
  if (unlock_pin_disabled()) return {};
  return Config2ReadLock().config().unlock_pin;
}

void set_unlock_pin(std::string_view pin) {
  if (unlock_pin_disabled()) return;
  // A PIN the file could not hold protected would be written as "".
  if (!ps::protected_length_fits(pin, 128)) return;
  Config2WriteLock write;
  std::string& stored = write.config().unlock_pin;
  if (stored == pin) return;
  // Wiped before the assignment, which may move to a new buffer and leave the old PIN behind in
  // freed memory.
  wipe_secret(stored);
  stored = std::string(pin);
  write.store();
}

}  // namespace zyk_common::config
