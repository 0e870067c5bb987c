#pragma once

// The configuration store: the process-wide records `current_config`
// (Config, Tessaly.toml) and the process-wide Config2 (Tessaly2.toml), the
// device ID and key pair, and the option lookup through the override, stored
// and default maps. Nothing here reports an error to its caller: a record
// that cannot be read gives its defaults, a failed write is logged and the
// record in memory keeps its new content. Lines go to zyk_common::config.
//
// Lock order wherever two are held: current_config, then key_pair_cache,
// then the main-file mutex (innermost, held only around a write of
// Tessaly.toml); current_config before Config2. The settings maps are frozen
// before any option is read and take no lock. get_key_pair never takes
// current_config's lock, so it may run inside the making of current_config
// and under either record's write lock (sealing falls back on the device
// public key while no machine uid can be read).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <zyk_common/config/option_map.hpp>
#include <zyk_common/config/paths.hpp>
#include <zyk_common/config/record_file.hpp>
#include <zyk_common/config/records.hpp>
#include <zyk_common/config/settings_maps.hpp>

namespace zyk_common::config {

// ---- Main configuration file (Config) ----------------------------------

// The file's record as stored (defaults when missing or unreadable); writes
// the masked debug text at trace level. Touches no process-wide record.
Config load_config();

// Writes a copy of `record` with its protected fields sealed (the password
// kept in the file's protected text when unchanged, enc_id from id) and an
// invalid password storage cleared. When the record has no key pair, the
// file's pair is kept. Callers hold current_config's write lock.
void store_config(const Config& record);

// Checks `password` against `salt`: nothing, or one of the texts
// "Invalid permanent password encrypted hash storage" and
// "Permanent password hash storage requires a non-empty salt". May replace
// a legacy "00" password by its opened text.
std::optional<std::string> validate_password_storage(Config& record);

// A copy of current_config (making it on first use).
Config get_config();

// Replaces current_config with `record` and writes it whole when they
// differ (true); false and nothing written when equal. A key pair cache
// holding another pair is emptied ("key pair cache invalidated").
bool set_config(const Config& record);

// current_config under its read lock, for accessors of other modules.
class ConfigReadLock {
 public:
  ConfigReadLock();
  const Config& config() const { return *config_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const Config* config_;
};

// current_config under its write lock: a setter compares, changes and, when
// the value changed, calls store() before the lock goes.
class ConfigWriteLock {
 public:
  ConfigWriteLock();
  Config& config() { return *config_; }
  void store() { store_config(*config_); }

 private:
  std::unique_lock<std::shared_mutex> lock_;
  Config* config_;
};

// ---- Device ID and key pair --------------------------------------------

// The device key pair (a copy): key_pair_cache's, else the file's, else a
// new Ed25519 pair ("Generated new keypair for id: ..."), which is in the
// file before this returns. Never takes current_config's lock.
KeyPair get_key_pair();

// A new device ID: the host name ("allow-hostname-as-id" = "Y" in the
// builtin settings, spaces as "-") or derive_auto_id(); nothing when none
// can be made.
std::optional<std::string> generate_id();

// Nine digits from the FNV-1a hash of the machine key material, or, when
// that material is empty, a number from the first non-zero 6-byte hardware
// address.
std::optional<std::string> derive_auto_id();

// The device ID; made and stored when there is none. "" while none can be
// made, and while a stored ID cannot be opened for want of the machine uid.
std::string get_id();

// Makes `id` the device ID (written only when it changed).
void set_id(const std::string& id);

// ---- Second configuration file (Config2) -------------------------------

// The file's record with its protected fields opened; a field found in
// clear is written back protected at once.
Config2 load_config2();

// Writes the record with the PIN and proxy password sealed (an unchanged
// one keeps the file's protected text). Callers hold Config2's write lock.
void store_config2(const Config2& record);

Config2 get_config2();

// Replaces the process-wide Config2 and writes it when they differ (true).
bool set_config2(const Config2& record);

class Config2ReadLock {
 public:
  Config2ReadLock();
  const Config2& config() const { return *config_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const Config2* config_;
};

// Changes made through it become visible to option lookups when it ends.
class Config2WriteLock {
 public:
  Config2WriteLock();
  ~Config2WriteLock();
  Config2WriteLock(const Config2WriteLock&) = delete;
  Config2WriteLock& operator=(const Config2WriteLock&) = delete;
  Config2& config() { return *config_; }
  void store() { store_config2(*config_); }

 private:
  std::unique_lock<std::shared_mutex> lock_;
  Config2* config_;
};

// ---- Options and typed accessors ---------------------------------------

// Keys compare byte for byte ("a_b" and "a-b" are two keys).

// The value of the first map that holds the key (even an empty value), or
// nothing. The caller holds the stored map's lock.
std::optional<std::string> lookup_option(const OptionMap& override_map, const OptionMap& stored,
                                         const OptionMap& default_map, std::string_view key);

// True when a value is worth storing: the key is not overridden and the
// default map does not hold exactly this value for it.
bool should_store_option(const OptionMap& override_map, std::string_view key, const OptionMap& default_map,
                         std::string_view value);

// Service option: override settings, then Config2's options, then default
// settings, else "".
std::string get_option(std::string_view key);

// Every key of the three places with the value get_option would give.
OptionMap get_options();

// Stores `value` for `key`; an overridden key, a value equal to its default
// or the empty value removes the stored entry instead. Writes Tessaly2.toml
// only when the stored options changed.
void set_option(std::string_view key, std::string_view value);

// Replaces the stored options with `options` minus overridden and
// default-equal entries (entries with the empty value are kept).
void set_options(const OptionMap& options);

// True when the service default settings hold exactly `value` for `key`.
bool equals_default_option(std::string_view key, std::string_view value);

// The proxy of an option map: absent without "proxy-url"; otherwise proxy,
// username and password from "proxy-url", "proxy-username", "proxy-password".
std::optional<Socks5Server> socks_from_options(const OptionMap& options);

int32_t get_nat_type();
void set_nat_type(int32_t nat_type);

// The stored serial, never below 3.
int32_t get_serial();
void set_serial(int32_t serial);

bool get_key_confirmed();
// Clearing the flag also empties keys_confirmed.
void set_key_confirmed(bool confirmed);

// Builtin settings switches.
bool register_device_disabled();            // "register-device" == "N"
bool change_permanent_password_disabled();  // "disable-change-permanent-password" == "Y"
bool unlock_pin_disabled();                 // "disable-unlock-pin" == "Y"

// The proxy in force: built from the override settings when they hold
// "proxy-url", else the stored record, else built from the default settings.
std::optional<Socks5Server> get_socks();

// Stores the proxy record (nothing when "proxy-url" is overridden; a record
// that only repeats the default proxy is not stored; a password of more than
// 128 characters is refused with an error line and nothing changes).
void set_socks(const std::optional<Socks5Server>& socks);

// `count` characters drawn uniformly from `alphabet` (UTF-8; each Unicode
// scalar value is one character) with a cryptographically secure generator.
// "" when count is 0 or the alphabet is empty.
std::string random_string(size_t count, std::string_view alphabet);

}  // namespace zyk_common::config
