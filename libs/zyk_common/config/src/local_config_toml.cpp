// The TOML reading rule and writer of LocalConfig. Kept in its own
// translation unit with toml++.

#include <zyk_common/config/local_config.hpp>

#include <fmt/format.h>
#include <toml++/toml.h>

#include <zyk_common/config/record_file.hpp>

#include "toml_fields.hpp"

namespace zyk_common::config {

namespace {

using toml_fields::parse_toml;
using toml_fields::string_map_or_empty;
using toml_fields::string_or_empty;

// All or nothing: [1, 2, 3] or one unsuitable element gives four zeros, not a partly filled array.
std::array<int32_t, 4> size_or_zero(const toml::node& node) {
  std::array<int32_t, 4> out{};
  const auto* array = node.as_array();
  if (array == nullptr || array->size() != out.size()) return {};
  for (size_t i = 0; i < out.size(); ++i) {
    // Null for a float as well, so 4.0 is rejected and not converted.
    const auto* n = array->get(i)->as_integer();
    // TOML integers are 64-bit here; the range check keeps the cast below from changing 2147483648
    // into another number.
    if (n == nullptr || n->get() < INT32_MIN || n->get() > INT32_MAX) return {};
    out[i] = static_cast<int32_t>(n->get());
  }
  return out;
}

// A single element that isn't a string discards the whole list.
std::vector<std::string> strings_or_empty(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return {};
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    const auto* s = element.as_string();
    if (s == nullptr) return {};
    out.push_back(s->get());
  }
  return out;
}

}  // namespace

// Returns false, with out unchanged, just when the text doesn't parse. A field of the wrong kind
// falls back to its empty value and the read still succeeds.
bool read_record_toml(std::string_view text, LocalConfig& out) {
  auto table = parse_toml(text);
  if (!table) return false;
  // Starting from a fresh record gives absent keys their defaults instead of what out held before.
  LocalConfig c;
  for (const auto& [key, node] : *table) {
    std::string_view k = key.str();
    if (k == "remote_id") {
      c.remote_id = string_or_empty(node);
    } else if (k == "kb_layout_type") {
      c.kb_layout_type = string_or_empty(node);
    } else if (k == "size") {
      c.size = size_or_zero(node);
    } else if (k == "fav") {
      c.fav = strings_or_empty(node);
    } else if (k == "options") {
      c.options = string_map_or_empty(node);
    } else if (k == "ui_options") {
      c.ui_options = string_map_or_empty(node);
    }
  }
  out = std::move(c);
  return true;
}

// Gives nothing at all if one string can't be quoted, so a caller never gets half a record.
std::optional<std::string> write_record_toml(const LocalConfig& record) {
  auto remote_id = toml_basic_string(record.remote_id);
  auto layout = toml_basic_string(record.kb_layout_type);
  if (!remote_id || !layout) return std::nullopt;
  std::string out = fmt::format("remote_id = {}\nkb_layout_type = {}\nsize = [{}]\nfav = [", *remote_id,
                                *layout, fmt::join(record.size, ", "));
  for (size_t i = 0; i < record.fav.size(); ++i) {
    auto quoted = toml_basic_string(record.fav[i]);
    if (!quoted) return std::nullopt;
    if (i != 0) out += ", ";
    out += *quoted;
  }
  out += "]\n";
  // The tables must come last: a top-level key written after a table header would belong to that
  // table.
  if (!toml_fields::append_string_table(out, "options", record.options) ||
      !toml_fields::append_string_table(out, "ui_options", record.ui_options)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace zyk_common::config
