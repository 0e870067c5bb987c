#pragma once

// Reading and writing helpers shared by the TOML forms of the records. Only
// the record translation units include this (it brings in toml++).

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <toml++/toml.h>

#include <zyk_common/config/option_map.hpp>
#include <zyk_common/config/record_file.hpp>

namespace zyk_common::config::toml_fields {

// The parsed table, or none for text that is not TOML or nests too deeply.
inline std::optional<toml::table> parse_toml(std::string_view text) {
  if (!toml_nesting_within_limits(text)) return std::nullopt;
  try {
    return toml::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

inline std::string string_or_empty(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  return {};
}

// A table of strings; anything else (or any non-string entry) gives {}.
inline OptionMap string_map_or_empty(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return {};
  OptionMap out;
  out.reserve(table->size());
  for (const auto& [key, value] : *table) {
    const auto* s = value.as_string();
    if (s == nullptr) return {};
    out[std::string(key.str())] = s->get();
  }
  return out;
}

// "\n[name]\n" and a "key" = "value" line per entry; false when a key or
// value is not valid UTF-8.
inline bool append_string_table(std::string& out, std::string_view name, const OptionMap& map) {
  fmt::format_to(std::back_inserter(out), "\n[{}]\n", name);
  for (const auto& [key, value] : map) {
    auto quoted_key = toml_basic_string(key);
    auto quoted_value = toml_basic_string(value);
    if (!quoted_key || !quoted_value) return false;
    fmt::format_to(std::back_inserter(out), "{} = {}\n", *quoted_key, *quoted_value);
  }
  return true;
}

}  // namespace zyk_common::config::toml_fields
