#include <zyk_common/redact.hpp>

#include <gtest/gtest.h>

namespace {

TEST(RedactUrlUserInfo, MasksThePasswordOfTheAuthorityOnly) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"socks5://alice:s3cret@proxy:1080", "socks5://alice:***@proxy:1080"},
      {"http://alice@proxy:3128/path", "http://alice:***@proxy:3128/path"},
      {"bob:pw@proxy:1080", "bob:***@proxy:1080"},
      {"http://:pw@proxy", "http://:***@proxy"},
      {"http://a:b@c@proxy:1", "http://a:***@proxy:1"},
      {"http://proxy:3128/a@b", "http://proxy:3128/a@b"},
      {"http://proxy?u=a@b", "http://proxy?u=a@b"},
      {"http://proxy#a:b@c", "http://proxy#a:b@c"},
      {"proxy:1080", "proxy:1080"},
      {"@", ":***@"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(zyk_common::redact_url_user_info(c.url), c.shown);
  }
}

}  // namespace
