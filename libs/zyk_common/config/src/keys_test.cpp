#include <zyk_common/config/keys.hpp>

#include <gtest/gtest.h>

namespace {

TEST(RedactOptionValue, SecretsAreMasked) {
  struct Case {
    const char* key;
    const char* value;
    const char* shown;
  };
  const Case cases[] = {
      {"proxy-password", "hunter2", "***"},
      {"preset-address-book-password", "x", "***"},
      {"proxy-password", "", ""},
      {"password-length", "8", "8"},
      {"proxy-url", "socks5://alice:s3cret@proxy:1080", "socks5://alice:***@proxy:1080"},
      {"proxy-url", "http://alice@proxy:3128/path", "http://alice:***@proxy:3128/path"},
      {"proxy-url", "bob:pw@proxy:1080", "bob:***@proxy:1080"},
      {"proxy-url", "http://proxy:3128/a@b", "http://proxy:3128/a@b"},
      {"proxy-url", "proxy:1080", "proxy:1080"},
      // Every key's URLs, not only the proxy's.
      {"ice-servers", "stun:s.example:3478, turn://u:tpw@t.example:3478, turn:u2:tpw2@t2.example",
       "stun:s.example:3478, turn://u:***@t.example:3478, turn:u2:***@t2.example"},
      {"api-server", "https://admin:apw@api.example.com", "https://admin:***@api.example.com"},
      {"custom-rendezvous-server", "user:rpw@rs.example:21116", "user:***@rs.example:21116"},
      {"custom-rendezvous-server", "rs.example:21116", "rs.example:21116"},
      {"allow-websocket", "Y", "Y"},
      {"ice-servers", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    EXPECT_EQ(zyk_common::config::redact_option_value(c.key, c.value), c.shown);
  }
}

}  // namespace
