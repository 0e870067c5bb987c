#pragma once

// The settings that the build carries: two JSON texts (defaults and
// overrides) routed key by key into the settings maps of the configuration
// store, and the hard settings (the preset password storage and salt come
// from the build settings file). The service's main calls
// apply_builtin_settings() first, before logging is set up and before any
// other thread exists; afterwards the maps are frozen.

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include <zyk_common/config/option_map.hpp>

namespace libpallorin::common {

extern const std::array<std::string_view, 29> kDisplaySettingsKeys;
extern const std::array<std::string_view, 49> kLocalSettingsKeys;
extern const std::array<std::string_view, 60> kServerSettingsKeys;
extern const std::array<std::string_view, 36> kBuiltinSettingsKeys;

// The build's defaults text and override text.
extern const std::string_view kBuiltinDefaultsText;
extern const std::string_view kBuiltinOverrideText;

// A key list as a table from the key's dash form ("_" replaced by "-") to
// the key as listed.
using KeyTable = std::unordered_map<std::string, std::string>;

struct LookupTables {
  KeyTable display;
  KeyTable local;
  KeyTable server;
  KeyTable builtin;
};

LookupTables make_lookup_tables();

// The four maps one routing writes into.
struct RouteTargets {
  zyk_common::config::OptionMap* display;
  zyk_common::config::OptionMap* local;
  zyk_common::config::OptionMap* service;
  zyk_common::config::OptionMap* builtin;
};

// Routes the string members of a JSON object into the targets: a key found
// (exactly as written) in the display, local, server or built-in table, in
// this order, goes under its listed name into that map; any other key goes
// into all four maps under both its underscore and its dash form. Members in
// ascending byte order of their keys; non-string members and non-object
// values change nothing.
void route_builtin_settings(const nlohmann::json& value, const LookupTables& tables,
                            const RouteTargets& targets);

// The same into the store's maps: the override maps when `is_override`,
// else the default maps (the builtin settings either way). Only before the
// maps are frozen.
void route_builtin_settings(const nlohmann::json& value, const LookupTables& tables, bool is_override);

// Applies the build's texts and the build settings file named at build time
// (CMake cache variable TESSALY_BUILD_SETTINGS_FILE), then freezes the maps
// and the build settings. Called once, by the service's main and cfgtool.
void apply_builtin_settings();

// The lower-level entry: routes `defaults_text` then `override_text` (a text
// that is not JSON is skipped silently), loads the build settings file at
// `build_settings_path` ("" for none), sets the hard settings "disable-ab",
// "disable-account", "password" (preset storage) and "salt" (preset salt),
// then freezes. Once per process.
void apply_builtin_settings_from(std::string_view defaults_text, std::string_view override_text,
                                 const std::string& build_settings_path);

// The builtin settings' value for `key` (exact match), or "".
std::string get_builtin_option(std::string_view key);

}  // namespace libpallorin::common
