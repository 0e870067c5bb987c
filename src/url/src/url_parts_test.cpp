#include <url/url_parts.hpp>

#include <gtest/gtest.h>

namespace {

namespace url = libpallorin::url;

TEST(UrlParts, LogSafeUrlKeepsSchemeHostPortAndPathOnly) {
  const struct {
    const char* url;
    const char* safe;
  } cases[] = {
      {"https://u:p@h:8443/a?q#f", "https://h:8443/a"},
      {"https://H:443/x", "https://h/x"},
      {"http://h:80", "http://h/"},
      {"http://[2001:DB8::1]:8080/p", "http://[2001:db8::1]:8080/p"},
      {"https://user@h/a/b?token=secret", "https://h/a/b"},
      {"nonsense", "<invalid-url>"},
      {"mailto:a@b", "<invalid-url>"},
      {"", "<invalid-url>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url::log_safe_url(c.url), c.safe);
  }
}

}  // namespace
