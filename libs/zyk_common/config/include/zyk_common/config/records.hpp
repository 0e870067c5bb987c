#pragma once

// The records of the configuration files, as plain values. Fields are in
// declaration order, which is also the order of their file and IPC forms.
// Copying a record copies everything it owns; equality compares every
// field (maps by their entries, in any order).
//
// Secrets held here (permanent-password storage, salt, unlock PIN, proxy
// password, key bytes) are never shown by debug_text()/PrintTo(). Each
// record's fields are listed once, in its field table
// (zyk_common/config/record_fields.hpp), which drives every written form.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zyk_common/config/option_map.hpp>

namespace zyk_common::config {

// The device's Ed25519 signing key pair: secret key (64 bytes: seed, then
// public key) and public key (32 bytes). A pair read from a file keeps
// whatever lengths it had. The empty secret key stands for "no key pair".
// The secret key's bytes are wiped whenever a KeyPair gives them up.
struct KeyPair {
  std::vector<uint8_t> secret_key;
  std::vector<uint8_t> public_key;

  KeyPair() = default;
  KeyPair(std::vector<uint8_t> secret, std::vector<uint8_t> pub);
  KeyPair(const KeyPair& other) = default;
  KeyPair(KeyPair&& other) noexcept = default;
  KeyPair& operator=(const KeyPair& other);
  KeyPair& operator=(KeyPair&& other) noexcept;
  ~KeyPair();

  bool empty() const { return secret_key.empty(); }
  // Wipes and empties both keys.
  void clear();

  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

// The SOCKS5/HTTP proxy setting: address as the user gave it, user name and
// password.
struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;

  friend bool operator==(const Socks5Server&, const Socks5Server&) = default;
};

// The identity record of the main configuration file (Tessaly.toml).
struct Config {
  std::string id;        // device ID in clear; never written to the file
  std::string enc_id;    // device ID as a protected string
  std::string password;  // permanent-password storage ("01..." hashed, or legacy clear)
  std::string salt;
  KeyPair key_pair;
  bool key_confirmed = false;
  std::map<std::string, bool> keys_confirmed;

  friend bool operator==(const Config&, const Config&) = default;
};

// The options record of the second configuration file (Tessaly2.toml).
struct Config2 {
  std::string rendezvous_server;
  int32_t nat_type = 0;
  int32_t serial = 0;
  std::string unlock_pin;       // in clear in memory, protected in the file
  std::string trusted_devices;  // held and written already protected
  std::optional<Socks5Server> socks;
  OptionMap options;

  friend bool operator==(const Config2&, const Config2&) = default;
};

// Debugging texts with every secret masked: password, salt and PIN show as
// "***" (or "" when empty), key pairs and the trusted-device list only by
// their lengths, the proxy password as "***", option values through
// redact_option_value.
std::string debug_text(const KeyPair& pair);
std::string debug_text(const Socks5Server& socks);
std::string debug_text(const Config& config);
std::string debug_text(const Config2& config);

// GoogleTest printers (the debug texts).
void PrintTo(const KeyPair& pair, std::ostream* os);
void PrintTo(const Socks5Server& socks, std::ostream* os);
void PrintTo(const Config& config, std::ostream* os);
void PrintTo(const Config2& config, std::ostream* os);

}  // namespace zyk_common::config
