/*
 * Holds the two configuration records of the process in memory, opens their sealed fields on
 * loading and seals them again on writing. Readers and writers go through lock objects, and
 * options are looked up in the order override, stored, default. Sealing may itself need the device
 * key pair while current_config is locked, so get_key_pair works from its own cache and the file
 * and leaves a new pair in pending_pair for the next locked use. Locks are taken in the order
 * current_config, key_pair_cache, main_file_mutex, pending_pair. Secrets that cannot be opened
 * because the machine uid is missing are kept as stored.
 */
#include <zyk_common/config.hpp>

#include <sodium.h>

#include <algorithm>
#include <atomic>

#include "internal.hpp"
#include <platform/services.hpp>
#include <zyk_common/base64.hpp>
#include <zyk_common/config/keys.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/password_security.hpp>

namespace zyk_common::config {

namespace detail {
std::optional<std::string> write_config_toml(const Config& record, bool keep_id);
}  // namespace detail

namespace {

namespace ps = password_security;

const log::Target kConfigLog{"zyk_common::config"};

// The process-wide records and locks are made at first use and never freed:
// threads may still use them while the process exits.

struct CurrentConfig {
  std::shared_mutex mutex;
  Config config;
};

// Separate from CurrentConfig so that sealing can ask for the key while current_config's lock is
// held.
struct KeyPairCache {
  std::mutex mutex;
  std::optional<KeyPair> pair;
};

// A key pair that get_key_pair wrote into the file while current_config had
// none; current_config takes it over at its next locked use. Its mutex is a
// leaf: nothing else is locked while it is held.
struct PendingPair {
  std::mutex mutex;
  // Lets users of current_config see without locking that nothing waits, which is the usual case.
  std::atomic<bool> waiting{false};
  std::optional<KeyPair> pair;
};

struct Config2Store {
  std::shared_mutex mutex;
  Config2 config;
  // An index of config.options for get_option, rebuilt whenever a write
  // lock ends; read under the read lock.
  detail::FrozenOptionIndex options_index;
};

Config validate_config();

// The first call loads and checks the file. validate_config must not come back here while this
// static is being made; a key pair that it causes to be generated therefore waits in pending_pair.
CurrentConfig& current_config() {
  static CurrentConfig* current = [] {
    auto* made = new CurrentConfig();
    made->config = validate_config();
    return made;
  }();
  return *current;
}

KeyPairCache& key_pair_cache() {
  static auto* cache = new KeyPairCache();
  return *cache;
}

// Held only around a write of the main configuration file; innermost lock.
std::mutex& main_file_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

PendingPair& pending_pair() {
  static auto* pending = new PendingPair();
  return *pending;
}

Config2Store& config2_store() {
  static Config2Store* store = [] {
    auto* made = new Config2Store();
    made->config = load_config2();
    // Needed here as well as after writes: get_option reads only the index, so without this line
    // stored options would stay unseen until the first write.
    made->options_index = detail::FrozenOptionIndex(made->config.options);
    return made;
  }();
  return *store;
}

// libsodium has to be initialised before its key and random functions are used. The local static
// makes the first caller do it while other threads wait.
void ensure_sodium() {
  static const int ready = sodium_init();
  (void)ready;
}

// Called with current_config's write lock held.
void take_pending_pair(Config& config) {
  PendingPair& pending = pending_pair();
  if (!pending.waiting.load(std::memory_order_acquire)) return;
  std::lock_guard lock(pending.mutex);
  // A pair that the record already has wins; the waiting one is then dropped.
  if (pending.pair && config.key_pair.empty()) config.key_pair = *pending.pair;
  pending.pair.reset();
  pending.waiting.store(false, std::memory_order_release);
}

// For readers: a shared lock cannot be turned into an exclusive one, so the pair is taken over
// under a short write lock that ends before the caller takes its shared lock.
void sync_pending_pair(CurrentConfig& current) {
  if (!pending_pair().waiting.load(std::memory_order_acquire)) return;
  std::unique_lock lock(current.mutex);
  take_pending_pair(current.config);
}

// "01" followed by Base64 of at least 16 bytes: the form of a hashed storage.
bool looks_hashed_storage(std::string_view text) {
  if (text.size() < 3 || text.substr(0, 2) != "01") return false;
  auto bytes = base64_decode(text.substr(2));
  return bytes && bytes->size() >= 16;
}

// A protected password storage that only the missing machine uid keeps
// from opening: it is kept as stored, neither cleared nor sealed again. The
// opening attempt comes first: it is what tries to read the uid.
bool unopened_for_missing_uid(const std::string& password) {
  bool unopened = false;
  if (ps::looks_sealed(password)) {
    unopened = !ps::decrypt_str_or_original(password).decrypted;
  } else if (looks_hashed_storage(password)) {
    unopened = !ps::open_hashed_storage(password).decrypted;
  }
  // When the uid is known, a storage that does not open is really unreadable, and the callers may
  // treat it as invalid.
  return unopened && !ps::machine_uid_known();
}

// `whole`: the record is written as it is, key pair included (set_config),
// except that a record without a pair takes a pending one; otherwise a
// record without a key pair keeps the file's.
void store_config_impl(const Config& record, bool whole) {
  Config copy = record;
  std::optional<Config> stored;
  // Reads the file at most once, and only when a fallback value from it is needed.
  auto file = [&]() -> const Config& {
    if (!stored) stored = load_config();
    return *stored;
  };

  // Works on the copy, and may change it: a sealed "00" password that opens is replaced by its
  // plaintext here, to be sealed again below. The caller's record stays as it was.
  auto rejected = validate_password_storage(copy);
  if (rejected) {
    if (!unopened_for_missing_uid(copy.password)) {
      ZLOG_ERROR(kConfigLog, "Clearing invalid permanent password storage before storing config: {}", *rejected);
      copy.password.clear();
      copy.salt.clear();
    }
  } else if (!copy.password.empty() && !ps::hashed_storage_digest(copy.password) &&
             !unopened_for_missing_uid(copy.password)) {
    // Reached by a password in the clear: not empty, not a hashed storage with a digest inside,
    // and not one waiting for the machine uid.
    copy.password = keep_or_encrypt(copy.password, file().password);
  }

  auto opened_id = ps::decrypt_str_or_original(copy.enc_id);
  // Sealing uses a random nonce, so sealing the same ID again would give a different text each
  // time. An enc_id that already opens to this ID is kept, and the stored text stays the same.
  bool keep_enc_id = opened_id.decrypted && opened_id.text == copy.id;
  // An ID that only the missing machine uid keeps from opening stays.
  if (!keep_enc_id && copy.id.empty() && !opened_id.decrypted && !ps::machine_uid_known() &&
      ps::looks_sealed(copy.enc_id)) {
    keep_enc_id = true;
  }
  if (!keep_enc_id) {
    auto sealed = ps::encrypt_str_or_original(copy.id, 128);
    // An ID above 128 characters is refused by the sealing; the file then keeps the sealed ID it
    // has instead of losing it.
    copy.enc_id = sealed.ok() ? std::move(sealed).value() : file().enc_id;
  }
  // The written record carries the ID only in its sealed form; validate_config opens it again at
  // the next start.
  copy.id.clear();

  // Taken only now because the sealing above may call get_key_pair, which locks the same mutex;
  // locking earlier would deadlock.
  std::lock_guard lock(main_file_mutex());
  if (copy.key_pair.empty()) {
    if (whole) {
      // A pending pair was made by get_key_pair after set_config began (by
      // this store's own sealing while no machine uid can be read, or by
      // another thread): it has been handed out, may seal secrets already,
      // and current_config, having no pair, takes it over at its next
      // locked use. The file keeps it, so that memory, the file and the
      // next get_key_pair agree.
      PendingPair& pending = pending_pair();
      std::lock_guard pending_lock(pending.mutex);
      if (pending.pair) copy.key_pair = *pending.pair;
    } else {
      // Read again under the lock instead of using `stored`: get_key_pair may have written a pair
      // since then, and writing an older copy would wipe it out.
      Config current_file = load_config();
      if (!current_file.key_pair.empty()) copy.key_pair = current_file.key_pair;
    }
  }
  store_config_file(copy, "");
}

// Loads the record for current_config and settles its ID. A sealed ID that opens is used; one that
// waits for the uid leaves the ID empty and the file untouched. Otherwise an ID in the clear is
// kept, or a new one made, and the record is stored so that the ID is sealed.
Config validate_config() {
  Config config = load_config();
  auto rejected = validate_password_storage(config);
  auto opened_id = ps::decrypt_str_or_original(config.enc_id);

  // The opening attempt above comes first because it is what tries to read the uid; asking
  // machine_uid_known earlier could give false too soon.
  bool id_waits_for_uid = !opened_id.decrypted && !ps::machine_uid_known() && ps::looks_sealed(config.enc_id);
  bool password_waits_for_uid = unopened_for_missing_uid(config.password);
  if (rejected && !password_waits_for_uid) {
    ZLOG_ERROR(kConfigLog, "Failed to validate or decrypt permanent password storage: {}", *rejected);
  }
  if (id_waits_for_uid || password_waits_for_uid) {
    ZLOG_ERROR(kConfigLog, "No machine uid: keeping the stored {} as stored until it can be read",
               id_waits_for_uid && password_waits_for_uid ? "ID and password storage"
               : id_waits_for_uid                         ? "ID"
                                                          : "password storage");
  }

  if (opened_id.decrypted) {
    config.id = opened_id.text;
    return config;
  }
  if (id_waits_for_uid) {
    config.id.clear();
    return config;
  }
  // True for a file that holds a plain ID and no enc_id. It skips the generation, so the device
  // keeps its ID, and the store below seals it.
  bool clear_id_from_older_file =
      config.enc_id.empty() && !config.id.empty() && !ps::decrypt_str_or_original(config.id).decrypted;
  if (!clear_id_from_older_file) {
    ZLOG_WARN(kConfigLog, "ID is invalid, generating new one");
    std::optional<std::string> id;
    for (int attempt = 0; attempt < 3 && !id; ++attempt) {
      id = generate_id();
      if (!id) ZLOG_ERROR(kConfigLog, "Failed to generate new id");
    }
    // Without an ID nothing is written, so the next start tries again.
    if (!id) return config;
    config.id = *id;
  }
  store_config(config);
  return config;
}

}  // namespace

// ---- Main configuration file ---------------------------------------------

Config load_config() {
  Config config = load_config_file<Config>("");
  ZLOG_TRACE(kConfigLog, "{}", debug_text(config));
  return config;
}

void store_config(const Config& record) { store_config_impl(record, false); }

// Returns nothing when the password is acceptable, else the reason. An openable "00" text is
// replaced by its plaintext in the record; a hashed storage is only examined and stays as it is.
std::optional<std::string> validate_password_storage(Config& record) {
  const std::string invalid = "Invalid permanent password encrypted hash storage";
  // One character cannot hold a two-character prefix, so it is plain text.
  if (record.password.size() <= 1) return std::nullopt;
  if (record.password.compare(0, 2, "00") == 0) {
    auto opened = ps::decrypt_str_or_original(record.password);
    if (opened.decrypted) {
      record.password = std::move(opened.text);
      return std::nullopt;
    }
    // The text starts with "00" but does not have the sealed form, so it is a plain password: in
    // "0012" the "12" after the prefix is far short of 16 bytes. A text that looks sealed and does
    // not open goes on to the error.
    if (opened.store_needed) return std::nullopt;
    return invalid;
  }
  auto opened = ps::open_hashed_storage(record.password);
  // Covers plain passwords and "01" texts that did not open; callers single out the latter with
  // unopened_for_missing_uid.
  if (!opened.decrypted) return std::nullopt;
  if (record.salt.empty()) return "Permanent password hash storage requires a non-empty salt";
  bool digest = false;
  // The inner text has to be "00" and Base64 of exactly 32 bytes, the same form that
  // hashed_storage_digest accepts.
  if (opened.text.size() >= 3 && opened.text.compare(0, 2, "00") == 0) {
    auto bytes = base64_decode(std::string_view(opened.text).substr(2));
    digest = bytes && bytes->size() == 32;
  }
  // The inner text is wiped once it has been examined; only the verdict is needed from here on.
  sodium_memzero(opened.text.data(), opened.text.size());
  if (!digest) return invalid;
  return std::nullopt;
}

Config get_config() {
  CurrentConfig& current = current_config();
  sync_pending_pair(current);
  std::shared_lock lock(current.mutex);
  return current.config;
}

// Returns false, without writing, when nothing changes. Memory is updated and the file written
// under one lock, so another thread cannot store a different record in between.
bool set_config(const Config& record) {
  CurrentConfig& current = current_config();
  KeyPair new_pair;
  {
    std::unique_lock lock(current.mutex);
    // Done before the comparison, so that a pair generated meanwhile counts as part of the current
    // record.
    take_pending_pair(current.config);
    if (current.config == record) return false;
    current.config = record;
    store_config_impl(current.config, true);
    new_pair = current.config.key_pair;
  }
  KeyPairCache& cache = key_pair_cache();
  std::lock_guard lock(cache.mutex);
  // A cached pair that differs from the new record's is dropped, so the next get_key_pair reads
  // the file again. This also happens when the new record has no pair at all.
  if (cache.pair && !(*cache.pair == new_pair)) {
    cache.pair.reset();
    ZLOG_INFO(kConfigLog, "key pair cache invalidated");
  }
  return true;
}

// Takes over a waiting key pair first, since that needs the exclusive lock; the shared lock then
// lasts as long as this object.
ConfigReadLock::ConfigReadLock() {
  CurrentConfig& current = current_config();
  sync_pending_pair(current);
  lock_ = std::shared_lock(current.mutex);
  config_ = &current.config;
}

ConfigWriteLock::ConfigWriteLock() {
  CurrentConfig& current = current_config();
  lock_ = std::unique_lock(current.mutex);
  take_pending_pair(current.config);
  config_ = &current.config;
}

// ---- Device ID and key pair ----------------------------------------------

KeyPair get_key_pair() {
  // Looks in the cache, then in the file, and generates a pair only when both have none. It does
  // not touch current_config, because sealing may call it while that lock is held. The cache lock
  // is kept to the end, so two threads cannot generate two different pairs.
  KeyPairCache& cache = key_pair_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.pair) return *cache.pair;
  KeyPair pair;
  {
    // Covers both the reading and the writing, so a store on another thread cannot slip in between
    // and lose its changes.
    std::lock_guard file_lock(main_file_mutex());
    Config file = load_config();
    if (!file.key_pair.empty()) {
      pair = file.key_pair;
    } else {
      ZLOG_INFO(kConfigLog, "Generated new keypair for id: {}", file.id);
      ensure_sodium();
      std::vector<uint8_t> public_key(crypto_sign_PUBLICKEYBYTES);
      std::vector<uint8_t> secret_key(crypto_sign_SECRETKEYBYTES);
      crypto_sign_keypair(public_key.data(), secret_key.data());
      pair = KeyPair(std::move(secret_key), std::move(public_key));
      // The pair is in the file before anyone gets it; the rest of the file
      // is written back as it was read.
      file.key_pair = pair;
      // Written directly and not through store_config, which would lock main_file_mutex a second
      // time.
      detail::store_record_text("", detail::write_config_toml(file, true));
      PendingPair& pending = pending_pair();
      std::lock_guard pending_lock(pending.mutex);
      pending.pair = pair;
      // Set last, so a thread that sees the flag and then takes the lock finds the pair in place.
      pending.waiting.store(true, std::memory_order_release);
    }
  }
  cache.pair = pair;
  return pair;
}

namespace {

// The key pair for a second opening attempt: key_pair_cache's pair, else the
// pair of the main configuration file (then cached); nothing when neither
// has a secret key. Takes key_pair_cache's lock while it reads or fills it.
std::optional<std::vector<uint8_t>> cached_or_stored_public_key() {
  KeyPairCache& cache = key_pair_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.pair) return cache.pair->public_key;
  Config file = load_config();
  if (file.key_pair.empty()) return std::nullopt;
  cache.pair = file.key_pair;
  return file.key_pair.public_key;
}

std::vector<uint8_t> device_public_key() { return get_key_pair().public_key; }

// Sealing falls back on the device key pair, which this store owns.
constexpr password_security::DeviceKeySource kDeviceKeySource{&device_public_key,
                                                              &cached_or_stored_public_key};
// The comma expression runs the registration during static initialisation and gives the constant
// its value. The source is constexpr, so it is complete before that.
[[maybe_unused]] const bool g_device_key_source_registered =
    (password_security::register_device_key_source(&kDeviceKeySource), true);

}  // namespace

// Uses the host name when the built-in setting is exactly "Y", with spaces turned into '-', so "my
// host" becomes "my-host". Without the setting, or when the name cannot be read, the ID comes from
// derive_auto_id.
std::optional<std::string> generate_id() {
  const std::string* by_host = find_option(settings_maps().builtin, keys::kAllowHostnameAsId);
  if (by_host != nullptr && *by_host == "Y") {
    auto host = platform::services().host_info->host_name();
    if (host.ok()) {
      std::string id = *host;
      for (char& c : id) {
        if (c == ' ') c = '-';
      }
      return id;
    }
    ZLOG_WARN(kConfigLog, "Failed to get hostname, \"{}\", fallback to auto id", host.error().text);
  }
  return derive_auto_id();
}

// Derives the ID from the machine key material, so the same material gives the same ID again. Only
// when there is none does it use the first link-layer address that is not all zeros; without one
// it returns nothing.
std::optional<std::string> derive_auto_id() {
  std::vector<uint8_t> material = ps::machine_key_material();
  if (!material.empty()) {
    // 64-bit FNV-1a: start from the offset basis, then for each byte XOR first and multiply by the
    // prime after, with unsigned overflow wrapping round. Changing a constant or the order would
    // give every device a new ID.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (uint8_t b : material) {
      hash ^= b;
      hash *= 0x100000001b3ULL;
    }
    sodium_memzero(material.data(), material.size());
    // Gives nine digits in every case: the remainder 0 becomes 100000000 and the largest,
    // 899999999, becomes 999999999.
    std::string id = std::to_string(hash % 900'000'000ULL + 100'000'000ULL);
    ZLOG_INFO(kConfigLog, "Tessaly makine kimliğinden ID: {}", id);
    return id;
  }
  auto addresses = platform::services().network_info->link_layer_addresses();
  if (!addresses.ok()) return std::nullopt;
  for (const auto& address : *addresses) {
    const auto& m = address.mac;
    if (std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == 0; })) continue;
    // Takes the low 5 bits of the third byte and the last three bytes, 29 bits in all. For
    // 02:00:ff:00:00:01 that is 0x1F000001, or 520093697. Small values give fewer than nine
    // digits.
    uint32_t number = (static_cast<uint32_t>(m[2] & 0x1F) << 24) | (static_cast<uint32_t>(m[3]) << 16) |
                      (static_cast<uint32_t>(m[4]) << 8) | m[5];
    ZLOG_INFO(kConfigLog, "Generated id {}", number);
    return std::to_string(number);
  }
  return std::nullopt;
}

// Copies both fields and gives up the read lock before anything else, since the later steps take
// the write lock and would block on it.
std::string get_id() {
  std::string id;
  std::string enc_id;
  {
    ConfigReadLock read;
    id = read.config().id;
    enc_id = read.config().enc_id;
  }
  if (!id.empty()) return id;
  if (!enc_id.empty()) {
    // An ID kept while the machine uid was missing opens once it reads.
    auto opened = ps::decrypt_str_or_original(enc_id);
    if (opened.decrypted) {
      ConfigWriteLock write;
      Config& config = write.config();
      // The record may have changed between the two locks, so the opened ID is adopted only while
      // enc_id is still the text it came from. An ID set meanwhile wins.
      if (config.id.empty() && config.enc_id == enc_id) config.id = opened.text;
      return config.id.empty() ? opened.text : config.id;
    }
    // Returns an empty ID while the sealed one waits for the uid; generating one here would
    // replace the device's real ID.
    if (!ps::machine_uid_known() && ps::looks_sealed(enc_id)) return {};
  }
  auto generated = generate_id();
  if (!generated) return {};
  set_id(*generated);
  return *generated;
}

void set_id(const std::string& id) {
  ConfigWriteLock write;
  if (write.config().id == id) return;
  write.config().id = id;
  write.store();
}

// ---- Second configuration file -------------------------------------------

Config2 load_config2() {
  // Opens the sealed fields in memory. `store` gathers whether one of them was in the clear, so
  // the file is written back at most once, after both have been opened.
  Config2 config = load_config_file<Config2>("2");
  bool store = false;
  if (config.socks) {
    auto opened = ps::decrypt_str_or_original(config.socks->password);
    config.socks->password = std::move(opened.text);
    store = store || opened.store_needed;
  }
  auto pin = ps::decrypt_str_or_original(config.unlock_pin);
  config.unlock_pin = std::move(pin.text);
  store = store || pin.store_needed;
  if (store) store_config2(config);
  return config;
}

void store_config2(const Config2& record) {
  Config2 copy = record;
  // Read raw with load_config_file: load_config2 may call this function, so using it here could
  // recurse.
  Config2 stored = load_config_file<Config2>("2");
  if (copy.socks) {
    copy.socks->password =
        keep_or_encrypt(copy.socks->password, stored.socks ? stored.socks->password : std::string());
  }
  copy.unlock_pin = keep_or_encrypt(copy.unlock_pin, stored.unlock_pin);
  store_config_file(copy, "2");
}

Config2 get_config2() {
  Config2ReadLock read;
  return read.config();
}

bool set_config2(const Config2& record) {
  Config2WriteLock write;
  if (write.config() == record) return false;
  // Compared before the record is overwritten, since afterwards the old list is gone.
  const bool devices_changed = write.config().trusted_devices != record.trusted_devices;
  write.config() = record;
  write.store();
  if (devices_changed) detail::forget_trusted_devices();
  return true;
}

Config2ReadLock::Config2ReadLock() {
  Config2Store& store = config2_store();
  lock_ = std::shared_lock(store.mutex);
  config_ = &store.config;
}

Config2WriteLock::Config2WriteLock() {
  Config2Store& store = config2_store();
  lock_ = std::unique_lock(store.mutex);
  config_ = &store.config;
}

// The body runs before the members are destroyed, so the lock is still held while the index is
// rebuilt. It runs after every write lock, changed or not, which lets callers edit the options
// without further care.
Config2WriteLock::~Config2WriteLock() {
  config2_store().options_index = detail::FrozenOptionIndex(config_->options);
}

// ---- Options and typed accessors -----------------------------------------

std::optional<std::string> lookup_option(const OptionMap& override_map, const OptionMap& stored,
                                         const OptionMap& default_map, std::string_view key) {
  // The key is hashed once for all three maps. The first map that has the key wins, even when its
  // value there is empty.
  HashedKey hashed = hashed_key(key);
  for (const OptionMap* map : {&override_map, &stored, &default_map}) {
    if (const std::string* value = find_option(*map, hashed)) return *value;
  }
  return std::nullopt;
}

// False when an override would hide the value, or when it equals the default and storing adds
// nothing. With the default "Y", a given "Y" is not stored and "N" is.
bool should_store_option(const OptionMap& override_map, std::string_view key, const OptionMap& default_map,
                         std::string_view value) {
  HashedKey hashed = hashed_key(key);
  if (find_option(override_map, hashed) != nullptr) return false;
  const std::string* fallback = find_option(default_map, hashed);
  return fallback == nullptr || *fallback != value;
}

std::string get_option(std::string_view key) {
  const auto& indexes = detail::service_settings_indexes();
  HashedKey hashed = hashed_key(key);
  // The settings maps are frozen: the override needs no lock.
  if (const std::string* value = indexes.service_override.find(hashed)) return *value;
  Config2Store& store = config2_store();
  std::shared_lock lock(store.mutex);
  if (const std::string* value = store.options_index.find(hashed)) return *value;
  if (const std::string* value = indexes.service_default.find(hashed)) return *value;
  // A key found nowhere reads as the empty string, so callers cannot tell it from an option stored
  // empty.
  return {};
}

OptionMap get_options() {
  const SettingsMaps& maps = settings_maps();
  // Built from the weakest map to the strongest, each overwriting the one before, which gives the
  // same precedence as get_option.
  OptionMap merged = maps.service_default;
  {
    Config2ReadLock read;
    for (const auto& [key, value] : read.config().options) merged[key] = value;
  }
  for (const auto& [key, value] : maps.service_override) merged[key] = value;
  return merged;
}

void set_option(std::string_view key, std::string_view value) {
  const SettingsMaps& maps = settings_maps();
  bool worth_storing = should_store_option(maps.service_override, key, maps.service_default, value);
  Config2WriteLock write;
  OptionMap& options = write.config().options;
  auto it = options.find(key);
  // An empty value, or one not worth storing, removes the stored entry. With the default "N" and
  // "Y" stored, setting "N" erases the entry and the default shows through again.
  if (!worth_storing || value.empty()) {
    if (it == options.end()) return;
    options.erase(it);
    write.store();
    return;
  }
  if (it != options.end()) {
    if (it->second == value) return;
    it->second = std::string(value);
  } else {
    options.emplace(std::string(key), std::string(value));
  }
  write.store();
}

// Replaces the whole stored set: keys missing from `given` disappear. Unlike set_option, it keeps
// an empty value when that differs from the default or there is no default.
void set_options(const OptionMap& given) {
  const SettingsMaps& maps = settings_maps();
  OptionMap kept;
  for (const auto& [key, value] : given) {
    if (should_store_option(maps.service_override, key, maps.service_default, value))
      kept.emplace(key, value);
  }
  Config2WriteLock write;
  if (write.config().options == kept) return;
  write.config().options = std::move(kept);
  write.store();
}

bool equals_default_option(std::string_view key, std::string_view value) {
  const std::string* fallback = find_option(settings_maps().service_default, key);
  return fallback != nullptr && *fallback == value;
}

// The proxy address decides: without it the result is nothing, even when a user name or password
// is given.
std::optional<Socks5Server> socks_from_options(const OptionMap& options) {
  const std::string* proxy = find_option(options, keys::kProxyUrl);
  if (proxy == nullptr) return std::nullopt;
  Socks5Server socks;
  socks.proxy = *proxy;
  if (const std::string* user = find_option(options, keys::kProxyUsername)) socks.username = *user;
  if (const std::string* password = find_option(options, keys::kProxyPassword)) socks.password = *password;
  return socks;
}

// The temporary lock lives to the end of the full expression, so the number is copied while it is
// held.
int32_t get_nat_type() { return Config2ReadLock().config().nat_type; }

void set_nat_type(int32_t nat_type) {
  Config2WriteLock write;
  if (write.config().nat_type == nat_type) return;
  write.config().nat_type = nat_type;
  write.store();
}

// Values below 3 are raised to 3 on reading: a stored 0 gives 3 and a stored 7 gives 7. The record
// itself is not changed.
int32_t get_serial() { return std::max(Config2ReadLock().config().serial, int32_t{3}); }

void set_serial(int32_t serial) {
  Config2WriteLock write;
  if (write.config().serial == serial) return;
  write.config().serial = serial;
  write.store();
}

bool get_key_confirmed() { return ConfigReadLock().config().key_confirmed; }

void set_key_confirmed(bool confirmed) {
  ConfigWriteLock write;
  Config& config = write.config();
  if (config.key_confirmed == confirmed) return;
  config.key_confirmed = confirmed;
  // The per-key confirmations do not outlive the general one. The early return above means that
  // the list is cleared only on a change from true to false.
  if (!confirmed) config.keys_confirmed.clear();
  write.store();
}

namespace {
// A missing setting counts as no match, so the three checks below answer false unless the built-in
// value is exactly the expected text.
bool builtin_is(std::string_view key, std::string_view expected) {
  const std::string* value = find_option(settings_maps().builtin, key);
  return value != nullptr && *value == expected;
}
}  // namespace

bool register_device_disabled() { return builtin_is(keys::kRegisterDevice, "N"); }
bool change_permanent_password_disabled() { return builtin_is(keys::kDisableChangePermanentPassword, "Y"); }
bool unlock_pin_disabled() { return builtin_is(keys::kDisableUnlockPin, "Y"); }

// One source supplies the whole proxy: a user name from the override is not combined with an
// address from the stored record.
std::optional<Socks5Server> get_socks() {
  const SettingsMaps& maps = settings_maps();
  if (auto socks = socks_from_options(maps.service_override)) return socks;
  {
    Config2ReadLock read;
    if (read.config().socks) return read.config().socks;
  }
  return socks_from_options(maps.service_default);
}

void set_socks(const std::optional<Socks5Server>& socks) {
  const SettingsMaps& maps = settings_maps();
  if (find_option(maps.service_override, keys::kProxyUrl) != nullptr) return;
  // A password the file could not hold protected is refused outright.
  if (socks && !ps::protected_length_fits(socks->password, 128)) return;
  Config2WriteLock write;
  std::optional<Socks5Server>& stored = write.config().socks;
  // With a proxy already stored, a different one replaces it and an empty optional removes it,
  // after which get_socks falls back to the default.
  if (stored) {
    if (socks && *socks == *stored) return;
    stored = socks;
    write.store();
    return;
  }
  if (!socks) return;
  // With nothing stored, a proxy equal to the defaults in all three parts is not written, since
  // get_socks already returns it from them.
  if (find_option(maps.service_default, keys::kProxyUrl) != nullptr &&
      equals_default_option(keys::kProxyUrl, socks->proxy) &&
      equals_default_option(keys::kProxyUsername, socks->username) &&
      equals_default_option(keys::kProxyPassword, socks->password)) {
    return;
  }
  stored = socks;
  write.store();
}

// Counts characters, not bytes: the alphabet is first split into its UTF-8 characters, so a result
// may be longer than `count` bytes. An empty alphabet gives an empty text, which also keeps the
// remainder below from dividing by zero.
std::string random_string(size_t count, std::string_view alphabet) {
  std::vector<std::string_view> characters;
  for (size_t i = 0; i < alphabet.size();) {
    size_t j = i + 1;
    while (j < alphabet.size() && (static_cast<uint8_t>(alphabet[j]) & 0xC0) == 0x80) ++j;
    characters.push_back(alphabet.substr(i, j - i));
    i = j;
  }
  std::string out;
  if (characters.empty()) return out;
  ensure_sodium();
  for (size_t n = 0; n < count; ++n) {
    uint64_t r = 0;
    randombytes_buf(&r, sizeof r);
    // A 32-character alphabet divides the 64-bit range evenly; for other short alphabets the
    // remainder favours some characters by an amount far too small to notice.
    out.append(characters[r % characters.size()]);
  }
  return out;
}

}  // namespace zyk_common::config
