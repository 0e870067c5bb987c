// The TOML reading rules and writers of Config and Config2 (toml++ stays
// inside the record translation units).

#include <zyk_common/config/record_file.hpp>

#include <fmt/format.h>
#include <toml++/toml.h>

#include <zyk_common/utf8.hpp>

#include "toml_fields.hpp"

namespace zyk_common::config {

namespace {

using toml_fields::parse_toml;
using toml_fields::string_map_or_empty;
using toml_fields::string_or_empty;

// A dotted key (or table header) may have at most this many dots. Values
// hold at most one dot in a row (numbers, times), so any longer chain is a
// key; toml++ limits array and inline-table nesting itself.
constexpr int kMaxKeyDots = 8;

size_t skip_string(std::string_view s, size_t i) {
  char quote = s[i];
  bool multi = s.substr(i, 3) == std::string(3, quote);
  bool basic = quote == '"';
  i += multi ? 3 : 1;
  while (i < s.size()) {
    char c = s[i];
    if (basic && c == '\\') {
      i += 2;
      continue;
    }
    if (!multi && c == '\n') return i;
    if (c == quote) {
      if (!multi) return i + 1;
      size_t run = 0;
      while (i + run < s.size() && s[i + run] == quote) ++run;
      if (run >= 3) return i + std::min<size_t>(run, 5);
      i += run;
      continue;
    }
    ++i;
  }
  return i;
}

bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string escape_basic(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

int32_t i32_or_zero(const toml::node& node) {
  if (const auto* i = node.as_integer()) {
    int64_t v = i->get();
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
  }
  return 0;
}

std::optional<std::vector<uint8_t>> byte_array(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    const auto* i = element.as_integer();
    if (i == nullptr || i->get() < 0 || i->get() > 255) return std::nullopt;
    out.push_back(static_cast<uint8_t>(i->get()));
  }
  return out;
}

KeyPair key_pair_or_empty(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr || array->size() != 2) return {};
  auto secret = byte_array(*array->get(0));
  auto pub = byte_array(*array->get(1));
  if (!secret || !pub) return {};
  return KeyPair(std::move(*secret), std::move(*pub));
}

std::map<std::string, bool> bool_map_or_empty(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return {};
  std::map<std::string, bool> out;
  for (const auto& [key, value] : *table) {
    const auto* b = value.as_boolean();
    if (b == nullptr) return {};
    out[std::string(key.str())] = b->get();
  }
  return out;
}

void append_bytes(std::string& out, const std::vector<uint8_t>& bytes) {
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

// key = "value" line; false when the value is not valid UTF-8.
bool append_string(std::string& out, std::string_view key, std::string_view value) {
  auto quoted = toml_basic_string(value);
  if (!quoted) return false;
  out.append(key);
  out += " = ";
  out += *quoted;
  out += '\n';
  return true;
}

}  // namespace

bool toml_nesting_within_limits(std::string_view s) {
  int dots = 0;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      i = skip_string(s, i);
      continue;
    }
    if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
      dots = 0;
      continue;
    }
    if (c == '.') {
      if (++dots > kMaxKeyDots) return false;
    } else if (!is_bare(c) && c != ' ' && c != '\t') {
      dots = 0;
    }
    ++i;
  }
  return true;
}

std::optional<std::string> toml_basic_string(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  return escape_basic(text);
}

bool read_record_toml(std::string_view text, Config& out) {
  auto table = parse_toml(text);
  if (!table) return false;
  Config c;
  for (const auto& [key, node] : *table) {
    std::string_view k = key.str();
    if (k == "id") {
      c.id = string_or_empty(node);
    } else if (k == "enc_id") {
      c.enc_id = string_or_empty(node);
    } else if (k == "password") {
      c.password = string_or_empty(node);
    } else if (k == "salt") {
      c.salt = string_or_empty(node);
    } else if (k == "key_pair") {
      c.key_pair = key_pair_or_empty(node);
    } else if (k == "key_confirmed") {
      const auto* b = node.as_boolean();
      c.key_confirmed = b != nullptr && b->get();
    } else if (k == "keys_confirmed") {
      c.keys_confirmed = bool_map_or_empty(node);
    }
  }
  out = std::move(c);
  return true;
}

bool read_record_toml(std::string_view text, Config2& out) {
  auto table = parse_toml(text);
  if (!table) return false;
  Config2 c;
  for (const auto& [key, node] : *table) {
    std::string_view k = key.str();
    if (k == "rendezvous_server") {
      c.rendezvous_server = string_or_empty(node);
    } else if (k == "nat_type") {
      c.nat_type = i32_or_zero(node);
    } else if (k == "serial") {
      c.serial = i32_or_zero(node);
    } else if (k == "unlock_pin") {
      c.unlock_pin = string_or_empty(node);
    } else if (k == "trusted_devices") {
      c.trusted_devices = string_or_empty(node);
    } else if (k == "socks") {
      const auto* socks = node.as_table();
      if (socks == nullptr) return false;
      Socks5Server s;
      for (const auto& [field, value] : *socks) {
        std::string_view f = field.str();
        if (f == "proxy") {
          s.proxy = string_or_empty(value);
        } else if (f == "username") {
          s.username = string_or_empty(value);
        } else if (f == "password") {
          s.password = string_or_empty(value);
        }
      }
      c.socks = std::move(s);
    } else if (k == "options") {
      c.options = string_map_or_empty(node);
    }
  }
  out = std::move(c);
  return true;
}

namespace detail {
// With `keep_id`, a clear `id` read from an older file is written back too
// (used only when a file is rewritten around a new key pair).
std::optional<std::string> write_config_toml(const Config& record, bool keep_id);
}  // namespace detail

std::optional<std::string> detail::write_config_toml(const Config& record, bool keep_id) {
  std::string out;
  if (keep_id && !record.id.empty() && !append_string(out, "id", record.id)) return std::nullopt;
  if (!append_string(out, "enc_id", record.enc_id) || !append_string(out, "password", record.password) ||
      !append_string(out, "salt", record.salt)) {
    return std::nullopt;
  }
  out += "key_pair = [";
  append_bytes(out, record.key_pair.secret_key);
  out += ", ";
  append_bytes(out, record.key_pair.public_key);
  out += "]\n";
  out += record.key_confirmed ? "key_confirmed = true\n" : "key_confirmed = false\n";
  out += "\n[keys_confirmed]\n";
  for (const auto& [key, value] : record.keys_confirmed) {
    auto quoted = toml_basic_string(key);
    if (!quoted) return std::nullopt;
    out += *quoted;
    out += value ? " = true\n" : " = false\n";
  }
  return out;
}

std::optional<std::string> write_record_toml(const Config& record) {
  return detail::write_config_toml(record, false);
}

std::optional<std::string> write_record_toml(const Config2& record) {
  std::string out;
  if (!append_string(out, "rendezvous_server", record.rendezvous_server)) return std::nullopt;
  out += fmt::format("nat_type = {}\nserial = {}\n", record.nat_type, record.serial);
  if (!append_string(out, "unlock_pin", record.unlock_pin) ||
      !append_string(out, "trusted_devices", record.trusted_devices)) {
    return std::nullopt;
  }
  if (record.socks) {
    out += "\n[socks]\n";
    if (!append_string(out, "proxy", record.socks->proxy) ||
        !append_string(out, "username", record.socks->username) ||
        !append_string(out, "password", record.socks->password)) {
      return std::nullopt;
    }
  }
  out += "\n[options]\n";
  for (const auto& [key, value] : record.options) {
    auto quoted = toml_basic_string(key);
    if (!quoted || !append_string(out, *quoted, value)) return std::nullopt;
  }
  return out;
}

}  // namespace zyk_common::config
