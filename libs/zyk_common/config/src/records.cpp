// The records' special members and their masked debug texts, driven by the
// field tables.

#include <zyk_common/config/records.hpp>

#include <map>
#include <ostream>

#include <fmt/format.h>
#include <sodium.h>

#include <zyk_common/config/keys.hpp>
#include <zyk_common/config/local_config.hpp>
#include <zyk_common/config/record_fields.hpp>
#include <zyk_common/config/trusted_devices.hpp>

namespace zyk_common::config {

namespace {

// sodium_memzero is used because a plain memset on memory about to be freed may be optimized away.
// It covers size() bytes, so it has to run before the vector is cleared or given new contents.
void wipe(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Going through unsigned char makes bytes from 0x80 up compare as large, so UTF-8 text passes
  // unchanged; a signed char would fall into the control branch.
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

// An empty secret stays visible as empty, which helps when reading logs. Any other gives the same
// three stars, so its length does not show.
std::string masked(const std::string& secret) { return secret.empty() ? "\"\"" : "\"***\""; }

}  // namespace

KeyPair::KeyPair(std::vector<uint8_t> secret, std::vector<uint8_t> pub)
    : secret_key(std::move(secret)), public_key(std::move(pub)) {}

KeyPair& KeyPair::operator=(const KeyPair& other) {
  // The self-check is required: without it, assigning a pair to itself would zero the secret
  // before copying it.
  if (this != &other) {
    // The old secret is zeroed first, because the assignment below may free its buffer or cover
    // only part of it.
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
    // The standard leaves a moved-from vector in an unspecified state, so both are cleared to make
    // the source reliably empty.
    other.secret_key.clear();
    other.public_key.clear();
  }
  return *this;
}

// Zeroes the secret before its memory goes back to the allocator. The public key needs no such
// care.
KeyPair::~KeyPair() { wipe(secret_key); }

void KeyPair::clear() {
  // Has to come before clear(), which sets the size to 0 and would leave wipe nothing to do.
  wipe(secret_key);
  secret_key.clear();
  public_key.clear();
}

// Shows only the two lengths, never key bytes, so a pair can be printed without regard to its
// contents.
std::string debug_text(const KeyPair& pair) {
  return fmt::format("KeyPair {{ secret_key: <{} bytes>, public_key: <{} bytes> }}", pair.secret_key.size(),
                     pair.public_key.size());
}

namespace {

using fields::FieldDesc;
using fields::Kind;
using fields::RecordDesc;
using fields::Secret;

void append_record(std::string& out, const RecordDesc& desc, const void* record);

template <typename List, typename Show>
void append_list(std::string& out, const List& list, Show show) {
  out += '[';
  bool first = true;
  for (const auto& element : list) {
    if (!first) out += ", ";
    first = false;
    out += show(element);
  }
  out += ']';
}

// `{"key": shown value, ...}` in key order.
template <typename Map, typename Show>
void append_map(std::string& out, const Map& map, Show show) {
  out += '{';
  bool first = true;
  for (const auto& [key, v] : map) {
    if (!first) out += ", ";
    first = false;
    out += quoted(key);
    out += ": ";
    // The key is passed along with the value because for options it is the key that decides what
    // must be hidden.
    out += show(key, v);
  }
  out += '}';
}

// One overload per storage type shows a field's value.

void append_shown(std::string& out, const FieldDesc& f, const std::string& text) {
  // The field table chooses the form: three stars, a byte count such as `<8 bytes>` for an
  // eight-byte text, or the quoted text itself.
  if (f.secret == Secret::Masked) {
    out += masked(text);
  } else if (f.secret == Secret::Length) {
    fmt::format_to(std::back_inserter(out), "<{} bytes>", text.size());
  } else {
    out += quoted(text);
  }
}

void append_shown(std::string& out, const FieldDesc&, int32_t number) { out += std::to_string(number); }
void append_shown(std::string& out, const FieldDesc&, int64_t number) { out += std::to_string(number); }
void append_shown(std::string& out, const FieldDesc&, bool flag) { out += flag ? "true" : "false"; }

// Only Secret::Length hides the contents here. With any other setting the bytes are listed as
// numbers, so a secret byte field needs that setting in its table.
void append_shown(std::string& out, const FieldDesc& f, const std::vector<uint8_t>& bytes) {
  if (f.secret == Secret::Length) {
    fmt::format_to(std::back_inserter(out), "<{} bytes>", bytes.size());
  } else {
    append_list(out, bytes, [](uint8_t b) { return std::to_string(b); });
  }
}

void append_shown(std::string& out, const FieldDesc&, const std::array<int32_t, 4>& numbers) {
  append_list(out, numbers, [](int32_t n) { return std::to_string(n); });
}

void append_shown(std::string& out, const FieldDesc&, const std::vector<std::string>& texts) {
  append_list(out, texts, quoted);
}

void append_shown(std::string& out, const FieldDesc&, const KeyPair& pair) { out += debug_text(pair); }

void append_shown(std::string& out, const FieldDesc&, const std::map<std::string, bool>& map) {
  append_map(out, map, [](const std::string&, bool flag) { return std::string(flag ? "true" : "false"); });
}

void append_shown(std::string& out, const FieldDesc&, const OptionMap& options) {
  // Copying into a std::map sorts the options by key, so equal maps give equal texts whatever
  // their internal order. The views only borrow from `options`, which outlives this call.
  append_map(out, std::map<std::string_view, std::string_view>(options.begin(), options.end()),
             [](std::string_view key, std::string_view v) { return quoted(redact_option_value(key, v)); });
}

void append_shown(std::string& out, const FieldDesc&, fields::Nested<const void> nested) {
  const void* record = nested.field.get(nested.record);
  if (record == nullptr) {
    out += "None";
  } else {
    append_record(out, *nested.field.nested, record);
  }
}

// `Name { field: value, ... }`, every secret masked.
void append_record(std::string& out, const RecordDesc& desc, const void* record) {
  out += desc.name;
  out += " { ";
  bool first = true;
  // Every field of the table appears, including those the TOML writer leaves out as transient.
  for (const FieldDesc& f : desc.fields) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    // visit_field supplies the field's typed storage, which selects the append_shown overload. A
    // nested record comes back into this function through its own overload.
    fields::visit_field(f, record, [&](const auto& storage) { append_shown(out, f, storage); });
  }
  out += " }";
}

std::string record_text(const RecordDesc& desc, const void* record) {
  std::string out;
  append_record(out, desc, record);
  return out;
}

}  // namespace

std::string debug_text(const Socks5Server& socks) { return record_text(fields::kSocks5Server, &socks); }
std::string debug_text(const Config& config) { return record_text(fields::kConfig, &config); }
std::string debug_text(const Config2& config) { return record_text(fields::kConfig2, &config); }
std::string debug_text(const LocalConfig& config) { return record_text(fields::kLocalConfig, &config); }
std::string debug_text(const TrustedDevice& device) { return record_text(fields::kTrustedDevice, &device); }

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to print values in failed
// checks. These must stay in the records' namespace, or failure messages would bypass the masked
// text.
void PrintTo(const KeyPair& pair, std::ostream* os) { *os << debug_text(pair); }
void PrintTo(const Socks5Server& socks, std::ostream* os) { *os << debug_text(socks); }
void PrintTo(const Config& config, std::ostream* os) { *os << debug_text(config); }
void PrintTo(const Config2& config, std::ostream* os) { *os << debug_text(config); }
void PrintTo(const LocalConfig& config, std::ostream* os) { *os << debug_text(config); }
void PrintTo(const TrustedDevice& device, std::ostream* os) { *os << debug_text(device); }

}  // namespace zyk_common::config
