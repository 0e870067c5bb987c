#include <zyk_common/config/local_config.hpp>

#include <mutex>
#include <shared_mutex>

#include "internal.hpp"
#include <zyk_common/config.hpp>
#include <zyk_common/config/keys.hpp>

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

// Indexes of the local override and default maps, built at the first
// lookup: the maps are frozen by then and never change.
struct LocalSettingsIndexes {
  detail::FrozenOptionIndex local_override;
  detail::FrozenOptionIndex local_default;
};

const LocalSettingsIndexes& local_settings_indexes() {
  static const auto* indexes =
      new LocalSettingsIndexes{detail::FrozenOptionIndex(settings_maps().local_override),
                               detail::FrozenOptionIndex(settings_maps().local_default)};
  return *indexes;
}

}  // namespace

LocalConfig load_local_config() { return load_config_file<LocalConfig>("_local"); }

void store_local_config(const LocalConfig& record) { store_config_file(record, "_local"); }

std::string get_local_option(std::string_view key) {
  const LocalSettingsIndexes& indexes = local_settings_indexes();
  HashedKey hashed = hashed_key(key);
  // The settings maps are frozen: they need no lock.
  if (const std::string* value = indexes.local_override.find(hashed)) return *value;
  LocalStore& store = local_store();
  std::shared_lock lock(store.mutex);
  if (const std::string* value = find_option(store.config.options, hashed)) return *value;
  if (const std::string* value = indexes.local_default.find(hashed)) return *value;
  return {};
}

void set_local_option(std::string key, std::string value) {
  const SettingsMaps& maps = settings_maps();
  const bool worth_storing = should_store_option(maps.local_override, key, maps.local_default, value);
  LocalStore& store = local_store();
  std::unique_lock lock(store.mutex);
  OptionMap& options = store.config.options;
  auto it = options.find(key);
  if (worth_storing && key == keys::kLang && value == "default") {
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
