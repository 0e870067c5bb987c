#include <zyk_common/redact.hpp>

#include <gtest/gtest.h>

namespace {

TEST(RedactUrlUserInfo, MasksThePasswordOfEveryUrlInAValue) {
  struct Case {
    const char* value;
    const char* shown;
  };
  const Case cases[] = {
      // Plain values.
      {"", ""},
      {"Y", "Y"},
      {"rs.example.com:21116", "rs.example.com:21116"},
      {"a.example:21116,b.example:21116", "a.example:21116,b.example:21116"},
      {" ", " "},
      {",", ","},
      // Authority URLs, with and without user info.
      {"http://proxy:3128", "http://proxy:3128"},
      {"http://alice:s3cret@proxy:3128", "http://alice:***@proxy:3128"},
      {"https://bob:hunter2@api.example.com", "https://bob:***@api.example.com"},
      {"HTTPS://bob:hunter2@api.example.com/x", "HTTPS://bob:***@api.example.com/x"},
      {"socks5://alice:s3cret@proxy:1080", "socks5://alice:***@proxy:1080"},
      {"socks5://proxy:1080", "socks5://proxy:1080"},
      {"http://alice@proxy:3128/path", "http://alice:***@proxy:3128/path"},  // no password: looks the same
      {"http://:pw@proxy", "http://:***@proxy"},
      {"http://a:b@c@proxy:1", "http://a:***@proxy:1"},
      {"turn://user:pass@turn.example:3478", "turn://user:***@turn.example:3478"},
      // Without a scheme: everything before the "@" is user info.
      {"bob:pw@proxy:1080", "bob:***@proxy:1080"},
      {"bob:pw@proxy/x://y", "bob:***@proxy/x://y"},
      {"@", ":***@"},
      // ICE forms without "//".
      {"turn:user:pass@host", "turn:user:***@host"},
      {"turns:user:pass@host:5349?transport=tcp", "turns:user:***@host:5349?transport=tcp"},
      {"TURN:user:pass@host", "TURN:user:***@host"},
      {"turn:user@host", "turn:user:***@host"},
      {"stun:stun.example:3478", "stun:stun.example:3478"},
      {"stun:user:pass@host", "stun:user:***@host"},
      {"turn:host:3478?x=a@b", "turn:host:3478?x=a@b"},
      // An "@" in a path, query or fragment is not user info.
      {"http://proxy:3128/a@b", "http://proxy:3128/a@b"},
      {"http://proxy?u=a@b", "http://proxy?u=a@b"},
      {"http://proxy#a:b@c", "http://proxy#a:b@c"},
      {"https://api.example/users/@me", "https://api.example/users/@me"},
      {"http://u:p@h/a@b?c=d@e", "http://u:***@h/a@b?c=d@e"},
      // IPv6 hosts.
      {"http://u:p@[2001:db8::1]:8080/x", "http://u:***@[2001:db8::1]:8080/x"},
      {"socks5://[::1]:1080", "socks5://[::1]:1080"},
      {"turn:u:p@[2001:db8::7]:3478", "turn:u:***@[2001:db8::7]:3478"},
      {"stun:[2001:db8::7]:3478", "stun:[2001:db8::7]:3478"},
      // Lists, item by item, blanks kept.
      {"stun:s.example:3478, turn://u:p@t1.example:3478 ,turns:u2:p2@t2.example",
       "stun:s.example:3478, turn://u:***@t1.example:3478 ,turns:u2:***@t2.example"},
      {"turn://a:1@h1,turn://b:2@h2", "turn://a:***@h1,turn://b:***@h2"},
      {"http://proxy/a@b, https://u:p@h", "http://proxy/a@b, https://u:***@h"},
      {"turn:u:p@h,", "turn:u:***@h,"},
      // A "," inside a password does not split the URL.
      {"http://u:pa,ss@host", "http://u:***@host"},
      {"turn://u:a, b@h1, stun:h2", "turn://u:***@h1, stun:h2"},
      {"bob:pw@h1, bob2:pw2@h2", "bob:***@h2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(zyk_common::redact_url_user_info(c.value), c.shown);
  }
}

}  // namespace
