#include <zyk_common/config/records.hpp>

#include <gtest/gtest.h>

namespace {

using namespace zyk_common::config;

TEST(ConfigRecords, EqualityAndMaskedDebugText) {
  Config a;
  a.id = "123456789";
  a.password = "01secretstorage";
  a.salt = "saltsalt";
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

TEST(ConfigRecords, KeyPairMovesAndClears) {
  KeyPair a(std::vector<uint8_t>(64, 1), std::vector<uint8_t>(32, 2));
  KeyPair b = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.secret_key.size(), 64u);
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(b.public_key.empty());
}

}  // namespace
