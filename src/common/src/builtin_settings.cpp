/*
 * Sorts the settings compiled into the program into the option maps and then freezes them.
 * apply_builtin_settings passes two JSON texts on, defaults first and overrides second. Each
 * member is looked up in four name tables and stored in the map of the first table that knows it.
 * Fixed values and the preset password and salt from the build settings follow, so those must be
 * loaded before. get_builtin_option later reads single values from the built-in map.
 */
#include <common/builtin_settings.hpp>

#include <nlohmann/json.hpp>

#include <common/build_settings_path.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config/keys.hpp>
#include <zyk_common/config/settings_maps.hpp>

namespace libpallorin::common {

using zyk_common::config::OptionMap;

// The spelling given here is the one used for storing, while the lookup goes by the dashed form:
// "view-style" in the JSON text is stored as "view_style". The array size must match the number of
// names, since a size too large would add empty names to the lookup table.
const std::array<std::string_view, 29> kDisplaySettingsKeys{
    "view_only",
    "show_monitors_toolbar",
    "collapse_toolbar",
    "show_remote_cursor",
    "follow_remote_cursor",
    "follow_remote_window",
    "zoom-cursor",
    "show_quality_monitor",
    "disable_audio",
    "enable-file-copy-paste",
    "disable_clipboard",
    "lock_after_session_end",
    "privacy_mode",
    "touch-mode",
    "i444",
    "reverse_mouse_wheel",
    "swap-left-right-mouse",
    "displays_as_individual_windows",
    "use_all_my_displays_for_the_remote_session",
    "view_style",
    "terminal-persistent",
    "scroll_style",
    "edge-scroll-edge-thickness",
    "image_quality",
    "custom_image_quality",
    "custom-fps",
    "codec-preference",
    "sync-init-clipboard",
    "trackpad-speed",
};

// "touch-mode" is also a display setting, and the display table is searched first, so a JSON
// member of that name does not reach the local map through this entry.
const std::array<std::string_view, 49> kLocalSettingsKeys{
    "theme",
    "lang",
    "enable-confirm-closing-tabs",
    "enable-open-new-connections-in-tabs",
    "use-texture-render",
    "allow-d3d-render",
    "sync-ab-with-recent-sessions",
    "sync-ab-tags",
    "filter-ab-by-intersection",
    "remote-menubar-drag-left",
    "remote-menubar-drag-right",
    "hideAbTagsPanel",
    "remoteMenubarState",
    "peer-sorting",
    "peer-tab-index",
    "peer-tab-order",
    "peer-tab-visible",
    "peer-card-ui-type",
    "current-ab-name",
    "disable-floating-window",
    "floating-window-size",
    "floating-window-untouchable",
    "floating-window-transparency",
    "floating-window-svg",
    "keep-screen-on",
    "keep-awake-during-outgoing-sessions",
    "disable-group-panel",
    "disable-discovery-panel",
    "pre-elevate-service",
    "allow-remote-cm-modification",
    "allow-sync-clipboard-between-sessions",
    "enable-check-update",
    "printer-incomming-job-action",
    "allow-printer-auto-print",
    "printer-selected-name",
    "allow-auto-record-outgoing",
    "hide-recording-button",
    "video-save-directory",
    "enable-tcp-punch",
    "enable-udp-punch",
    "enable-ipv6-punch",
    "enable-port-forward-mux",
    "enable-webrtc",
    "relay-fallback-delay",
    "touch-mode",
    "show-virtual-mouse",
    "show-virtual-joystick",
    "enable-ui-http-on-core",
    "allow-ask-for-note",
};

// Members named here go to the service default or override map, depending on which text they came
// from. "verification-method" in the override text is one of them.
const std::array<std::string_view, 60> kServerSettingsKeys{
    "access-mode",
    "enable-keyboard",
    "enable-clipboard",
    "enable-file-transfer",
    "enable-camera",
    "enable-terminal",
    "enable-remote-printer",
    "enable-audio",
    "enable-tunnel",
    "enable-remote-restart",
    "enable-record-session",
    "enable-block-input",
    "enable-privacy-mode",
    "allow-scope-violation-close",
    "allow-scope-violation-alarm",
    "allow-remote-config-modification",
    "allow-numeric-one-time-password",
    "enable-lan-discovery",
    "direct-server",
    "direct-access-port",
    "whitelist",
    "id-whitelist",
    "allow-auto-disconnect",
    "auto-disconnect-timeout",
    "allow-only-conn-window-open",
    "allow-auto-record-incoming",
    "windows-service-video-save-directory",
    "enable-abr",
    "allow-remove-wallpaper",
    "allow-always-software-render",
    "enable-hwcodec",
    "approve-mode",
    "verification-method",
    "temporary-password-length",
    "proxy-url",
    "proxy-username",
    "proxy-password",
    "custom-rendezvous-server",
    "api-server",
    "key",
    "allow-websocket",
    "preset-address-book-name",
    "preset-address-book-tag",
    "preset-address-book-alias",
    "preset-address-book-password",
    "preset-address-book-note",
    "preset-device-username",
    "preset-device-name",
    "preset-note",
    "enable-directx-capture",
    "enable-android-software-encoding-half-scale",
    "enable-trusted-devices",
    "relay-server",
    "ice-servers",
    "disable-udp",
    "allow-insecure-tls-fallback",
    "keep-awake-during-incoming-sessions",
    "allow-auto-update",
    "allow-kcp-congestion-control",
    "allow-webrtc-congestion-control",
};

// These names have a single map for both texts, so an override simply replaces a default. A name
// that get_builtin_option should find belongs in this list.
const std::array<std::string_view, 36> kBuiltinSettingsKeys{
    "display-name",
    "avatar",
    "preset-device-group-name",
    "preset-user-name",
    "preset-strategy-name",
    "remove-preset-password-warning",
    "hide-general-settings",
    "hide-security-settings",
    "hide-network-settings",
    "hide-server-settings",
    "hide-proxy-settings",
    "hide-remote-printer-settings",
    "hide-websocket-settings",
    "hide-stop-service",
    "hide-username-on-card",
    "hide-help-cards",
    "default-connect-password",
    "hide-tray",
    "one-way-clipboard-redirection",
    "allow-logon-screen-password",
    "allow-deep-link-password",
    "allow-deep-link-server-settings",
    "one-way-file-transfer",
    "allow-https-21114",
    "allow-hostname-as-id",
    "register-device",
    "hide-powered-by-me",
    "main-window-always-on-top",
    "file-transfer-max-files",
    "disable-change-permanent-password",
    "disable-change-id",
    "disable-unlock-pin",
    "use-raw-tcp-for-api",
    "enable-perm-change-in-accept-window",
    "hide-elevate-button-in-accept-window",
    "allow-command-line-settings-when-settings-disabled",
};

const std::string_view kBuiltinDefaultsText = R"({"view-style": "adaptive"})";

// The pieces join into one JSON object, so the comma at the end of each is needed; one syntax
// error would discard the whole text. The raw strings leave the doubled backslashes to the JSON
// parser, which turns each pair into one.
const std::string_view kBuiltinOverrideText =
    R"({"verification-method": "use-permanent-password", "enable-remote-printer": "N", )"
    R"("disable-change-permanent-password": "Y", )"
    R"("video-save-directory": "C:\\ProgramData\\Tessaly\\recording", )"
    R"("hide-security-settings": "Y", "hide-remote-printer-settings": "Y", )"
    R"("disable-group-panel": "Y", "hide-server-settings": "Y", "hide-network-settings": "Y", )"
    R"("hide-proxy-settings": "Y", "hide-websocket-settings": "Y", "hide-help-cards": "Y", )"
    R"("hide-powered-by-me": "Y", "hide-stop-service": "Y", "allow-auto-record-outgoing": "Y", )"
    R"("enable-record-session": "Y", "enable-check-update": "N", "allow-auto-update": "N", )"
    R"("allow-deep-link-password": "Y", "disable-change-id": "Y", "allow-hide-cm": "N", )"
    R"("enable-privacy-mode": "N", "enable-block-input": "N"})";

namespace {

std::string replace_all(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// Maps the dashed form of each name to its listed spelling. Two names that differ only in dash and
// underscore would share a key, and the earlier one would stay.
template <size_t N>
KeyTable table_of(const std::array<std::string_view, N>& keys) {
  KeyTable table;
  table.reserve(N);
  for (std::string_view key : keys) table.emplace(replace_all(std::string(key), '_', '-'), key);
  return table;
}

// A later value replaces an earlier one, which is what lets the second text win in the built-in
// map that both texts share.
void put(OptionMap* map, const std::string& key, const std::string& value) {
  map->insert_or_assign(key, value);
}

}  // namespace

LookupTables make_lookup_tables() {
  return LookupTables{table_of(kDisplaySettingsKeys), table_of(kLocalSettingsKeys),
                      table_of(kServerSettingsKeys), table_of(kBuiltinSettingsKeys)};
}

// Routes each string member to one map if its name is known and to all four if it is not. Anything
// but a filled object leaves the maps untouched.
void route_builtin_settings(const nlohmann::json& value, const LookupTables& tables,
                            const RouteTargets& targets) {
  if (!value.is_object() || value.empty()) return;
  // nlohmann::json keeps object members in a std::map: ascending byte order.
  for (const auto& [key, member] : value.items()) {
    // Numbers, booleans and nested values are skipped, so a switch must be written as "Y" or "N"
    // in quotes.
    if (!member.is_string()) continue;
    const std::string& text = member.get_ref<const std::string&>();
    // The order decides for names found in several tables, because the search stops at the first
    // hit.
    const std::pair<const KeyTable*, OptionMap*> routes[] = {{&tables.display, targets.display},
                                                             {&tables.local, targets.local},
                                                             {&tables.server, targets.service},
                                                             {&tables.builtin, targets.builtin}};
    bool routed = false;
    for (const auto& [table, map] : routes) {
      // The name is looked up as written. The table keys hold no underscores, so a member spelled
      // with one counts as unknown.
      auto it = table->find(key);
      if (it != table->end()) {
        put(map, it->second, text);
        routed = true;
        break;
      }
    }
    if (routed) continue;
    // Going through the dashed form first evens out mixed names: "a_b-c" gives "a-b-c" and then
    // "a_b_c".
    std::string dash = replace_all(key, '_', '-');
    std::string underscore = replace_all(dash, '-', '_');
    // An unknown name could be read from whichever map and in either spelling, so it is stored
    // under both in all four. "allow-hide-cm" from the override text takes this path and also ends
    // up as "allow_hide_cm".
    for (OptionMap* map : {targets.display, targets.local, targets.service, targets.builtin}) {
      put(map, underscore, text);
      put(map, dash, text);
    }
  }
}

// Picks the override or the default side of the display, local and service maps. The built-in map
// has no such pair and serves both.
void route_builtin_settings(const nlohmann::json& value, const LookupTables& tables, bool is_override) {
  auto& maps = zyk_common::config::settings_maps_for_writing();
  RouteTargets targets{is_override ? &maps.display_override : &maps.display_default,
                       is_override ? &maps.local_override : &maps.local_default,
                       is_override ? &maps.service_override : &maps.service_default, &maps.builtin};
  route_builtin_settings(value, tables, targets);
}

// The order of steps matters: the build settings are loaded before the preset values are read from
// them, and both freezes come after the last write.
void apply_builtin_settings_from(std::string_view defaults_text, std::string_view override_text,
                                 const std::string& build_settings_path) {
  zyk_common::build_settings::load(build_settings_path);
  LookupTables tables = make_lookup_tables();
  // The overrides come second so that they replace defaults in the built-in map and in any other
  // map entry both texts write to.
  for (auto [text, is_override] : {std::pair{defaults_text, false}, std::pair{override_text, true}}) {
    // With exceptions off, a malformed text comes back as discarded and is skipped as a whole,
    // while the other text and the fixed values below are still applied.
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_discarded()) route_builtin_settings(json, tables, is_override);
  }
  // These go into a map of their own that the routing above never touches, so neither JSON text
  // can change them.
  OptionMap* hard = &zyk_common::config::settings_maps_for_writing().hard;
  put(hard, "disable-ab", "Y");
  put(hard, "disable-account", "Y");
  namespace keys = zyk_common::config::keys;
  put(hard, std::string(keys::kHardPassword), std::string(zyk_common::build_settings::preset_password()));
  put(hard, std::string(keys::kHardSalt), std::string(zyk_common::build_settings::preset_salt()));
  zyk_common::build_settings::freeze();
  zyk_common::config::freeze_settings_maps();
}

void apply_builtin_settings() {
  apply_builtin_settings_from(kBuiltinDefaultsText, kBuiltinOverrideText, kBuildSettingsFile);
}

// An unset option and one set to an empty string look the same to the caller, which suits checks
// such as a comparison with "Y".
std::string get_builtin_option(std::string_view key) {
  const std::string* value =
      zyk_common::config::find_option(zyk_common::config::settings_maps().builtin, key);
  return value ? *value : std::string();
}

}  // namespace libpallorin::common
