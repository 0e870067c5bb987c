#pragma once

// The option map: text keys to text values, compared byte for byte. Lookups
// take a std::string_view or a HashedKey, whose hash is computed once and
// reused across the override, stored and default maps of one lookup.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zyk_common::config {

struct HashedKey {
  std::string_view text;
  size_t hash = 0;
};

// Not noexcept on purpose: libstdc++ then keeps each node's hash code, so a
// lookup that misses never hashes the keys it walks past.
struct OptionKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  size_t operator()(const HashedKey& key) const { return key.hash; }
};

struct OptionKeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  bool operator()(const HashedKey& a, std::string_view b) const noexcept { return a.text == b; }
  bool operator()(std::string_view a, const HashedKey& b) const noexcept { return a == b.text; }
};

using OptionMap = std::unordered_map<std::string, std::string, OptionKeyHash, OptionKeyEqual>;

inline HashedKey hashed_key(std::string_view key) { return HashedKey{key, OptionKeyHash{}(key)}; }

// The value stored under `key`, or nullptr.
inline const std::string* find_option(const OptionMap& map, const HashedKey& key) {
  if (map.empty()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

inline const std::string* find_option(const OptionMap& map, std::string_view key) {
  if (map.empty()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace zyk_common::config
