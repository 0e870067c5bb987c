/*
 * Checks that the configuration records compare by value, that their debug texts hide secrets, and
 * that a key pair is empty after being moved from or cleared. The records are filled by hand and
 * no file is read or written. The debug texts are tested twice, first by searching for pieces that
 * must or must not occur, then by comparing complete texts.
 */
#include <zyk_common/config/records.hpp>

#include <gtest/gtest.h>

#include <zyk_common/config/local_config.hpp>
#include <zyk_common/config/trusted_devices.hpp>

namespace {

using namespace zyk_common::config;

TEST(ConfigRecords, EqualityAndMaskedDebugText) {
  Config a;
  a.id = "123456789";
  a.password = "01secretstorage";
  a.salt = "saltsalt";
  // Each half is filled with one repeated value, so a leaked byte list would show up as `7, 7` in
  // the search below.
  a.key_pair = KeyPair(std::vector<uint8_t>(64, 7), std::vector<uint8_t>(32, 9));
  a.keys_confirmed = {{"x", true}, {"y", false}};
  Config b = a;
  EXPECT_EQ(a, b);
  b.keys_confirmed["y"] = true;
  EXPECT_NE(a, b);

  std::string text = debug_text(a);
  EXPECT_NE(text.find("\"123456789\""), std::string::npos);
  EXPECT_EQ(text.find("secretstorage"), std::string::npos);
  EXPECT_EQ(text.find("saltsalt"), std::string::npos);
  EXPECT_NE(text.find("secret_key: <64 bytes>"), std::string::npos);
  EXPECT_EQ(text.find("7, 7"), std::string::npos);

  Config2 c;
  c.unlock_pin = "4321";
  c.socks = Socks5Server{"socks5://h:1", "u", "proxypass"};
  // Inserted in the opposite order to `d`, to show that neither equality nor the sorted debug text
  // depends on it.
  c.options["b"] = "2";
  c.options["a"] = "1";
  Config2 d;
  d.options["a"] = "1";
  d.options["b"] = "2";
  d.unlock_pin = "4321";
  d.socks = c.socks;
  EXPECT_EQ(c, d);  // insertion order plays no part
  std::string text2 = debug_text(c);
  EXPECT_EQ(text2.find("4321"), std::string::npos);
  EXPECT_EQ(text2.find("proxypass"), std::string::npos);
  EXPECT_NE(text2.find("options: {\"a\": \"1\", \"b\": \"2\"}"), std::string::npos);
}

TEST(ConfigRecords, DebugTextsShowEveryFieldAndMaskEverySecret) {
  Config2 config2;
  config2.nat_type = -1;
  config2.unlock_pin = "4321";
  // Eight characters long, which is where the `<8 bytes>` in the expected text comes from.
  config2.trusted_devices = "00sealed";
  config2.socks = Socks5Server{"socks5://h:1", "u", "proxypass"};
  // Covers three treatments: a URL that loses only its password, an option hidden entirely, and an
  // ordinary value whose newline is shown as \x0a.
  config2.options = {{"proxy-url", "http://u:pw@h:1"}, {"proxy-password", "pw"}, {"a", "\n"}};
  LocalConfig local;
  local.remote_id = "r";
  local.size = {1, -2, 3, 4};
  local.fav = {"1", "\"2\""};
  local.options = {{"preset-address-book-password", "x"}};
  TrustedDevice device{{1, 255}, -5, "id", "name", "mac"};
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  // The expected texts are complete, so adding, renaming or reordering a field in a table means
  // updating them here.
  const Case cases[] = {
      {"Config2", debug_text(config2),
       "Config2 { rendezvous_server: \"\", nat_type: -1, serial: 0, unlock_pin: \"***\", "
       "trusted_devices: <8 bytes>, socks: Socks5Server { proxy: \"socks5://h:1\", username: \"u\", "
       "password: \"***\" }, options: {\"a\": \"\\x0a\", \"proxy-password\": \"***\", "
       "\"proxy-url\": \"http://u:***@h:1\"} }"},
      {"Config", debug_text(Config{}),
       "Config { id: \"\", enc_id: \"\", password: \"\", salt: \"\", key_pair: KeyPair { secret_key: <0 "
       "bytes>, "
       "public_key: <0 bytes> }, key_confirmed: false, keys_confirmed: {} }"},
      {"LocalConfig", debug_text(local),
       "LocalConfig { remote_id: \"r\", kb_layout_type: \"\", size: [1, -2, 3, 4], fav: [\"1\", "
       "\"\\\"2\\\"\"], "
       "options: {\"preset-address-book-password\": \"***\"}, ui_options: {} }"},
      {"TrustedDevice", debug_text(device),
       "TrustedDevice { hwid: [1, 255], time: -5, id: \"id\", name: \"name\", platform: \"mac\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(ConfigRecords, KeyPairMovesAndClears) {
  KeyPair a(std::vector<uint8_t>(64, 1), std::vector<uint8_t>(32, 2));
  KeyPair b = std::move(a);
  // Reading `a` after the move is intended: a moved-from pair must be empty, not merely valid.
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.secret_key.size(), 64u);
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(b.public_key.empty());
}

}  // namespace
