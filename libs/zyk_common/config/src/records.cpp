#include <zyk_common/config/records.hpp>

#include <ostream>

#include <fmt/format.h>
#include <sodium.h>

namespace zyk_common::config {

namespace {

void wipe(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string masked(const std::string& secret) { return secret.empty() ? "\"\"" : "\"***\""; }

}  // namespace

KeyPair::KeyPair(std::vector<uint8_t> secret, std::vector<uint8_t> pub)
    : secret_key(std::move(secret)), public_key(std::move(pub)) {}

KeyPair& KeyPair::operator=(const KeyPair& other) {
  if (this != &other) {
    wipe(secret_key);
    secret_key = other.secret_key;
    public_key = other.public_key;
  }
  return *this;
}

KeyPair& KeyPair::operator=(KeyPair&& other) noexcept {
  if (this != &other) {
    wipe(secret_key);
    secret_key = std::move(other.secret_key);
    public_key = std::move(other.public_key);
    other.secret_key.clear();
    other.public_key.clear();
  }
  return *this;
}

KeyPair::~KeyPair() { wipe(secret_key); }

void KeyPair::clear() {
  wipe(secret_key);
  secret_key.clear();
  public_key.clear();
}

std::string debug_text(const KeyPair& pair) {
  return fmt::format("KeyPair {{ secret_key: <{} bytes>, public_key: <{} bytes> }}", pair.secret_key.size(),
                     pair.public_key.size());
}

std::string debug_text(const Socks5Server& socks) {
  return fmt::format("Socks5Server {{ proxy: {}, username: {}, password: {} }}", quoted(socks.proxy),
                     quoted(socks.username), masked(socks.password));
}

std::string debug_text(const Config& config) {
  std::string keys;
  for (const auto& [key, value] : config.keys_confirmed) {
    if (!keys.empty()) keys += ", ";
    keys += quoted(key) + ": " + (value ? "true" : "false");
  }
  return fmt::format(
      "Config {{ id: {}, enc_id: {}, password: {}, salt: {}, key_pair: {}, key_confirmed: {}, "
      "keys_confirmed: {{{}}} }}",
      quoted(config.id), quoted(config.enc_id), masked(config.password), masked(config.salt),
      debug_text(config.key_pair), config.key_confirmed, keys);
}

std::string debug_text(const Config2& config) {
  std::map<std::string, std::string> sorted(config.options.begin(), config.options.end());
  std::string options;
  for (const auto& [key, value] : sorted) {
    if (!options.empty()) options += ", ";
    options += quoted(key) + ": " + quoted(value);
  }
  return fmt::format(
      "Config2 {{ rendezvous_server: {}, nat_type: {}, serial: {}, unlock_pin: {}, "
      "trusted_devices: <{} bytes>, socks: {}, options: {{{}}} }}",
      quoted(config.rendezvous_server), config.nat_type, config.serial, masked(config.unlock_pin),
      config.trusted_devices.size(), config.socks ? debug_text(*config.socks) : "None", options);
}

void PrintTo(const KeyPair& pair, std::ostream* os) { *os << debug_text(pair); }
void PrintTo(const Socks5Server& socks, std::ostream* os) { *os << debug_text(socks); }
void PrintTo(const Config& config, std::ostream* os) { *os << debug_text(config); }
void PrintTo(const Config2& config, std::ostream* os) { *os << debug_text(config); }

}  // namespace zyk_common::config
