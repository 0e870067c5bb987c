/*
 * Tests how options, numbers, proxy records and secrets move between callers, the configuration in
 * memory and its second file. Most tests install the fakes, set the override, default and builtin
 * maps, change something through the public functions, and then compare three views: the getter,
 * the record in memory and the record read back from disk. WriteCounter adds whether the file was
 * replaced at all, which separates a skipped store from one that wrote equal content.
 */
#include <zyk_common/config.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "config_test_helpers.hpp"
#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/password_security.hpp>

namespace {

using namespace zyk_common::config;
namespace ps = zyk_common::password_security;
using test_support::kTestMachineUid;
using zyk_test::protect_with;
using zyk_test::read_file;
using zyk_test::write_file;

// Parses the file directly instead of asking the store, so secrets appear here in their protected
// form and values held only in memory do not appear.
Config2 raw_file2() {
  Config2 c;
  EXPECT_EQ(read_record_text(read_file(config_file_path("2")), c), std::nullopt);
  return c;
}

// Call it before the first access to the store in a test, so that the prepared text is what gets
// loaded.
void write_file2(const std::string& text) {
  std::filesystem::create_directories(config_dir());
  write_file(config_file_path("2"), text);
}

// Create it just before the steps to observe. Each call to written() covers the time since the
// previous call, which is why a true can be followed by a false without a reset.
struct WriteCounter {
  zyk_test::ReplacementProbe probe{config_file_path("2")};
  bool written() { return probe.replaced(); }
};

// Gives each layer its own keys. The empty override tests that presence, not content, decides, and
// the lower-case "n" tests that switches compare exact values.
void default_settings() {
  zyk_test::set_settings([](SettingsMaps& m) {
    m.service_override["verification-method"] = "use-permanent-password";
    m.service_override["enable-privacy-mode"] = "N";
    m.service_override["blank-override"] = "";
    m.service_default["enable-abr"] = "Y";
    m.service_default["view-style"] = "adaptive";
    m.builtin["register-device"] = "n";
    m.builtin["disable-change-permanent-password"] = "Y";
  });
}

TEST(Options, LookupAndStoreRules) {
  test_support::install_fakes();
  default_settings();
  WriteCounter writes;
  struct Step {
    const char* name;
    const char* key;
    const char* value;
    bool writes;
    const char* reads;  // get_option(key) afterwards
  };
  // The rows run in order on one store and build on each other. For enable-abr, "N" differs from
  // the default "Y" and is stored, "Y" then removes that entry, and a second "Y" finds nothing to
  // remove.
  const Step steps[] = {
      {"store a value", "allow-websocket", "Y", true, "Y"},
      {"same value again writes nothing", "allow-websocket", "Y", false, "Y"},
      {"a default's value is not stored", "enable-abr", "Y", false, "Y"},
      {"another value is stored", "enable-abr", "N", true, "N"},
      {"the default's value removes it", "enable-abr", "Y", true, "Y"},
      {"removing again writes nothing", "enable-abr", "Y", false, "Y"},
      {"empty value brings the default back", "view-style", "original", true, "original"},
      {"", "view-style", "", true, "adaptive"},
      {"overridden key is not stored", "enable-privacy-mode", "Y", false, "N"},
      {"empty override wins", "blank-override", "x", false, ""},
      {"keys compare byte for byte", "allow_websocket", "N", true, "N"},
      {"the dash key is untouched", "allow-websocket", "Y", false, "Y"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " " + s.key);
    set_option(s.key, s.value);
    EXPECT_EQ(writes.written(), s.writes);
    EXPECT_EQ(get_option(s.key), s.reads);
  }
  // enable-abr and view-style went back to their defaults and the overridden keys were never
  // stored, so two entries remain.
  EXPECT_EQ(raw_file2().options, (OptionMap{{"allow-websocket", "Y"}, {"allow_websocket", "N"}}));
  EXPECT_EQ(get_option("verification-method"), "use-permanent-password");
  EXPECT_EQ(get_option("unknown"), "");
  OptionMap all = get_options();
  EXPECT_EQ(all.at("allow-websocket"), "Y");
  EXPECT_EQ(all.at("enable-abr"), "Y");
  EXPECT_EQ(all.at("verification-method"), "use-permanent-password");
  EXPECT_EQ(all.at("blank-override"), "");
  // Three overrides, two defaults and two stored entries; the builtin settings are not part of
  // this map.
  EXPECT_EQ(all.size(), 7u);
}

TEST(Options, OverriddenKeyIsRemovedFromTheFile) {
  test_support::install_fakes();
  write_file2("[options]\nenable-privacy-mode = 'Y'\n");
  default_settings();
  EXPECT_EQ(get_option("enable-privacy-mode"), "N");
  // The value is refused because the key is overridden, yet the call still clears the stale entry
  // that the file held.
  set_option("enable-privacy-mode", "Y");
  EXPECT_TRUE(raw_file2().options.empty());
}

TEST(Options, SetOptionsFiltersAndCompares) {
  test_support::install_fakes();
  default_settings();
  WriteCounter writes;
  // Two of the four pairs are dropped: enable-abr repeats its default and enable-privacy-mode is
  // overridden. The empty value survives here, whereas set_option takes an empty value as a
  // removal.
  set_options({{"a", "1"}, {"enable-abr", "Y"}, {"enable-privacy-mode", "Y"}, {"empty", ""}});
  EXPECT_TRUE(writes.written());
  EXPECT_EQ(get_config2().options, (OptionMap{{"a", "1"}, {"empty", ""}}));
  EXPECT_EQ(get_option("empty"), "");  // kept with the empty value
  // After filtering, this equals what is stored, so neither the different order nor the dropped
  // default causes a write.
  set_options({{"empty", ""}, {"a", "1"}, {"enable-abr", "Y"}});
  EXPECT_FALSE(writes.written());
  set_options({});
  EXPECT_TRUE(writes.written());
  EXPECT_TRUE(raw_file2().options.empty());
}

TEST(Options, LookupHelpers) {
  // "o" is in three maps, "s" in two and "d" in one, so the value returned names the layer that
  // won.
  OptionMap over{{"o", ""}}, stored{{"o", "s"}, {"s", "s"}}, defaults{{"o", "d"}, {"s", "d"}, {"d", "d"}};
  EXPECT_EQ(lookup_option(over, stored, defaults, "o"), "");
  EXPECT_EQ(lookup_option(over, stored, defaults, "s"), "s");
  EXPECT_EQ(lookup_option(over, stored, defaults, "d"), "d");
  EXPECT_EQ(lookup_option(over, stored, defaults, "x"), std::nullopt);
  EXPECT_FALSE(should_store_option(over, "o", defaults, "z"));
  EXPECT_FALSE(should_store_option(over, "d", defaults, "d"));
  EXPECT_TRUE(should_store_option(over, "d", defaults, "e"));
  // With no override and no default even an empty value qualifies; treating empty as a removal is
  // left to the caller.
  EXPECT_TRUE(should_store_option(over, "x", defaults, ""));
  // The address decides whether there is a record: a user name alone gives none, while an address
  // with missing members gives empty strings for them.
  EXPECT_EQ(socks_from_options({{"proxy-username", "u"}}), std::nullopt);
  EXPECT_EQ(socks_from_options({{"proxy-url", "h:1"}, {"proxy-password", "p"}}),
            (Socks5Server{"h:1", "", "p"}));
}

TEST(Options, NumbersFlagsAndSwitches) {
  test_support::install_fakes();
  default_settings();
  struct Case {
    int32_t stored;
    int32_t read;
  };
  // The minimum of 3 applies on reading only. Stored 0, 2 and -5 read as 3, 7 reads as 7, and the
  // record keeps the number it was given.
  for (auto c : {Case{0, 3}, Case{2, 3}, Case{-5, 3}, Case{3, 3}, Case{7, 7}}) {
    SCOPED_TRACE(c.stored);
    set_serial(c.stored);
    EXPECT_EQ(get_config2().serial, c.stored);
    EXPECT_EQ(get_serial(), c.read);
  }
  set_serial(1);
  EXPECT_EQ(raw_file2().serial, 1);
  set_nat_type(2);
  EXPECT_EQ(get_nat_type(), 2);
  EXPECT_EQ(raw_file2().nat_type, 2);

  EXPECT_FALSE(get_key_confirmed());
  {
    // The enclosing block ends the write lock before the calls below use the store again.
    ConfigWriteLock write;
    write.config().keys_confirmed["k"] = true;
  }
  set_key_confirmed(false);  // already false: keys_confirmed stays
  EXPECT_EQ(get_config().keys_confirmed.size(), 1u);
  // The flag has to become true first, since only a real change from true to false clears
  // keys_confirmed, in memory and in the file.
  set_key_confirmed(true);
  EXPECT_TRUE(get_key_confirmed());
  set_key_confirmed(false);
  EXPECT_TRUE(get_config().keys_confirmed.empty());
  EXPECT_TRUE(load_config().keys_confirmed.empty());

  EXPECT_FALSE(register_device_disabled());  // "n" is not "N"
  EXPECT_TRUE(change_permanent_password_disabled());
  EXPECT_FALSE(unlock_pin_disabled());
}

TEST(Options, SwitchesReadExactValues) {
  test_support::install_fakes();
  zyk_test::set_settings([](SettingsMaps& m) {
    m.builtin["register-device"] = "N";
    m.builtin["disable-unlock-pin"] = "Y";
    m.builtin["disable-change-permanent-password"] = "y";
  });
  EXPECT_TRUE(register_device_disabled());
  EXPECT_TRUE(unlock_pin_disabled());
  EXPECT_FALSE(change_permanent_password_disabled());
}

TEST(Socks, StoredRecordRules) {
  test_support::install_fakes();
  zyk_test::set_settings([](SettingsMaps& m) {
    m.service_default["proxy-url"] = "socks5://default:1080";
    m.service_default["proxy-password"] = "dp";
  });
  EXPECT_EQ(get_socks(), (Socks5Server{"socks5://default:1080", "", "dp"}));  // missing member: ""
  WriteCounter writes;
  // No record is stored yet, so removing it changes nothing and the file stays as it is.
  set_socks(std::nullopt);
  EXPECT_FALSE(writes.written());
  // A default member that is absent is not repeated by "": the record is stored.
  set_socks(Socks5Server{"socks5://default:1080", "", "dp"});
  EXPECT_TRUE(writes.written());
  EXPECT_TRUE(get_config2().socks.has_value());
  set_socks(std::nullopt);
  EXPECT_TRUE(writes.written());
}

TEST(Socks, RecordRepeatingTheDefaultIsNotStored) {
  test_support::install_fakes();
  zyk_test::set_settings([](SettingsMaps& m) {
    m.service_default["proxy-url"] = "socks5://default:1080";
    m.service_default["proxy-username"] = "du";
    m.service_default["proxy-password"] = "dp";
  });
  WriteCounter writes;
  // Here all three members have a default and match it, so the record is dropped. In the test
  // above the user name had no default, and the otherwise equal record was stored.
  set_socks(Socks5Server{"socks5://default:1080", "du", "dp"});
  EXPECT_FALSE(writes.written());
  EXPECT_FALSE(get_config2().socks.has_value());
  set_socks(Socks5Server{"socks5://p:1", "me", "secret"});
  EXPECT_TRUE(writes.written());
  EXPECT_EQ(get_socks(), (Socks5Server{"socks5://p:1", "me", "secret"}));
  Config2 file = raw_file2();
  ASSERT_TRUE(file.socks.has_value());
  EXPECT_EQ(file.socks->proxy, "socks5://p:1");
  // The getter returns clear text while the file holds the protected form, which has to be opened
  // before comparing.
  EXPECT_EQ(ps::decrypt_str_or_original(file.socks->password).text, "secret");
  set_socks(Socks5Server{"socks5://p:1", "me", "secret"});
  EXPECT_FALSE(writes.written());

  // A password the file cannot hold protected is refused; nothing changes.
  test_support::LogCapture capture;
  // One character over the limit of 128. The whole record is refused, so the previous password
  // stays in memory too.
  set_socks(Socks5Server{"socks5://p:1", "me", std::string(129, 'x')});
  EXPECT_FALSE(writes.written());
  EXPECT_EQ(get_socks()->password, "secret");
  EXPECT_EQ(capture.count_containing("Refusing to store a protected value of 129 characters (limit 128)"),
            1u);

  set_socks(std::nullopt);
  EXPECT_TRUE(writes.written());
  EXPECT_FALSE(raw_file2().socks.has_value());
  EXPECT_EQ(read_file(config_file_path("2")).find("[socks]"), std::string::npos);
}

TEST(Socks, OverriddenProxyWins) {
  test_support::install_fakes();
  zyk_test::set_settings([](SettingsMaps& m) { m.service_override["proxy-url"] = "http://fixed:3128"; });
  set_socks(Socks5Server{"socks5://p:1", "", ""});
  // An overridden address keeps the entire record out of the store, not just its address.
  EXPECT_FALSE(get_config2().socks.has_value());
  EXPECT_EQ(get_socks(), (Socks5Server{"http://fixed:3128", "", ""}));
}

TEST(Config2File, ClearPinIsRewrittenOnceAndKept) {
  test_support::install_fakes();
  // Both secrets are in clear text and one key is unknown. The first load reads the secrets, and
  // the rewrite protects them and drops the unknown key.
  write_file2("unlock_pin = '1234'\nextra = 'x'\n[socks]\nproxy = 'p'\npassword = 'pp'\n");
  Config2 config = get_config2();
  EXPECT_EQ(config.unlock_pin, "1234");
  EXPECT_EQ(config.socks->password, "pp");
  Config2 file = raw_file2();
  // The two flags mean that the text was opened with the key and needs no further store.
  EXPECT_EQ(ps::decrypt_str_or_original(file.unlock_pin), (ps::OpenedText{"1234", true, false}));
  EXPECT_EQ(ps::decrypt_str_or_original(file.socks->password).text, "pp");
  EXPECT_EQ(read_file(config_file_path("2")).find("extra"), std::string::npos);
  // Unchanged secrets keep their protected texts across stores.
  set_serial(8);
  set_option("k", "v");
  // Sealing draws a new random nonce each time, so equal texts prove that the old protected text
  // was reused and not sealed again.
  EXPECT_EQ(raw_file2().unlock_pin, file.unlock_pin);
  EXPECT_EQ(raw_file2().socks->password, file.socks->password);
}

TEST(Config2File, ProtectedFileIsNotRewrittenAtStart) {
  test_support::install_fakes();
  // A pin that is already protected gives the load no reason to rewrite the file.
  const std::string pin = protect_with(kTestMachineUid, "9876");
  write_file2("unlock_pin = '" + pin + "'\n");
  WriteCounter writes;
  EXPECT_EQ(get_config2().unlock_pin, "9876");
  EXPECT_FALSE(writes.written());
}

TEST(Config2File, SetConfig2ComparesWithoutOrder) {
  test_support::install_fakes();
  Config2 a = get_config2();
  a.options["x"] = "1";
  a.options["y"] = "2";
  a.socks = Socks5Server{"p", "", ""};
  // The result tells whether the configuration changed, which is why the equal one below returns
  // false.
  EXPECT_TRUE(set_config2(a));
  WriteCounter writes;
  // Built from scratch with the options inserted in the opposite order, so equality has to come
  // from the content.
  Config2 b;
  b.socks = Socks5Server{"p", "", ""};
  b.options["y"] = "2";
  b.options["x"] = "1";
  EXPECT_FALSE(set_config2(b));
  EXPECT_FALSE(writes.written());
  b.socks.reset();
  EXPECT_TRUE(set_config2(b));
  EXPECT_FALSE(raw_file2().socks.has_value());
}

TEST(Config2File, OverlongPinKeepsThePreviousProtectedText) {
  test_support::install_fakes();
  Config2 config = get_config2();
  config.unlock_pin = "1234";
  EXPECT_TRUE(set_config2(config));
  const std::string stored = raw_file2().unlock_pin;
  test_support::LogCapture capture;
  config.unlock_pin = std::string(129, '7');
  // This still counts as a change, because memory takes the long pin. The file keeps the protected
  // text of "1234", so the long pin never reaches it in clear text.
  EXPECT_TRUE(set_config2(config));
  EXPECT_EQ(get_config2().unlock_pin, config.unlock_pin);  // memory keeps it
  EXPECT_EQ(raw_file2().unlock_pin, stored);
  EXPECT_EQ(capture.count_containing("Refusing to store a protected value of 129 characters (limit 128)"),
            1u);
}

TEST(RandomString, UsesEveryCharacterOfTheAlphabet) {
  const std::string alphabet = "23456789abcdefghijkmnpqrstuvwxyz";
  // 6400 draws over 32 characters give 200 each with a standard deviation near 14. The bounds of
  // 100 and 320 lie about seven or more deviations away, so a fair generator practically never
  // fails.
  std::string text = random_string(32 * 200, alphabet);
  ASSERT_EQ(text.size(), 32u * 200);
  std::map<char, int> counts;
  for (char c : text) counts[c]++;
  EXPECT_EQ(counts.size(), 32u);
  for (auto [c, n] : counts) {
    EXPECT_NE(alphabet.find(c), std::string::npos);
    EXPECT_GT(n, 100) << c;  // expected 200 each
    EXPECT_LT(n, 320) << c;
  }
  // Picks whole characters, not bytes: 50 characters of two UTF-8 bytes each make 100 bytes.
  std::string multi = random_string(50, "äö");
  EXPECT_EQ(multi.size(), 100u);
  EXPECT_EQ(random_string(0, alphabet), "");
  // An empty alphabet gives an empty string, whatever length is asked for.
  EXPECT_EQ(random_string(5, ""), "");
}

}  // namespace
