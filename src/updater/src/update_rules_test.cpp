/*
 * Checks the rules an update has to pass: how a download address is built and accepted, whether a
 * detached signature fits an image, what a bundle may contain, and how the output of command-line
 * tools is read. Tables of cases drive the tests, and a failing row is named by SCOPED_TRACE or by
 * the printed value. Error texts are compared whole or by their start, so rewording a message
 * breaks a test here. The signature and bundle tests work on real files in a TempDir.
 */
#include <updater/update_rules.hpp>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <zyk_common/base64.hpp>

namespace fs = std::filesystem;
using namespace libpallorin::updater;

namespace {

constexpr std::string_view kHost = "releases.test";
const std::string kGood =
    "https://releases.test/pallorin/pallorin/releases/download/1.2.3/pallorin-1.2.3-x86_64.dmg";

// Owns a new folder with a unique name and deletes it with its content. Do not copy one: both
// objects would hold the same path, and the first to go would delete the other's folder.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string; path then copies the result before tmpl goes away.
    std::string tmpl = (fs::temp_directory_path() / "rules-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Makes missing parent folders and replaces earlier content. The stream is a temporary that closes
// at the end of the statement, so the bytes are in the file before the next call reads it.
void write_bytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(DownloadAddress, ReleasePageBecomesTheImageAddress) {
  auto d = download_address_for("https://releases.test/pallorin/pallorin/releases/tag/1.2.3");
  EXPECT_EQ(d.address, kGood);
  EXPECT_EQ(d.version, "1.2.3");
  // Every "tag" is replaced: a version that holds the word no longer
  // matches the image's version, which fails safe.
  auto odd = download_address_for("https://releases.test/pallorin/pallorin/releases/tag/1.0-tagged");
  // Only the tag in tagged is replaced and ged stays, so the version comes from the address after
  // the replacement.
  EXPECT_EQ(odd.version, "1.0-downloadged");
  EXPECT_EQ(download_address_for("1.2.3").version, "1.2.3");
}

TEST(DownloadAllowlist, AcceptsOnlyTheExactReleaseForm) {
  // Holds the first four of the six path segments an accepted address has; a row adds the tag and
  // the file name. With x.dmg alone there are five, with 1.2.3/x/x.dmg seven.
  const std::string base = "https://releases.test/pallorin/pallorin/releases/download/";
  struct Case {
    const char* name;
    std::string address;
    bool accepted;
  };
  // The check goes by the address as written, not by its normalised meaning. Port 443 is the https
  // default and is still refused, and the row with /a/../ has eight segments that would shrink to
  // the accepted six. The %2F is not decoded, so it does not split the file name.
  const Case cases[] = {
      {"the release image", kGood, true},
      {"raw %2F in the file name stays one segment", base + "1.2.3/a%2Fb.dmg", true},
      {"port", "https://releases.test:443/pallorin/pallorin/releases/download/1.2.3/x.dmg", false},
      {"user", "https://u@releases.test/pallorin/pallorin/releases/download/1.2.3/x.dmg", false},
      {"user and password", "https://u:p@releases.test/pallorin/pallorin/releases/download/1.2.3/x.dmg",
       false},
      {"query", base + "1.2.3/x.dmg?a=1", false},
      {"empty query", base + "1.2.3/x.dmg?", false},
      {"fragment", base + "1.2.3/x.dmg#f", false},
      {"trailing slash", base + "1.2.3/x.dmg/", false},
      {"seventh segment", base + "1.2.3/x/x.dmg", false},
      {"five segments", base + "x.dmg", false},
      {"other host", "https://evil.test/pallorin/pallorin/releases/download/1.2.3/x.dmg", false},
      {"host as a prefix", "https://releases.test.evil/pallorin/pallorin/releases/download/1.2.3/x.dmg",
       false},
      {"other organisation", "https://releases.test/other/pallorin/releases/download/1.2.3/x.dmg", false},
      {"other repository", "https://releases.test/pallorin/other/releases/download/1.2.3/x.dmg", false},
      {"http", "http://releases.test/pallorin/pallorin/releases/download/1.2.3/x.dmg", false},
      {"dot-dot as the file name", base + "1.2.3/..", false},
      {"dot-dot as the tag", base + "../x.dmg", false},
      {"dot as the file name", base + "1.2.3/.", false},
      {"dot segment inside", base + "1.2.3/./x.dmg", false},
      {"dot-dot that lands on the release form",
       "https://releases.test/a/../pallorin/pallorin/releases/download/1/x.dmg", false},
      {"empty tag", base + "/x.dmg", false},
      {"upper-case host", "https://RELEASES.test/pallorin/pallorin/releases/download/1.2.3/x.dmg", false},
      {"colon in the file name", base + "1.2.3/a:b.dmg", false},
      {"backslash in the file name", base + "1.2.3/a\\b.dmg", false},
      {"not a URL", "releases.test/pallorin", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = validated_download_path(c.address, kHost, "/tmp");
    EXPECT_EQ(path.has_value(), c.accepted) << allowlist_refusal(c.address, kHost);
    // The two functions must agree: the refusal reason is empty exactly when a path is returned.
    EXPECT_EQ(allowlist_refusal(c.address, kHost).empty(), c.accepted);
    if (path) {
      EXPECT_EQ(*path, "/tmp/" + c.address.substr(c.address.rfind('/') + 1));
    }
  }
  EXPECT_FALSE(validated_download_path(kGood, "", "/tmp")) << "no configured host refuses everything";
}

// Only the whole names . and .. are special in a path, so ... and a..b are accepted; a rule that
// searched for two dots would refuse them.
TEST(DownloadAllowlist, SafeFileNames) {
  for (const char* ok : {"a", "pallorin-1.2.3-x86_64.dmg", "...", ".hidden", "a..b"}) {
    EXPECT_TRUE(is_safe_file_name(ok)) << ok;
  }
  // The explicit length 3 keeps the zero byte in the last name; built from a plain pointer, the
  // view would end after a, which is an accepted name.
  for (std::string_view bad :
       {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
        std::string_view("a\\b"), std::string_view("c:d"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_safe_file_name(bad)) << bad;
  }
}

TEST(ImageSignature, VerifiesOnlyTheExactImageWithTheConfiguredKey) {
  // sodium_init returns 1 when the library was already set up, so 0 and 1 both count as success.
  // It has to run before the keys are made.
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  unsigned char other_pk[crypto_sign_PUBLICKEYBYTES], other_sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(other_pk, other_sk);
  const std::string key = zyk_common::base64_encode(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
  const std::string other_key =
      zyk_common::base64_encode(std::string_view(reinterpret_cast<char*>(other_pk), sizeof other_pk));

  TempDir dir;
  const std::string image = dir.path + "/x.dmg";
  const std::string sig = dir.path + "/x.dmg.sig";
  std::string bytes(100'000, 'i');
  write_bytes(image, bytes);
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);

  write_bytes(sig, signature);
  EXPECT_TRUE(verify_image_signature(image, sig, key).ok());
  EXPECT_FALSE(verify_image_signature(image, sig, other_key).ok()) << "another key";
  EXPECT_FALSE(verify_image_signature(image, sig, "").ok()) << "no key";
  EXPECT_FALSE(verify_image_signature(image, dir.path + "/missing.sig", key).ok());

  std::string changed = bytes;
  changed[50'000] ^= 1;
  write_bytes(image, changed);
  EXPECT_FALSE(verify_image_signature(image, sig, key).ok()) << "one byte changed";
  // Puts the good image back; otherwise the cases below would be refused because of the image,
  // whatever the signature file held.
  write_bytes(image, bytes);

  struct Case {
    const char* name;
    std::string signature;
  };
  std::string wrong = signature;
  wrong[0] ^= 1;
  // A signature has 64 bytes; the rows have 64, 63, 65 and 0. The first 64 bytes of the long one
  // are valid, so a reader that ignored the rest would accept it.
  const Case cases[] = {
      {"wrong", wrong},
      {"truncated", signature.substr(0, 63)},
      {"long", signature + "x"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(sig, c.signature);
    EXPECT_FALSE(verify_image_signature(image, sig, key).ok());
  }
}

TEST(BundleTree, AcceptsFoldersFilesAndFrameworkInternalLinksOnly) {
  // make adds one thing to a bundle that is otherwise accepted, so an error can only come from
  // that addition.
  struct Case {
    const char* name;
    std::function<void(const std::string& bundle)> make;
    const char* error_prefix;  // nullptr: accepted
  };
  const Case cases[] = {
      {"plain tree", [](const std::string&) {}, nullptr},
      {"links inside a framework",
       [](const std::string& b) {
         std::string fw = b + "/Contents/Frameworks/Core.framework";
         write_bytes(fw + "/Versions/A/Core", "lib");
         // A link target is relative to the link's own folder, so Current leads to Versions/A, and
         // Core reaches Versions/A/Core through it.
         fs::create_directory_symlink("A", fw + "/Versions/Current");
         fs::create_symlink("Versions/Current/Core", fw + "/Core");
         // An absolute target is accepted too: what counts is where the link ends, not how it is
         // written.
         fs::create_symlink(fw + "/Versions/A/Core", fw + "/Absolute");
       },
       nullptr},
      {"link outside a framework",
       [](const std::string& b) { fs::create_symlink("Info.plist", b + "/Contents/link"); },
       "[root-update] symlink in update bundle: "},
      {"framework link pointing out",
       [](const std::string& b) {
         std::string fw = b + "/Contents/Frameworks/Core.framework";
         fs::create_directories(fw);
         // Two steps up from Core.framework is Contents, so the target exists and lies in the
         // bundle, yet outside the framework.
         fs::create_symlink("../../Info.plist", fw + "/out");
       },
       "[root-update] symlink outside framework: "},
      {"link to a framework's sibling with a common prefix",
       [](const std::string& b) {
         std::string fws = b + "/Contents/Frameworks";
         fs::create_directories(fws + "/Core.framework");
         write_bytes(fws + "/Core.framework2/x", "x");
         // Core.framework2 starts with the text Core.framework, so a plain prefix comparison would
         // take this target for an inside one; path parts have to be compared whole.
         fs::create_symlink("../Core.framework2/x", fws + "/Core.framework/x");
       },
       "[root-update] symlink outside framework: "},
      {"dangling framework link",
       [](const std::string& b) {
         std::string fw = b + "/Contents/Frameworks/Core.framework";
         fs::create_directories(fw);
         fs::create_symlink("missing", fw + "/dangling");
       },
       "resolve "},
      {"named pipe", [](const std::string& b) { ::mkfifo((b + "/Contents/pipe").c_str(), 0600); },
       "[root-update] unsupported file in update bundle: "},
      {"non-UTF-8 name", [](const std::string& b) { write_bytes(b + "/Contents/bad\xff", "x"); },
       "[root-update] file name in update bundle is not UTF-8: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string bundle = dir.path + "/Tessaly.app";
    write_bytes(bundle + "/Contents/Info.plist", "plist");
    write_bytes(bundle + "/Contents/MacOS/Tessaly", "exe");
    c.make(bundle);
    auto r = validate_bundle_tree(bundle);
    if (!c.error_prefix) {
      EXPECT_TRUE(r.ok()) << r.error().text;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().text.starts_with(c.error_prefix)) << r.error().text;
    }
  }
}

// The limit must be larger than the number of nested folders below the root: twelve pass at 13 and
// are refused at 12.
TEST(BundleTree, DeepTreesStopAtTheDepthLimit) {
  TempDir dir;
  std::string path = dir.path + "/b";
  std::string deep = path;
  for (int i = 0; i < 12; ++i) deep += "/d";
  fs::create_directories(deep);
  EXPECT_TRUE(validate_bundle_tree(path, std::nullopt, 13).ok());
  auto r = validate_bundle_tree(path, std::nullopt, 12);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text.starts_with("[root-update] update bundle nested too deeply: "))
      << r.error().text;
}

TEST(ToolOutput, UserIdsAndWhoLines) {
  struct Case {
    std::string text;
    std::optional<uint32_t> uid;
  };
  // White space at the ends and one leading plus are allowed. 4294967295 is the largest 32-bit
  // value; the next number must be refused, because cut to 32 bits it would become 0, the id of
  // root.
  const Case cases[] = {
      {"501\n", 501u},
      {"  +5 ", 5u},
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"5a", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"5 6", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_uid_text(c.text), c.uid) << c.text;

  // Takes the first word of each line, skips blank lines and keeps order and repeats, so alice
  // comes twice. The two invalid bytes each become the replacement character, EF BF BD in UTF-8.
  EXPECT_EQ(who_user_names("alice console Jan 1\r\n\n   \nbob ttys001\nalice ttys002\r\n\xff\xfe x\n"),
            (std::vector<std::string>{"alice", "bob", "alice", "\xEF\xBF\xBD\xEF\xBF\xBD"}));
  EXPECT_TRUE(who_user_names("").empty());
}

TEST(ToolOutput, MktempAndPlistBuddyReaders) {
  EXPECT_EQ(*download_folder_from_mktemp(true, "/tmp/.pallorindownload-abc\n", ""),
            "/tmp/.pallorindownload-abc");
  struct Case {
    const char* name;
    zyk::Result<std::string> result;
    const char* error;
  };
  // The readers run while the table is built; the loop only looks at their results. /tmp/ is five
  // bytes, hence index 5 for the bad byte. A failed mount call is refused even though its output
  // holds a usable path.
  const Case cases[] = {
      {"download: failed", download_folder_from_mktemp(false, "", "  mktemp: denied \n"),
       "[root-update] Failed to create private download directory: mktemp: denied"},
      {"download: empty", download_folder_from_mktemp(true, "", ""),
       "[root-update] mktemp returned an empty download directory"},
      {"download: white space", download_folder_from_mktemp(true, " \n\t", ""),
       "[root-update] mktemp returned an empty download directory"},
      {"download: not UTF-8", download_folder_from_mktemp(true, "/tmp/\xff", ""),
       "[root-update] mktemp output error: invalid utf-8 sequence from index 5"},
      {"staging: empty", staging_folder_from_mktemp("\n"), "[root-update] Failed to create temp directory"},
      {"staging: not UTF-8", staging_folder_from_mktemp("\xc3"),
       "[root-update] mktemp output error: invalid utf-8 sequence from index 0"},
      {"mount: failed", mount_folder_from_mktemp(false, "/tmp/x"),
       "Failed to create a private DMG mount directory"},
      {"mount: empty", mount_folder_from_mktemp(true, ""), "Failed to create a private DMG mount directory"},
      {"mount: not UTF-8", mount_folder_from_mktemp(true, "\xff"),
       "Invalid DMG mount directory: invalid utf-8 sequence from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(c.result.error().text, c.error);
  }

  EXPECT_TRUE(check_staged_version(true, "1.2.3\n", "", "1.2.3").ok());
  struct VersionCase {
    bool ok;
    const char* out;
    const char* err;
    const char* error;
  };
  // The output is trimmed before it is compared or found empty, and 1.2. is four bytes, hence
  // index 4. When the tool failed, the reason is taken from its error text.
  const VersionCase versions[] = {
      {true, "1.2.4\n", "", "[root-update] staged bundle version mismatch: expected 1.2.3, found 1.2.4"},
      {true, " \n", "", "[root-update] staged bundle version is empty"},
      {true, "1.2.\xff", "",
       "[root-update] staged bundle version is not UTF-8: invalid utf-8 sequence from index 4"},
      {false, "", "Does Not Exist\n", "[root-update] failed to read staged bundle version: Does Not Exist"},
  };
  for (const auto& v : versions) {
    auto r = check_staged_version(v.ok, v.out, v.err, "1.2.3");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, v.error);
  }
}

// The accepted names keep to ASCII letters, digits, dot, underscore and hyphen, the same set
// is_name demands of the name that goes into the update script.
TEST(ToolOutput, SafeApplicationNames) {
  for (const char* ok : {"Tessaly", "Pallorin", "a-b.c_d9"}) EXPECT_TRUE(is_safe_app_name(ok)) << ok;
  for (const char* bad : {"", "My App", "a/b", "a'b", "a\"b", "a;b", "a$b", "\xc3\xa9"}) {
    EXPECT_FALSE(is_safe_app_name(bad)) << bad;
  }
}
