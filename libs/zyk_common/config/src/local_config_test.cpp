/*
 * Checks the local record in both directions, text to LocalConfig and back, and the option calls
 * that sit on top of it. load_local_config goes to the file at each call, while get_local_option
 * and set_local_option share one store that is loaded at its first use in the process. The
 * settings maps are indexed at the first lookup as well. So the tests of the option calls put the
 * file and the settings in place before their first option call, and then compare memory, file
 * text and log lines.
 */
#include <zyk_common/config/local_config.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include "config_test_helpers.hpp"
#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>

namespace {

using namespace zyk_common::config;

std::string local_path() { return config_file_path("_local"); }

void write_local(const std::string& text) {
  std::filesystem::create_directories(config_dir());
  zyk_test::write_file(local_path(), text);
}

// Holds values at the edges of the format: a negative number, the largest 32-bit integer, quotes
// inside a string, a key with spaces and a line break as a value.
LocalConfig full_record() {
  LocalConfig c;
  c.remote_id = "123456789";
  c.kb_layout_type = "ISO";
  c.size = {1, -2, 3, 2147483647};
  c.fav = {"1", "two \"quoted\""};
  c.options = {{"theme", "dark"}, {"key with spaces", "\n"}};
  c.ui_options = {{"x", "y"}};
  return c;
}

TEST(LocalConfig, ReadingRules) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  // Its size stays at the default of four zeros, which is also what a rejected size gives, so it
  // serves as the expected record for the bad size cases.
  LocalConfig written_fields;
  written_fields.remote_id = "r";
  written_fields.fav = {"a"};
  written_fields.ui_options = {{"u", "v"}};
  LocalConfig sized = written_fields;
  sized.size = {1, 2, 3, 4};
  struct Case {
    const char* name;
    std::string text;
    LocalConfig expected;
    const char* line;  // the error line's ending, or "" for none
  };
  // Top-level keys must come before the table: a size line added after [ui_options] would be read
  // as an entry of that table. The cases therefore put their extra line in front.
  const std::string rest = "remote_id = 'r'\nfav = ['a']\n[ui_options]\nu = 'v'\n";
  const Case cases[] = {
      {"written form reads back", *write_record_toml(full_record()), full_record(), ""},
      {"four integers", "size = [1, 2, 3, 4]\n" + rest, sized, ""},
      {"three integers", "size = [1, 2, 3]\n" + rest, written_fields, ""},
      {"an integer beyond 32 bits", "size = [1, 2, 3, 2147483648]\n" + rest, written_fields, ""},
      {"a float", "size = [1, 2, 3, 4.0]\n" + rest, written_fields, ""},
      {"fav with a number", "fav = ['a', 1]\nremote_id = 'r'\n[ui_options]\nu = 'v'\n",
       [&] {
         // One number among the strings empties the whole list; the valid 'a' is not kept.
         LocalConfig c = written_fields;
         c.fav.clear();
         return c;
       }(),
       ""},
      {"options with a number value", "options = { a = 'b', c = 1 }\n" + rest, written_fields, ""},
      {"texts of other kinds", "remote_id = 1\nkb_layout_type = []\noptions = 'x'\n", LocalConfig{}, ""},
      {"unknown keys are skipped", "other = 1\n[table]\nx = 1\n", LocalConfig{}, ""},
      {"byte-order mark", "\xEF\xBB\xBFremote_id = 'r'",
       [] {
         LocalConfig c;
         c.remote_id = "r";
         return c;
       }(),
       ""},
      {"not TOML", "remote_id = ", LocalConfig{}, "': Bad TOML data"},
      {"a key given twice", "remote_id = 'a'\nremote_id = 'b'\n", LocalConfig{}, "': Bad TOML data"},
      {"not UTF-8", "remote_id = '\xff'\n", LocalConfig{}, "': Failed to read configuration file"},
  };
  // All cases can share one process because load_local_config reads the file anew each time and
  // bypasses the store.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_local(c.text);
    capture.clear();
    EXPECT_EQ(load_local_config(), c.expected);
    auto messages = capture.messages();
    // A value of the wrong kind is dropped silently; text that can't be read or parsed at all
    // gives exactly one error line and a default record.
    if (*c.line) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], "Failed to load config '" + local_path() + c.line);
      EXPECT_EQ(zyk_test::read_file(local_path()), c.text);  // left as it was
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

// Compares exact text. With a single entry in each table the result doesn't depend on the order in
// which the maps are walked.
TEST(LocalConfig, WritesTheFileBytes) {
  LocalConfig c = full_record();
  c.options = {{"theme", "dark"}};
  EXPECT_EQ(write_record_toml(c),
            "remote_id = \"123456789\"\nkb_layout_type = \"ISO\"\nsize = [1, -2, 3, 2147483647]\n"
            "fav = [\"1\", \"two \\\"quoted\\\"\"]\n\n[options]\n\"theme\" = \"dark\"\n\n"
            "[ui_options]\n\"x\" = \"y\"\n");
  // Both table headers are written even when their maps are empty.
  EXPECT_EQ(write_record_toml(LocalConfig{}),
            "remote_id = \"\"\nkb_layout_type = \"\"\nsize = [0, 0, 0, 0]\nfav = "
            "[]\n\n[options]\n\n[ui_options]\n");
}

TEST(LocalConfig, ReadsCreateNothing) {
  test_support::install_fakes();
  // Has to run before the first lookup, which builds the indexes of these maps for the rest of the
  // process.
  zyk_test::set_settings([](SettingsMaps& m) { m.local_default["theme"] = "light"; });
  test_support::LogCapture capture;
  EXPECT_EQ(get_local_option("theme"), "light");
  EXPECT_EQ(get_local_option("other"), "");
  EXPECT_FALSE(zyk_test::exists(config_dir()));
  EXPECT_TRUE(capture.messages().empty());
}

TEST(LocalConfig, AnInvalidFileIsReplacedWholeAtTheNextStore) {
  test_support::install_fakes();
  write_local("remote_id = 'r'\nremote_id = 's'\n");
  // This first lookup loads the store. The duplicate key makes the file invalid, so the store
  // starts from a default record, and the file stays untouched.
  EXPECT_EQ(get_local_option("theme"), "");
  EXPECT_EQ(zyk_test::read_file(local_path()), "remote_id = 'r'\nremote_id = 's'\n");
  set_local_option("theme", "dark");
  // remote_id is expected to be empty: neither 'r' nor 's' reached the store, and the store writes
  // its whole record over the file.
  LocalConfig expected;
  expected.options = {{"theme", "dark"}};
  EXPECT_EQ(load_local_config(), expected);
}

TEST(LocalConfig, StoresKeepTheOtherFieldsAndDropUnknownKeys) {
  test_support::install_fakes();
  LocalConfig record = full_record();
  // The extra table is skipped on reading, so the store has nothing of it to write back and the
  // next store drops it.
  write_local(*write_record_toml(record) + "\n[unknown]\nkey = 'x'\n");
  set_local_option("added", "1");
  record.options["added"] = "1";
  EXPECT_EQ(load_local_config(), record);
  EXPECT_EQ(zyk_test::read_file(local_path()).find("unknown"), std::string::npos);
  EXPECT_EQ(zyk_test::file_mode(local_path()), 0600u);
}

// Gives one key that is overridden, one overridden with an empty value, and two with defaults.
// Call it before the first option lookup.
void local_settings(const char* lang_default) {
  zyk_test::set_settings([lang_default](SettingsMaps& m) {
    m.local_override["theme"] = "dark";
    m.local_override["blank"] = "";
    m.local_default["lang"] = lang_default;
    m.local_default["enable-x"] = "Y";
  });
}

// One set_local_option call: whether it replaces the file, and what the key reads as afterwards,
// which may come from the override or default map instead of the stored options.
struct LocalStep {
  const char* name;
  const char* key;
  const char* value;
  bool written;
  const char* reads;
};

// Steps build on each other, as they share the store. The lookup with an empty key loads the file
// before the probe starts watching it.
void run_steps(const LocalStep* steps, size_t count) {
  (void)get_local_option("");
  zyk_test::ReplacementProbe probe(local_path());
  for (size_t i = 0; i < count; ++i) {
    const LocalStep& s = steps[i];
    SCOPED_TRACE(std::string(s.name) + ": " + s.key + " = " + s.value);
    set_local_option(s.key, s.value);
    // Tells of a replacement since the previous call, and must notice one with the same content:
    // setting lang to "default" twice writes twice.
    EXPECT_EQ(probe.replaced(), s.written);
    EXPECT_EQ(get_local_option(s.key), s.reads);
  }
}

TEST(LocalConfig, SetLocalOptionRules) {
  test_support::install_fakes();
  write_local("[options]\ntheme = 'light'\nenable-x = 'N'\n");
  local_settings("en");
  // For example, "theme" is overridden, so setting "light" erases the stored entry and the key
  // reads "dark". "lang" set to "default" stores an empty string, which is found before the
  // default map's "en"; setting "en" then erases it, and "en" comes from the default map.
  const LocalStep steps[] = {
      {"empty value not stored", "k", "", false, ""},
      {"stored", "k", "v", true, "v"},
      {"the same value again", "k", "v", false, "v"},
      {"empty value removes it", "k", "", true, ""},
      {"overridden key is removed", "theme", "light", true, "dark"},
      {"and then nothing to remove", "theme", "blue", false, "dark"},
      {"empty override wins", "blank", "x", false, ""},
      {"the default's value removes the stored one", "enable-x", "Y", true, "Y"},
      {"lang default is an explicit empty choice", "lang", "default", true, ""},
      {"written again when already empty", "lang", "default", true, ""},
      {"another language", "lang", "fr", true, "fr"},
      {"the default language removes it", "lang", "en", true, "en"},
      {"keys compare byte for byte", "enable_x", "Y", true, "Y"},
  };
  run_steps(steps, std::size(steps));
  // "enable_x" is not the key "enable-x" that has the default "Y", so its "Y" is stored. The steps
  // removed all other entries.
  EXPECT_EQ(load_local_config().options, (OptionMap{{"enable_x", "Y"}}));
}

// Here "default" equals the default map's value and isn't worth storing, so the explicit empty
// choice doesn't apply and the stored 'fr' is erased.
TEST(LocalConfig, LangDefaultWhenTheDefaultMapHoldsIt) {
  test_support::install_fakes();
  write_local("[options]\nlang = 'fr'\n");
  local_settings("default");
  const LocalStep steps[] = {
      {"removed instead", "lang", "default", true, "default"},
      {"nothing left to remove", "lang", "default", false, "default"},
  };
  run_steps(steps, std::size(steps));
}

TEST(LocalConfig, AFailedStoreKeepsTheNewValueInMemory) {
  test_support::install_fakes();
  std::filesystem::create_directories(config_dir());
  std::filesystem::create_directory(local_path());  // a folder where the file would go
  test_support::LogCapture capture;
  // The map in memory is changed before the file is written, and a failed write doesn't undo it.
  set_local_option("k", "v");
  EXPECT_EQ(capture.count_containing("Failed to store _local config: Failed to write configuration file"),
            1u);
  EXPECT_EQ(get_local_option("k"), "v");
}

}  // namespace
