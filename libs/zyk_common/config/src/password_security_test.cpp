/*
 * Exercises the protection of short texts under a key taken from the machine: the raw sealing, the
 * "00" text form, the "01" form of hashed passwords, and the strict Base64 that carries both.
 * Sealed inputs come either from the functions under test or from helpers that take the uid as a
 * parameter, which lets a test make texts that belong to another machine. Tests that need key
 * material install the fakes first, so uid reads and sleeps are scripted. Openings compare as
 * OpenedText: the text, whether it was decrypted, and whether it still has to be stored in
 * protected form.
 */
#include <zyk_common/password_security.hpp>

#include <gtest/gtest.h>

#include "config_test_helpers.hpp"
#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/base64.hpp>
#include <zyk_common/config.hpp>

namespace {

namespace ps = zyk_common::password_security;
using test_support::kTestMachineUid;
using zyk_test::protect_with;
using zyk_test::seal_with;

// The span points into `s` without copying, so the string has to outlive the call it is passed to.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(ProtectedStrings, SealingLayoutAndRoundTrip) {
  test_support::install_fakes();
  for (std::string text : {std::string(), std::string("x"), std::string(100, 'p')}) {
    SCOPED_TRACE(text.size());
    auto sealed = ps::symmetric_crypt(bytes(text), true);
    ASSERT_TRUE(sealed.ok());
    // The 41 added bytes are one version byte, a 24-byte nonce and a 16-byte tag.
    EXPECT_EQ(sealed->size(), text.size() + 41);
    EXPECT_EQ((*sealed)[0], 1);
    auto opened = ps::symmetric_crypt(*sealed, false);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(std::string(opened->begin(), opened->end()), text);
  }
  // Two sealings of one text differ because of their fresh nonces, yet both open to the same
  // result.
  auto a = ps::encrypt_str_or_original("secret", 128);
  auto b = ps::encrypt_str_or_original("secret", 128);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->substr(0, 2), "00");
  EXPECT_EQ(ps::decrypt_str_or_original(*a), (ps::OpenedText{"secret", true, false}));
  EXPECT_EQ(ps::decrypt_str_or_original(*b), (ps::OpenedText{"secret", true, false}));
  // The uid's bytes are the key: a file sealed by the same machine opens.
  EXPECT_EQ(ps::decrypt_str_or_original(protect_with(kTestMachineUid, "pin")).text, "pin");
}

TEST(ProtectedStrings, OpeningForms) {
  test_support::install_fakes();
  // A failed opening becomes nullopt, so a single comparison can check success and failure alike.
  auto opens_to = [](const std::vector<uint8_t>& sealed) -> std::optional<std::string> {
    auto r = ps::symmetric_crypt(sealed, false);
    if (!r.ok()) return std::nullopt;
    return std::string(r->begin(), r->end());
  };
  // Legacy: zero nonce, no version byte.
  EXPECT_EQ(opens_to(seal_with(kTestMachineUid, "legacy text", true)), "legacy text");
  // 41 bytes: the current form of an empty plaintext.
  auto empty = seal_with(kTestMachineUid, "");
  ASSERT_EQ(empty.size(), 41u);
  EXPECT_EQ(opens_to(empty), "");
  // 40 bytes that begin with 1 are too short for the current form and open
  // as the legacy form.
  std::vector<uint8_t> legacy40;
  std::string plaintext;
  // The zero nonce makes a legacy sealing repeatable, so the number in the plaintext has to change
  // until the first sealed byte happens to be 1. That takes about 256 tries on average, far below
  // the limit.
  for (int i = 0; i < 100000 && (legacy40.empty() || legacy40[0] != 1); ++i) {
    // 19 digits and 5 letters; the 16-byte tag brings the sealed form to 40.
    plaintext = std::to_string(1000000000000000000LL + i) + "abcde";  // 24 bytes
    legacy40 = seal_with(kTestMachineUid, plaintext, true);
  }
  ASSERT_EQ(legacy40.size(), 40u);
  // Catches a loop that ran out of tries: without the leading 1 the case would not test the choice
  // between the two forms.
  ASSERT_EQ(legacy40[0], 1);
  EXPECT_EQ(opens_to(legacy40), plaintext);
  // Wrong version byte, failed tag, short input.
  auto current = seal_with(kTestMachineUid, "abc");
  auto wrong_version = current;
  // 3 + 41 = 44 bytes are long enough for the current form, but 2 is not its version, and the
  // bytes fail as the legacy form too.
  wrong_version[0] = 2;
  EXPECT_EQ(opens_to(wrong_version), std::nullopt);
  auto bad_tag = current;
  bad_tag.back() ^= 1;
  EXPECT_EQ(opens_to(bad_tag), std::nullopt);
  // 15 bytes cannot even hold the 16-byte tag.
  EXPECT_EQ(opens_to(std::vector<uint8_t>(15, 1)), std::nullopt);
  EXPECT_EQ(opens_to({}), std::nullopt);
}

TEST(ProtectedStrings, TextForms) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  const std::string foreign = protect_with("ANOTHER-MACHINE-UID-0000000000000000", "x");
  const std::string good = protect_with(kTestMachineUid, "ok");
  // The literal is split so that `b` is not read as one more hex digit of the escape before it. It
  // holds a lone invalid byte and, at its end, a three-byte sequence cut after two bytes; the
  // table expects one U+FFFD for either.
  const std::string invalid_utf8 = protect_with(kTestMachineUid,
                                                "a\xff"
                                                "b\xe2\x82");
  struct Case {
    const char* name;
    std::string text;
    ps::OpenedText expected;
  };
  // Clear text has the last flag set, since it still has to be protected. A text that looks sealed
  // but does not open, like the foreign one, comes back unchanged with both flags false. "00AAAA"
  // decodes to 3 bytes, fewer than a tag, so it counts as clear text. In the bad-character case 30
  // + 2 characters keep the length a multiple of four, which leaves `*` as the one thing wrong.
  const Case cases[] = {
      {"empty", "", {"", false, false}},
      {"clear text", "hello", {"hello", false, true}},
      {"00 alone is clear text", "00", {"00", false, true}},
      {"00 + Base64 of fewer than 16 bytes is clear text", "00AAAA", {"00AAAA", false, true}},
      {"opens", good, {"ok", true, false}},
      {"invalid UTF-8 becomes U+FFFD",
       invalid_utf8,
       {"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD",
        true, false}},
      {"sealed on another computer", foreign, {foreign, false, false}},
      {"bad Base64 character",
       "00" + std::string(30, 'A') + "*A",
       {"00" + std::string(30, 'A') + "*A", false, true}},
      {"missing padding", good.substr(0, good.size() - 1), {good.substr(0, good.size() - 1), false, true}},
      {"trailing text", good + "AAAA=", {good + "AAAA=", false, true}},
      {"01 prefix is not a protected string", "01" + good.substr(2), {"01" + good.substr(2), false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ps::decrypt_str_or_original(c.text), c.expected);
  }
  EXPECT_EQ(capture.count_containing("Duplicate encryption!"), 0u);
}

TEST(ProtectedStrings, EncryptRules) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  // Empty text stays empty instead of being sealed, even with a limit of 0.
  EXPECT_EQ(*ps::encrypt_str_or_original("", 0), "");
  auto sealed = ps::encrypt_str_or_original("text", 128);
  ASSERT_TRUE(sealed.ok());
  // A text that already looks sealed is returned unchanged with one log line, not wrapped a second
  // time.
  EXPECT_EQ(*ps::encrypt_str_or_original(*sealed, 128), *sealed);
  EXPECT_EQ(capture.count_containing("Duplicate encryption!"), 1u);
  // "00" + short Base64 does not look sealed, so it is sealed.
  auto short_b64 = ps::encrypt_str_or_original("00AAAA", 128);
  ASSERT_TRUE(short_b64.ok());
  EXPECT_EQ(ps::decrypt_str_or_original(*short_b64).text, "00AAAA");
  // The limit counts characters, not bytes.
  std::string multibyte;
  // 128 characters of two bytes make 256 bytes, which a limit counted in bytes would refuse.
  for (int i = 0; i < 128; ++i) multibyte += "\xC3\xA9";
  auto at_limit = ps::encrypt_str_or_original(multibyte, 128);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(ps::decrypt_str_or_original(*at_limit).text, multibyte);
  auto over = ps::encrypt_str_or_original(std::string(129, 'a'), 128);
  EXPECT_FALSE(over.ok());
  EXPECT_EQ(capture.count_containing("Refusing to store a protected value of 129 characters (limit 128)"),
            1u);
}

TEST(ProtectedStrings, HashedStorage) {
  test_support::install_fakes();
  const std::string storage = zyk_test::hashed_storage_with(kTestMachineUid, "pw", "salt");
  auto opened = ps::open_hashed_storage(storage);
  EXPECT_TRUE(opened.decrypted);
  // "00" and the 44 Base64 characters of a 32-byte digest.
  EXPECT_EQ(opened.text.size(), 46u);
  auto digest = ps::hashed_storage_digest(storage);
  ASSERT_TRUE(digest.has_value());
  uint8_t expected[32];
  // The digest covers the password followed directly by the salt, with no separator.
  crypto_hash_sha256(expected, reinterpret_cast<const uint8_t*>("pwsalt"), 6);
  EXPECT_EQ(0, std::memcmp(digest->data(), expected, 32));
  // The 46 inner characters seal to 87 bytes, which are 116 Base64 characters, plus the "01"
  // prefix.
  EXPECT_EQ(storage.size(), 118u);

  // The sealing opens, but its "00AAAA" holds 3 bytes instead of a digest's 32, so one function
  // succeeds and the other does not.
  const std::string not_digest = "01" + zyk_common::base64_encode(seal_with(kTestMachineUid, "00AAAA"));
  EXPECT_TRUE(ps::open_hashed_storage(not_digest).decrypted);
  EXPECT_FALSE(ps::hashed_storage_digest(not_digest).has_value());
  for (std::string text :
       {std::string(""), std::string("01"), std::string("plain"), storage.substr(0, 50),
        "00" + storage.substr(2), zyk_test::hashed_storage_with("OTHER-MACHINE", "pw", "salt")}) {
    SCOPED_TRACE(text);
    // Whatever does not open as hashed storage is reported as clear text, even the empty string
    // and the text from another machine, for which decrypt_str_or_original leaves the last flag
    // false.
    EXPECT_EQ(ps::open_hashed_storage(text), (ps::OpenedText{text, false, true}));
    EXPECT_FALSE(ps::hashed_storage_digest(text).has_value());
  }
}

TEST(MachineUid, RetriesAsRootThenFallsBackOnThePublicKey) {
  auto fakes = test_support::install_fakes();
  fakes.accounts->set_uids(0, 0);
  fakes.accounts->set_entry(0, {"root", "/root"});
  fakes.uid->fail_always("no uid here");
  test_support::LogCapture capture;
  // For root this first call makes 16 tries, numbered 0 to 15, and sleeps after each failure, the
  // last one included. The fake clock records the sleeps.
  auto material = ps::machine_key_material();
  for (int n = 0; n < 16; ++n) {
    EXPECT_EQ(capture.count_containing("Failed to get machine uid in macOS retry #" + std::to_string(n) +
                                       ": no uid here"),
              1u);
  }
  EXPECT_EQ(capture.count_containing("retry #16"), 0u);
  auto sleeps = fakes.clock->sleeps();
  ASSERT_EQ(sleeps.size(), 16u);
  for (auto s : sleeps) EXPECT_EQ(s, std::chrono::milliseconds(50));
  EXPECT_EQ(capture.count_containing("Failed to get machine uid: no uid here"), 1u);
  EXPECT_FALSE(ps::machine_uid_known());
  // Without a uid the material is the device public key, made and stored.
  EXPECT_EQ(material, zyk_common::config::get_key_pair().public_key);
  EXPECT_EQ(material.size(), 32u);
  // Of the 41 or more failed calls 30 are logged, so the line is capped, and the later calls do
  // not go through the retries again.
  for (int i = 0; i < 40; ++i) (void)ps::machine_key_material();
  EXPECT_EQ(capture.count_containing("Failed to get machine uid: "), 30u);
  EXPECT_EQ(capture.count_containing("in macOS retry"), 16u);
}

TEST(MachineUid, OtherUsersTryEightTimes) {
  auto fakes = test_support::install_fakes();
  fakes.uid->fail_always();
  test_support::LogCapture capture;
  (void)ps::machine_key_material();
  EXPECT_EQ(capture.count_containing("in macOS retry #7: "), 1u);
  EXPECT_EQ(capture.count_containing("in macOS retry"), 8u);
  EXPECT_EQ(fakes.clock->sleeps().size(), 8u);
}

TEST(MachineUid, TextSealedUnderThePublicKeyOpensOnceTheUidReads) {
  auto fakes = test_support::install_fakes();
  // Eight failed tries at start, one more failure for the sealing, then the uid.
  fakes.uid->fail_then_succeed(9, kTestMachineUid);
  auto sealed = ps::encrypt_str_or_original("made without uid", 128);
  ASSERT_TRUE(sealed.ok());
  EXPECT_FALSE(ps::machine_uid_known());
  // The tenth read gives the uid, whose key does not fit this text. Opening therefore has to try
  // the public key as well, or texts sealed before the uid was readable would be lost.
  auto opened = ps::decrypt_str_or_original(*sealed);
  EXPECT_TRUE(ps::machine_uid_known());
  EXPECT_EQ(opened, (ps::OpenedText{"made without uid", true, false}));
}

TEST(Base64, PaddedStandardOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // Empty text decodes to an empty value, not to a failure. In "YR==" the `R` is 010001, and its
  // last four bits belong to no byte; "YQ==" has zeros there.
  const Case cases[] = {
      {"", std::string()},          {"YQ==", std::string("a")}, {"YWI=", std::string("ab")},
      {"YWJj", std::string("abc")}, {"YQ", std::nullopt},       {"YQ=", std::nullopt},
      {"YQ==YQ==", std::nullopt},   {"YQ== ", std::nullopt},    {"Y-Q=", std::nullopt},
      {"YR==", std::nullopt},  // non-zero unused bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = zyk_common::base64_decode(c.text);
    if (!c.expected) {
      EXPECT_FALSE(r.has_value());
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(std::string(r->begin(), r->end()), *c.expected);
      // Encoding gives the same text back, so an accepted text is the one spelling of its bytes.
      EXPECT_EQ(zyk_common::base64_encode(*c.expected), c.text);
    }
  }
}

}  // namespace
