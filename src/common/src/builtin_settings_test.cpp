/*
 * Checks how two JSON texts of built-in settings are spread over the display, local, service,
 * builtin and hard maps. Most checks go through apply_builtin_settings_from, which fills
 * process-wide maps that get_builtin_option and get_option then read, so these tests call
 * install_fakes first and apply before they read. The routing rules are tested apart from that
 * state, on local maps handed to route_builtin_settings. The later tests cover the optional
 * settings file, the source of the password and salt, and the rule that the maps may not be
 * written again once applied or read.
 */
#include <common/builtin_settings.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/settings_maps.hpp>

namespace {

using libpallorin::common::apply_builtin_settings_from;
using libpallorin::common::get_builtin_option;
using libpallorin::common::kBuiltinDefaultsText;
using libpallorin::common::kBuiltinOverrideText;
using zyk_common::config::OptionMap;
using zyk_common::config::settings_maps;

// Counts keys, not underscores: a key such as "a_b_c" adds one.
template <size_t N>
size_t count_with_underscore(const std::array<std::string_view, N>& keys) {
  return static_cast<size_t>(std::count_if(
      keys.begin(), keys.end(), [](std::string_view k) { return k.find('_') != std::string_view::npos; }));
}

TEST(BuiltinSettings, KeyListsAndTextsAreTheBuildsOwn) {
  using namespace libpallorin::common;
  // The display list mixes both spellings while the other three use dashes alone, so looking up a
  // dash form and storing under another spelling matters for display keys.
  EXPECT_EQ(count_with_underscore(kDisplaySettingsKeys), 18u);
  EXPECT_EQ(count_with_underscore(kLocalSettingsKeys), 0u);
  EXPECT_EQ(count_with_underscore(kServerSettingsKeys), 0u);
  EXPECT_EQ(count_with_underscore(kBuiltinSettingsKeys), 0u);
  auto tables = make_lookup_tables();
  // No key repeats within a list; touch-mode stands in two lists.
  EXPECT_EQ(tables.display.size(), 29u);
  EXPECT_EQ(tables.local.size(), 49u);
  EXPECT_EQ(tables.server.size(), 60u);
  EXPECT_EQ(tables.builtin.size(), 36u);
  // A key in both tables still has one destination: RoutingRules below expects touch-mode in the
  // display map and nowhere else.
  EXPECT_TRUE(tables.display.count("touch-mode") && tables.local.count("touch-mode"));
  // A table maps the dash form of a key to its listed spelling. A setting named "view-style" is
  // therefore found by that name but stored as "view_style".
  EXPECT_EQ(tables.display.at("view-style"), "view_style");

  // The lengths catch edits that the parsed checks would miss, such as added whitespace or a
  // changed value that has no check of its own.
  EXPECT_EQ(kBuiltinDefaultsText.size(), 26u);
  EXPECT_EQ(kBuiltinOverrideText.size(), 731u);
  auto overrides = nlohmann::json::parse(kBuiltinOverrideText);
  EXPECT_EQ(overrides.size(), 23u);
  EXPECT_EQ(overrides.at("video-save-directory"), "C:\\ProgramData\\Tessaly\\recording");
}

// Keeps a missing key (nullopt) apart from a key stored with an empty value (""). The cases for
// password and salt depend on that difference.
std::optional<std::string> value_in(const OptionMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The first text feeds the default maps and the second the override maps. The empty third argument
// stands for no settings file, which is why the load state at the end is NoFile and the password
// and salt are present but empty.
TEST(BuiltinSettings, ApplyRoutesTheBuildsTextsAndSetsHardSettings) {
  test_support::install_fakes();
  apply_builtin_settings_from(kBuiltinDefaultsText, kBuiltinOverrideText, "");
  const auto& m = settings_maps();
  struct Case {
    const char* name;
    // A reference to the live map, so the value is looked up when the loop runs and not when the
    // table is built.
    const OptionMap& map;
    std::string key;
    // nullopt demands that the key is absent; an empty string demands that it is present and
    // empty.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"display default under the listed key", m.display_default, "view_style", "adaptive"},
      {"not under the dash form", m.display_default, "view-style", std::nullopt},
      {"service override", m.service_override, "verification-method", "use-permanent-password"},
      {"service override 2", m.service_override, "enable-privacy-mode", "N"},
      {"builtin", m.builtin, "disable-change-permanent-password", "Y"},
      {"builtin hide", m.builtin, "hide-stop-service", "Y"},
      {"local override", m.local_override, "video-save-directory", "C:\\ProgramData\\Tessaly\\recording"},
      {"local override 2", m.local_override, "enable-check-update", "N"},
      {"not in service", m.service_override, "enable-check-update", std::nullopt},
      {"unlisted: display", m.display_override, "allow_hide_cm", "N"},
      {"unlisted: display dash", m.display_override, "allow-hide-cm", "N"},
      {"unlisted: local", m.local_override, "allow_hide_cm", "N"},
      {"unlisted: service", m.service_override, "allow-hide-cm", "N"},
      {"unlisted: service underscore", m.service_override, "allow_hide_cm", "N"},
      {"unlisted: builtin", m.builtin, "allow_hide_cm", "N"},
      {"no service default", m.service_default, "view-style", std::nullopt},
      {"hard disable-ab", m.hard, "disable-ab", "Y"},
      {"hard disable-account", m.hard, "disable-account", "Y"},
      {"no preset password without a settings file", m.hard, "password", ""},
      {"no preset salt without a settings file", m.hard, "salt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value_in(c.map, c.key), c.expected);
  }
  // The exact size shows that nothing else slipped into the service overrides. The two spellings
  // of allow-hide-cm count as two of the eight.
  EXPECT_EQ(m.service_override.size(), 8u);
  // This key was routed to the local overrides, so the builtin lookup misses and answers with an
  // empty string, not an error.
  EXPECT_EQ(get_builtin_option("enable-check-update"), "");
  EXPECT_EQ(get_builtin_option("hide-stop-service"), "Y");
  EXPECT_EQ(get_builtin_option("allow-hide-cm"), "N");
  EXPECT_EQ(get_builtin_option("allow_hide_cm"), "N");
  // Lookup is case-sensitive: a capital H is enough to miss hide-stop-service.
  EXPECT_EQ(get_builtin_option("Hide-stop-service"), "");
  // get_option answers from the service overrides here, and both spellings work because an
  // unlisted key is stored under both.
  EXPECT_EQ(zyk_common::config::get_option("allow-hide-cm"), "N");
  EXPECT_EQ(zyk_common::config::get_option("allow_hide_cm"), "N");
  EXPECT_EQ(zyk_common::config::get_option("verification-method"), "use-permanent-password");
  EXPECT_TRUE(zyk_common::config::change_permanent_password_disabled());
  EXPECT_EQ(zyk_common::build_settings::load_outcome().state, zyk_common::build_settings::LoadState::NoFile);
}

// Each case starts from four empty local maps, so the cases cannot affect one another and the
// process-wide maps stay out of it.
TEST(BuiltinSettings, RoutingRules) {
  auto tables = libpallorin::common::make_lookup_tables();
  struct Expect {
    int map;  // 0 display, 1 local, 2 service, 3 builtin
    const char* key;
    const char* value;
  };
  struct Case {
    const char* name;
    const char* json;
    std::vector<Expect> expected;  // every entry of every map
  };
  // A listed key goes to one map under its listed spelling. An unlisted key goes to all four maps
  // in two spellings, all underscores and all dashes, which makes eight entries. "a_b-c" thus
  // yields "a_b_c" and "a-b-c", and the mixed form itself is not stored. Without a separator both
  // spellings coincide and four entries remain. Values that are not strings are dropped, even for
  // a listed key, while an empty string is kept.
  const Case cases[] = {
      {"underscore key is not in the dash-keyed display table",
       R"({"view_style": "x"})",
       {{0, "view_style", "x"},
        {0, "view-style", "x"},
        {1, "view_style", "x"},
        {1, "view-style", "x"},
        {2, "view_style", "x"},
        {2, "view-style", "x"},
        {3, "view_style", "x"},
        {3, "view-style", "x"}}},
      {"touch-mode goes to display only", R"({"touch-mode": "Y"})", {{0, "touch-mode", "Y"}}},
      {"dash form finds the listed underscore key",
       R"({"show-remote-cursor": "Y"})",
       {{0, "show_remote_cursor", "Y"}}},
      {"server key", R"({"allow-websocket": "Y"})", {{2, "allow-websocket", "Y"}}},
      {"builtin key", R"({"register-device": "N"})", {{3, "register-device", "N"}}},
      {"mixed unlisted key",
       R"({"a_b-c": ""})",
       {{0, "a_b_c", ""},
        {0, "a-b-c", ""},
        {1, "a_b_c", ""},
        {1, "a-b-c", ""},
        {2, "a_b_c", ""},
        {2, "a-b-c", ""},
        {3, "a_b_c", ""},
        {3, "a-b-c", ""}}},
      {"plain unlisted key: both forms equal",
       R"({"abc": "1"})",
       {{0, "abc", "1"}, {1, "abc", "1"}, {2, "abc", "1"}, {3, "abc", "1"}}},
      {"byte order: the underscore spelling is routed last and wins",
       R"({"view_style": "late", "view-style": "early"})",
       {{0, "view_style", "late"},
        {0, "view-style", "late"},
        {1, "view_style", "late"},
        {1, "view-style", "late"},
        {2, "view_style", "late"},
        {2, "view-style", "late"},
        {3, "view_style", "late"},
        {3, "view-style", "late"}}},
      {"boolean value", R"({"enable-keyboard": true})", {}},
      {"number, null, array, object values", R"({"a": 1, "b": null, "c": ["x"], "d": {"e": "f"}})", {}},
      {"empty object", "{}", {}},
      {"array", R"(["enable-keyboard", "Y"])", {}},
      {"string", R"("x")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptionMap maps[4];
    // The pointers must follow the numbering of Expect::map. The parsed object iterates in byte
    // order, not text order: '-' (0x2D) sorts before '_' (0x5F), so "view-style" first writes
    // "early" to the display map, then the unlisted "view_style" writes "late" to all four maps
    // and replaces it.
    libpallorin::common::route_builtin_settings(nlohmann::json::parse(c.json), tables,
                                                {&maps[0], &maps[1], &maps[2], &maps[3]});
    OptionMap expected[4];
    for (const auto& e : c.expected) expected[e.map][e.key] = e.value;
    // Whole maps are compared, so an entry too many fails just as a missing one does.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(maps[i], expected[i]) << "map " << i;
  }
}

// One text does not parse and the other parses to an array; both are passed over without an
// exception and without a partial result.
TEST(BuiltinSettings, TextsThatAreNotObjectsChangeNothing) {
  test_support::install_fakes();
  apply_builtin_settings_from("not json", R"(["verification-method", "x"])", "");
  const auto& m = settings_maps();
  for (const OptionMap* map : {&m.display_default, &m.display_override, &m.local_default, &m.local_override,
                               &m.service_default, &m.service_override, &m.builtin}) {
    EXPECT_TRUE(map->empty());
  }
  // The hard settings do not depend on the two texts, so their four entries are written even here.
  EXPECT_EQ(m.hard.size(), 4u);
}

// The temporary stream closes at the end of its statement, so the content is on file before the
// mode changes. Using chmod gives the exact bits whatever the umask is. The path is fixed, so a
// later call replaces the earlier file.
std::string write_settings_file(const std::string& content, mode_t mode) {
  std::string path = test_support::test_home() + "/build-settings.json";
  std::ofstream(path) << content;
  chmod(path.c_str(), mode);
  return path;
}

// Besides three usable strings it holds an unknown key and a number where a host name belongs, to
// show that neither makes the load fail as a whole.
constexpr const char* kFixture =
    R"({"preset-password": "00/vrt/oeLzziUREgMOI1CiTpT0WJqXpcmHWsKwjRX0ck=", )"
    R"("preset-salt": "abcdefghijk12", "fingerprint-key": "00112233445566778899aabbccddeeff", )"
    R"("unknown": "x", "rendezvous-host": 5})";

TEST(BuiltinSettings, HardSettingsComeFromTheSettingsFile) {
  test_support::install_fakes();
  std::string path = write_settings_file(kFixture, 0644);
  apply_builtin_settings_from(kBuiltinDefaultsText, kBuiltinOverrideText, path);
  const auto& hard = settings_maps().hard;
  EXPECT_EQ(hard.at("password"), "00/osz/grRuwpEMZgGVT4AoTkI3SKuBhloQRoOrxJC9vm=");
  EXPECT_EQ(hard.at("password").size(), 46u);
  EXPECT_EQ(hard.at("salt"), "abcdefghijk12");
  EXPECT_EQ(zyk_common::build_settings::fingerprint_key(), "00112233445566778899aabbccddeeff");
  // The fixture gives the number 5 here, which is not taken; the host keeps this value.
  EXPECT_EQ(zyk_common::build_settings::rendezvous_host(), "rendezvous.invalid");
  const auto& outcome = zyk_common::build_settings::load_outcome();
  EXPECT_EQ(outcome.state, zyk_common::build_settings::LoadState::Read);
  // The status text must not repeat the start of the preset password.
  EXPECT_EQ(outcome.status.find("00/vrt"), std::string::npos);
}

// The previous test loads a 0644 file without setting uids. Here the reported uids are both 0, and
// the group read bit in 0640 is enough for refusal. Nothing from the file is used then: the
// password, salt and fingerprint key all stay empty.
TEST(BuiltinSettings, AGroupReadableSettingsFileIsRefusedAsRoot) {
  auto fakes = test_support::install_fakes();
  fakes.accounts->set_uids(0, 0);
  std::string path = write_settings_file(kFixture, 0640);
  apply_builtin_settings_from(kBuiltinDefaultsText, kBuiltinOverrideText, path);
  EXPECT_EQ(settings_maps().hard.at("password"), "");
  EXPECT_EQ(settings_maps().hard.at("salt"), "");
  EXPECT_EQ(zyk_common::build_settings::fingerprint_key(), "");
  const auto& outcome = zyk_common::build_settings::load_outcome();
  EXPECT_EQ(outcome.state, zyk_common::build_settings::LoadState::Refused);
  EXPECT_EQ(outcome.status,
            "Build settings: refused '" + path + "': has group or other permission bits; defaults kept");
}

// Each block runs in a child process, so the abort and the maps it filled do not reach the parent.
// The first block writes twice, the second reads and then writes; both must die with a message
// containing "only before".
TEST(BuiltinSettingsDeathTest, MapsAreWrittenOnlyBeforeTheyAreRead) {
  EXPECT_DEATH(
      {
        test_support::install_fakes();
        apply_builtin_settings_from(kBuiltinDefaultsText, kBuiltinOverrideText, "");
        apply_builtin_settings_from(kBuiltinDefaultsText, kBuiltinOverrideText, "");
      },
      "only before");
  EXPECT_DEATH(
      {
        test_support::install_fakes();
        (void)get_builtin_option("x");
        apply_builtin_settings_from(kBuiltinDefaultsText, kBuiltinOverrideText, "");
      },
      "only before");
}

}  // namespace
