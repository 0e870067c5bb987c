/*
 * Checks the settings parser with tables of JSON texts, the file rules with real files in the test
 * home, and the load-once state of the process. The parser and file tests use only parse() and
 * read_file_members(), which leave that state alone, so they can run in any order. The state tests
 * differ: load() works once per process and aborts after the first read, so one test makes the
 * single ordinary call, and the aborting calls run inside EXPECT_DEATH, whose child process keeps
 * its changes to itself.
 */
#include <zyk_common/build_settings.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <test_support/home.hpp>

namespace {

namespace bs = zyk_common::build_settings;
using Members = std::vector<std::pair<std::string, std::string>>;

// "00" and 44 Base64 characters with one '=' at the end, which is 32 bytes: the form that a preset
// password needs next to a salt.
constexpr const char* kDigest = "00/vrt/oeLzziUREgMOI1CiTpT0WJqXpcmHWsKwjRX0ck=";

TEST(BuildSettings, ParseKeepsStringMembersAndRefusesBadTextsWhole) {
  // `members` is the exact list that parse() must return, and counts only when `ok` is true.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    Members members;
  };
  // A std::string, so that the JSON texts below can be joined with +; raw string literals alone
  // cannot be added.
  const std::string digest = kDigest;
  const Case cases[] = {
      {"empty object", "{}", true, {}},
      {"unknown and non-string members are left out",
       R"({"x": "1", "preset-salt": 7, "preset-password": null, "rendezvous-host": "h.example"})",
       true,
       {{"rendezvous-host", "h.example"}}},
      {"salted digest",
       R"({"preset-password": ")" + digest + R"(", "preset-salt": "s"})",
       true,
       {{"preset-password", digest}, {"preset-salt", "s"}}},
      {"a password without a salt is the preset itself",
       R"({"preset-password": "clear"})",
       true,
       {{"preset-password", "clear"}}},
      {"fingerprint key",
       R"({"fingerprint-key": "00112233445566778899AABBCCDDEEFF"})",
       true,
       {{"fingerprint-key", "00112233445566778899AABBCCDDEEFF"}}},
      {"not JSON", "{", false, {}},
      {"not an object", R"(["preset-password", "x"])", false, {}},
      {"a clear password next to a salt", R"({"preset-password": "clear", "preset-salt": "s"})", false, {}},
      {"digest of 31 bytes",
       R"({"preset-password": "00AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "preset-salt": "s"})",
       false,
       {}},
      {"fingerprint key of 31 digits",
       R"({"fingerprint-key": "0011223344556677889900aabbccdde"})",
       false,
       {}},
      {"fingerprint key not hex", R"({"fingerprint-key": "0011223344556677889900aabbccddeg"})", false, {}},
      {"key-derivation label", R"({"kdf-label": "ABCDEFGH"})", true, {{"kdf-label", "ABCDEFGH"}}},
  };
  for (const auto& c : cases) {
    // Names the table row in failure messages, which would otherwise all point at the same source
    // line.
    SCOPED_TRACE(c.name);
    auto r = bs::parse(c.text);
    // Fatal on purpose: going on after a mismatch would read a value or an error that the result
    // does not hold.
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      // The order counts too. The JSON library keeps object members sorted by name, so expected
      // lists are written in name order, not in the order of the text.
      EXPECT_EQ(*r, c.members);
    } else {
      // "clear" is the password used in the table, so this proves that a refusal does not repeat
      // it in its error text.
      EXPECT_EQ(r.error().text.find("clear"), std::string::npos);
    }
  }
}

// Walks both edges of the printable range, 0x1F against 0x20 and 0x7E against 0x7F, and both
// neighbours of the length 8. The non-ASCII row has six letters and one two-byte UTF-8 character:
// 8 bytes, so it passes the length test and must fail on the byte range.
TEST(BuildSettings, KeyDerivationLabelIsEightBytesFromSpaceToTilde) {
  struct Case {
    const char* name;
    const char* label;  // as a JSON string body; the accepted ones need no escape
    bool ok;
  };
  const Case cases[] = {
      {"0x1F", R"(ABC\u001fEFGH)", false}, {"0x20", "ABC EFGH", true},
      {"0x20 only", "        ", true},     {"0x21 and 0x7E", "!BCDEFG~", true},
      {"0x7F", R"(ABC\u007fEFGH)", false}, {"8 bytes, 7 characters, one not ASCII", R"(ABCDEF\u00e9)", false},
      {"7 bytes", "ABC EFG", false},       {"9 bytes", "ABC EFGHI", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The label is pasted in unchanged so that the JSON parser resolves its escapes. A raw 0x1F
    // byte would already fail as invalid JSON and never reach the label check.
    auto r = bs::parse(std::string(R"({"kdf-label": ")") + c.label + R"("})");
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, (Members{{"kdf-label", c.label}}));
    } else {
      EXPECT_EQ(r.error().text, "\"kdf-label\" is not 8 printable ASCII characters");
    }
  }
}

// Each row sets a single member and leaves the others at their fallbacks, so an error can only
// come from the member under test; the exact message confirms it.
TEST(BuildSettings, ServerFacingMembersRefuseAWrongFormWhole) {
  struct Case {
    const char* name;
    const char* member;
    const char* value;
    const char* error;  // nullptr: accepted
  };
  // The 31-byte keys are also 44 characters long, so they pass the length test and must be caught
  // by the decoded size. The unpadded key has 43 characters and fails on length alone.
  const Case cases[] = {
      {"key of 32 bytes", "rendezvous-key", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=", nullptr},
      {"key of 31 bytes", "rendezvous-key",
       "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZQ==", "\"rendezvous-key\" is not Base64 of 32 bytes"},
      {"key not Base64", "rendezvous-key",
       "!DEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=", "\"rendezvous-key\" is not Base64 of 32 bytes"},
      {"prefix of 11", "kx-params-prefix", "ABCDEFGHIJK", nullptr},
      {"prefix of 10", "kx-params-prefix", "ABCDEFGHIJ",
       "\"kx-params-prefix\" is not 11 printable ASCII characters"},
      {"grant label of 13", "grant-label", "ABCDEFGHIJKLM",
       "\"grant-label\" is not 12 printable ASCII characters"},
      {"verifier label of 21", "grant-verifier-label", "ABCDEFGHIJKLMNOPQRSTU", nullptr},
      {"verifier label of 20", "grant-verifier-label", "ABCDEFGHIJKLMNOPQRST",
       "\"grant-verifier-label\" is not 21 printable ASCII characters"},
      {"API URL with port", "api-server-url", "https://api.example.com:8443", nullptr},
      {"API URL without scheme", "api-server-url", "api.example.com",
       "\"api-server-url\" is not an http(s) URL of a host"},
      {"API URL with a path", "api-server-url", "https://api.example.com/x",
       "\"api-server-url\" is not an http(s) URL of a host"},
      {"version host with a slash", "version-host", "a/b", "\"version-host\" is not a host name"},
      {"empty STUN host", "stun-host-3", "", "\"stun-host-3\" is not a host name"},
      {"upper-case public domain", "public-server-domain", "Example.com",
       "\"public-server-domain\" is not lower-case"},
      {"route target IPv4", "ipv6-route-target", "192.0.2.1", "\"ipv6-route-target\" is not an IPv6 address"},
      {"route target IPv6", "ipv6-route-target", "2001:db8::2", nullptr},
      {"release key of 32 bytes", "release-public-key", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=", nullptr},
      {"release key empty", "release-public-key", "", nullptr},
      {"release key of 31 bytes", "release-public-key", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZQ==",
       "\"release-public-key\" is not Base64 of 32 bytes"},
      {"release key unpadded", "release-public-key", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY",
       "\"release-public-key\" is not Base64 of 32 bytes"},
      {"download host", "update-download-host", "releases.example-1.com", nullptr},
      {"download host empty", "update-download-host", "", nullptr},
      {"download host upper case", "update-download-host", "Releases.example.com",
       "\"update-download-host\" is not a plain lower-case host name"},
      {"download host with port", "update-download-host", "releases.example.com:443",
       "\"update-download-host\" is not a plain lower-case host name"},
      {"download host empty label", "update-download-host", "releases..example.com",
       "\"update-download-host\" is not a plain lower-case host name"},
      {"download host trailing dot", "update-download-host", "releases.example.com.",
       "\"update-download-host\" is not a plain lower-case host name"},
      {"download host with slash", "update-download-host", "releases.example.com/x",
       "\"update-download-host\" is not a plain lower-case host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = bs::parse(std::string(R"({")") + c.member + R"(": ")" + c.value + R"("})");
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text, c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().text;
      EXPECT_EQ(*r, (Members{{c.member, c.value}}));
    }
  }
}

// Writes one file per row and reads it with or without the root rules, which are chosen by a
// parameter rather than by the user running the test.
TEST(BuildSettings, FileRules) {
  const std::string home = test_support::test_home();
  const std::string good = R"({"preset-salt": "s"})";
  struct Case {
    const char* name;
    std::string content;  // "" with size 0 and `missing`: no file
    mode_t mode;
    bool as_root;
    bool symlink;
    bool missing;
    const char* error;  // nullptr: read
  };
  // The JSON around the long value takes 9 bytes: 7 before it and 2 after. 65536 - 9 letters
  // therefore give a file of exactly 65536 bytes, the largest accepted, while 65536 letters give
  // 65545.
  const Case cases[] = {
      {"user reads any readable file", good, 0644, false, false, false, nullptr},
      {"root reads a private file", good, 0600, true, false, false, nullptr},
      {"root refuses group bits", good, 0640, true, false, false, "has group or other permission bits"},
      {"root refuses other bits", good, 0604, true, false, false, "has group or other permission bits"},
      {"root does not follow a link", good, 0600, true, true, false, "cannot be opened: "},
      {"missing file", good, 0600, false, false, true, "cannot be opened: "},
      {"above 64 KiB", "{\"x\": \"" + std::string(64 * 1024, 'a') + "\"}", 0600, false, false, false,
       "is larger than 65536 bytes"},
      {"exactly 64 KiB reads", "{\"x\": \"" + std::string(64 * 1024 - 9, 'a') + "\"}", 0600, false, false,
       false, nullptr},
      {"not JSON", "preset-salt = 's'", 0600, false, false, false, "not valid JSON"},
  };
  // Gives every row a file name of its own, so modes and links of earlier rows cannot affect later
  // ones.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = home + "/settings" + std::to_string(n++) + ".json";
    if (!c.missing) {
      // The temporary stream is closed at the end of this statement, so the content is on file
      // before the mode is set and the file is read.
      std::ofstream(target) << c.content;
      // Set explicitly because the mode of a newly created file depends on the umask of the test
      // run.
      ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    }
    std::string path = target;
    if (c.symlink) {
      path = target + ".link";
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }
    if (c.as_root && getuid() != 0 && !c.error) continue;  // needs a root-owned file
    auto r = bs::read_file_members(path, c.as_root);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      // rfind with position 0 is a prefix test: the system's own error text follows "cannot be
      // opened: " and may differ between platforms.
      EXPECT_EQ(r.error().text.rfind(c.error, 0), 0u) << r.error().text;
    } else {
      EXPECT_TRUE(r.ok()) << r.error().text;
    }
  }
  // A folder is not a regular file.
  auto dir = bs::read_file_members(home, false);
  // A folder can be opened for reading, so the refusal has to come from the file type check.
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text, "is not a regular file");
}

// Holds the one load() call made in the test process itself. The reads after it freeze the
// settings, so a second ordinary load() added here or in another test would abort the whole run.
TEST(BuildSettings, DefaultsWithoutAFileAndFreezing) {
  EXPECT_EQ(bs::load("").state, bs::LoadState::NoFile);
  EXPECT_EQ(bs::load_outcome().status, "Build settings: none");
  EXPECT_EQ(bs::preset_password(), "");
  EXPECT_EQ(bs::rendezvous_host(), "rendezvous.invalid");
  EXPECT_EQ(bs::kdf_label(), "TESSALY1");
  EXPECT_DEATH(bs::get("no-such-member"), "unknown build settings member");
}

// The read and the load share one death-test statement, so the freeze happens in the child. The
// text matched belongs to the frozen check, which load() makes before its loaded-once check, so
// the result is the same if the parent has loaded already.
TEST(BuildSettingsDeathTest, LoadAfterFirstReadAborts) {
  EXPECT_DEATH(
      {
        (void)bs::preset_salt();
        bs::load("");
      },
      "only before");
}

}  // namespace
