#include "display.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CfgtoolDisplay, QuotedEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(cfgtool::quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\x0a\"");
}

// The listing, get-option and the set-option echo show no URL's password,
// whatever the option.
TEST(CfgtoolDisplay, EveryOutputMasksUrlUserInfo) {
  struct Case {
    const char* key;
    const char* value;
    const char* secret;  // never shown; nullptr: nothing to hide
    const char* shown;
  };
  const Case cases[] = {
      {"ice-servers", "stun:s.example:3478, turn://tu:tsecret@t.example:3478", "tsecret",
       "stun:s.example:3478, turn://tu:***@t.example:3478"},
      {"ice-servers", "turn:tu:tsecret@t.example", "tsecret", "turn:tu:***@t.example"},
      {"api-server", "https://admin:asecret@api.example.com", "asecret", "https://admin:***@api.example.com"},
      {"proxy-url", "socks5://pu:psecret@proxy:1080", "psecret", "socks5://pu:***@proxy:1080"},
      {"proxy-password", "psecret", "psecret", "***"},
      {"api-server", "https://api.example.com/@me", nullptr, "https://api.example.com/@me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const std::string lines[] = {
        cfgtool::listing_line(c.key, c.value), cfgtool::get_option_line(c.key, c.value),
        cfgtool::set_option_line(c.key, c.value, false), cfgtool::set_option_line(c.key, c.value, true)};
    for (const auto& line : lines) {
      if (c.secret != nullptr) {
        EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
      }
      EXPECT_NE(line.find(c.shown), std::string::npos) << line;
    }
  }
  EXPECT_EQ(cfgtool::listing_line("api-server", "https://a:b@h"), "  \"api-server\" = \"https://a:***@h\"");
  EXPECT_EQ(cfgtool::get_option_line("api-server", "https://a:b@h"), "https://a:***@h");
  EXPECT_EQ(cfgtool::set_option_line("api-server", "https://a:b@h", true),
            "\"api-server\" = \"https://a:***@h\" (fixed by the build; not stored)");
}

}  // namespace
