#include <zyk_common/config/local_config.hpp>

#include <mutex>
#include <ostream>
#include <shared_mutex>

#include <fmt/format.h>

#include <zyk_common/config.hpp>

namespace zyk_common::config {

namespace {

struct LocalStore {
  std::shared_mutex mutex;
  LocalConfig config;
};

// Made at first use and never freed: other threads may still use it while
// the process exits.
LocalStore& local_store() {
  static LocalStore* store = [] {
    auto* made = new LocalStore();
    made->config = load_local_config();
    return made;
  }();
  return *store;
}

void print_map(std::ostream& os, const OptionMap& map) {
  os << '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    os << (first ? "" : ", ") << '"' << key << "\": \"" << value << '"';
    first = false;
  }
  os << '}';
}

// A 64-bit filter of the keys of a frozen map: a key whose bit is clear is
// surely not in it, which spares most lookups a probe of the override map.
uint64_t key_filter(const OptionMap& map) {
  uint64_t bits = 0;
  for (const auto& [key, value] : map) bits |= uint64_t{1} << (OptionKeyHash{}(key) & 63);
  return bits;
}

bool may_hold(uint64_t filter, const HashedKey& key) { return (filter >> (key.hash & 63)) & 1; }

}  // namespace

void PrintTo(const LocalConfig& config, std::ostream* os) {
  *os << "LocalConfig{remote_id=\"" << config.remote_id << "\", kb_layout_type=\"" << config.kb_layout_type
      << "\", size=[" << fmt::format("{}", fmt::join(config.size, ",")) << "], fav=["
      << fmt::format("{}", fmt::join(config.fav, ",")) << "], options=";
  print_map(*os, config.options);
  *os << ", ui_options=";
  print_map(*os, config.ui_options);
  *os << '}';
}

LocalConfig load_local_config() { return load_config_file<LocalConfig>("_local"); }

void store_local_config(const LocalConfig& record) { store_config_file(record, "_local"); }

std::string get_local_option(std::string_view key) {
  const SettingsMaps& maps = settings_maps();
  HashedKey hashed = hashed_key(key);
  // The settings maps are frozen: they need no lock, and their filters
  // never change.
  static const uint64_t override_filter = key_filter(maps.local_override);
  if (may_hold(override_filter, hashed)) {
    if (const std::string* value = find_option(maps.local_override, hashed)) return *value;
  }
  LocalStore& store = local_store();
  std::shared_lock lock(store.mutex);
  if (const std::string* value = find_option(store.config.options, hashed)) return *value;
  if (const std::string* value = find_option(maps.local_default, hashed)) return *value;
  return {};
}

void set_local_option(std::string key, std::string value) {
  const SettingsMaps& maps = settings_maps();
  const bool worth_storing = should_store_option(maps.local_override, key, maps.local_default, value);
  LocalStore& store = local_store();
  std::unique_lock lock(store.mutex);
  OptionMap& options = store.config.options;
  auto it = options.find(key);
  if (worth_storing && key == "lang" && value == "default") {
    // An explicit empty choice, which hides the default map's language.
    options.insert_or_assign(std::move(key), std::string());
  } else if (!worth_storing || value.empty()) {
    if (it == options.end()) return;
    options.erase(it);
  } else if (it != options.end()) {
    if (it->second == value) return;
    it->second = std::move(value);
  } else {
    options.emplace(std::move(key), std::move(value));
  }
  store_local_config(store.config);
}

}  // namespace zyk_common::config
