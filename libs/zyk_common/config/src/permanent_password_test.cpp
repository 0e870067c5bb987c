/*
 * Drives the permanent password, its salt, the preset and the unlock PIN through the public
 * functions, then checks three places: the values read back, the raw config file, and the log. A
 * probe on the file tells whether it was replaced since it was last asked, which separates a call
 * that stored something from one that merely returned true. Storages made by helpers with a chosen
 * uid stand for passwords sealed on this machine or on another. Settings and configs are put in
 * place before the call under test.
 */
#include <zyk_common/config/permanent_password.hpp>

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

#include "config_test_helpers.hpp"
#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/trusted_devices.hpp>
#include <zyk_common/password_security.hpp>

namespace {

using namespace zyk_common::config;
namespace pp = zyk_common::config::permanent_password;
namespace ps = zyk_common::password_security;
using test_support::kTestMachineUid;
using zyk_test::raw_main_file;

constexpr const char* kPresetPassword = "preset-pw";
constexpr const char* kPresetSalt = "abcdefghijk12";

// A salted preset is the digest in Base64 behind "00", without any sealing, so it does not depend
// on the machine.
std::string preset_storage() {
  auto digest = pp::permanent_password_hash(kPresetPassword, kPresetSalt);
  return "00" + zyk_common::base64_encode(digest);
}

void trust_one_device() {
  set_trusted_devices({TrustedDevice{{1}, 1'765'000'000'000, "1", "n", "p"}});
  // ASSERT leaves just this helper, not the test that called it.
  ASSERT_EQ(get_trusted_devices().size(), 1u);
}

// current_config made (its first store done) and a probe on the main file.
struct MainFile {
  // Members are initialised in the order of their declaration, so the first store is over before
  // the probe starts and is not counted as a write of the test.
  bool made = !get_config().id.empty();
  zyk_test::ReplacementProbe probe{config_file_path("")};
  bool written() { return probe.replaced(); }
};

TEST(PermanentPassword, HashedStorageSaltAndTrustedDevices) {
  test_support::install_fakes();
  MainFile file;
  EXPECT_TRUE(set_permanent_password(""));  // nothing stored: nothing to do
  EXPECT_FALSE(file.written());

  std::string previous;
  // The first round finds no salt and has one made; the second reuses it, so a different storage
  // can come from the nonce alone.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    trust_one_device();
    ASSERT_TRUE(set_permanent_password("secret"));
    EXPECT_TRUE(file.written());
    auto [storage, salt] = get_permanent_password_storage_and_salt();
    // "01" plus 116 Base64 characters for 46 + 41 = 87 sealed bytes.
    EXPECT_EQ(storage.size(), 118u);
    EXPECT_EQ(storage.substr(0, 2), "01");
    EXPECT_NE(storage, previous);  // a fresh nonce each time
    previous = storage;
    EXPECT_EQ(salt.size(), 32u);
    EXPECT_EQ(salt.find_first_not_of(kSaltAlphabet), std::string::npos);
    auto inner = ps::open_hashed_storage(storage);
    ASSERT_TRUE(inner.decrypted);
    EXPECT_EQ(inner.text.size(), 46u);
    // Ties the storage to the salt returned with it: hashing the password again with that salt
    // must give the sealed digest.
    EXPECT_EQ(ps::hashed_storage_digest(storage), pp::permanent_password_hash("secret", salt));
    EXPECT_EQ(raw_main_file().password, storage);  // written as it is
    EXPECT_EQ(raw_main_file().salt, salt);
    EXPECT_TRUE(get_trusted_devices().empty());
    EXPECT_TRUE(has_permanent_password());
  }
  const std::string salt = get_salt();
  EXPECT_EQ(salt, get_permanent_password_storage_and_salt().second);  // the same salt both times

  trust_one_device();
  EXPECT_TRUE(set_permanent_password(""));
  EXPECT_TRUE(file.written());
  // Clearing the password keeps the salt, so the next password is hashed with the same one.
  EXPECT_EQ(get_permanent_password_storage_and_salt(), std::make_pair(std::string(), salt));
  EXPECT_EQ(raw_main_file().password, "");
  EXPECT_TRUE(get_trusted_devices().empty());
  EXPECT_FALSE(has_permanent_password());
  // The storage is already empty, so this succeeds without a store, and the probe sees nothing
  // since the last question.
  EXPECT_TRUE(set_permanent_password(""));
  EXPECT_FALSE(file.written());
}

TEST(PermanentPassword, SaltedPresetCountsWhileNoneIsStored) {
  test_support::install_fakes();
  zyk_test::set_settings([](SettingsMaps& m) {
    m.hard["password"] = preset_storage();
    m.hard["salt"] = kPresetSalt;
  });
  MainFile file;
  EXPECT_EQ(pp::get_preset_password_and_salt(), std::make_pair(preset_storage(), std::string(kPresetSalt)));
  EXPECT_TRUE(pp::has_valid_preset_password());
  EXPECT_TRUE(is_preset_password_active());
  EXPECT_TRUE(has_permanent_password());

  // Setting the preset password while nothing is stored succeeds without writing, and the preset
  // stays active.
  EXPECT_TRUE(set_permanent_password(kPresetPassword));
  EXPECT_FALSE(file.written());
  EXPECT_EQ(get_permanent_password_storage_and_salt().first, "");
  EXPECT_TRUE(is_preset_password_active());

  ASSERT_TRUE(set_permanent_password("own"));
  EXPECT_TRUE(file.written());
  EXPECT_FALSE(is_preset_password_active());
  // Once a password of its own is stored, the preset is stored like any other.
  ASSERT_TRUE(set_permanent_password(kPresetPassword));
  EXPECT_TRUE(file.written());
  auto [storage, salt] = get_permanent_password_storage_and_salt();
  // The digest uses the device's salt and not kPresetSalt, so the stored form is independent of
  // the preset's own.
  EXPECT_EQ(ps::hashed_storage_digest(storage), pp::permanent_password_hash(kPresetPassword, salt));
}

TEST(PermanentPassword, UnsaltedAndInvalidPresets) {
  test_support::install_fakes();
  // Without a salt the preset text is compared as it stands.
  zyk_test::set_settings([](SettingsMaps& m) { m.hard["password"] = "clear-preset"; });
  MainFile file;
  EXPECT_TRUE(is_preset_password_active());
  EXPECT_TRUE(set_permanent_password("clear-preset"));
  EXPECT_FALSE(file.written());
  // One character longer than the preset, so the length check alone tells them apart, and the text
  // is stored as the device's own password.
  EXPECT_TRUE(set_permanent_password("clear-preset2"));  // not the preset
  EXPECT_TRUE(file.written());
}

TEST(PermanentPassword, PresetWithASaltButNoDigestIsInvalid) {
  test_support::install_fakes();
  zyk_test::set_settings([](SettingsMaps& m) {
    // The salt asks for a digest, but this text has no "00" prefix. It must not be taken for a
    // clear password either, so there is no password at all.
    m.hard["password"] = "preset-pw";
    m.hard["salt"] = kPresetSalt;
  });
  EXPECT_FALSE(pp::has_valid_preset_password());
  EXPECT_FALSE(is_preset_password_active());
  EXPECT_FALSE(has_permanent_password());
}

TEST(PermanentPassword, BuildThatDisablesChangesRefusesEveryOne) {
  test_support::install_fakes();
  zyk_test::set_settings([](SettingsMaps& m) {
    m.builtin["disable-change-permanent-password"] = "Y";
    m.hard["password"] = preset_storage();
    m.hard["salt"] = kPresetSalt;
  });
  MainFile file;
  test_support::LogCapture capture;
  // The empty password and the preset would otherwise succeed without a change; the refusal has to
  // come before both shortcuts, and it logs nothing.
  for (const char* password : {"", "x", kPresetPassword}) {
    SCOPED_TRACE(password);
    EXPECT_FALSE(set_permanent_password(password));
  }
  EXPECT_FALSE(file.written());
  EXPECT_TRUE(capture.lines().empty());
}

TEST(PermanentPassword, ClassifyingStorages) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  const std::string hashed = zyk_test::hashed_storage_with(kTestMachineUid, "pw", "salt");
  const std::string current_not_hash =
      "01" + zyk_common::base64_encode(zyk_test::seal_with(kTestMachineUid, "hello"));
  const std::string elsewhere =
      "00" + zyk_common::base64_encode(zyk_test::seal_with("another machine", "pw"));
  const std::string hashed_elsewhere = zyk_test::hashed_storage_with("another machine", "pw", "salt");
  struct Case {
    const char* name;
    std::string storage;
    bool salt;
    bool usable;
    const char* line;  // error line, or ""
  };
  // A hash without its salt is unusable but no error, so it logs nothing. The "01" text from
  // another machine passes as an old clear password, whereas the "00" text from there is refused
  // with an error, because clear text that merely looks sealed is not assumed.
  const Case cases[] = {
      {"empty", "", true, false, ""},
      {"hashed with a salt", hashed, true, true, ""},
      {"hashed without a salt", hashed, false, false, ""},
      {"opens but holds no digest", current_not_hash, true, false,
       "Permanent password storage looks current but cannot be decoded as a hash"},
      {"one character", "x", false, true, ""},
      {"one character of two bytes", "\xc3\xa9", false, true, ""},
      {"legacy clear password", "password", false, true, ""},
      {"protected legacy password", zyk_test::protect_with(kTestMachineUid, "pw"), false, true, ""},
      {"\"01\" text that does not open", hashed_elsewhere, true, true, ""},
      {"sealed elsewhere", elsewhere, true, false,
       "Permanent password storage looks encrypted but cannot be decrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the lines of the previous case, so the count below belongs to this one.
    capture.clear();
    EXPECT_EQ(pp::classify_password_storage(c.storage, c.salt), c.usable);
    size_t errors = 0;
    for (const auto& line : capture.lines()) {
      // Lines of other levels are ignored; the test fixes the number, text and target of errors
      // alone.
      if (line.level != zyk_common::log::Level::Error) continue;
      ++errors;
      EXPECT_EQ(line.message, c.line);
      EXPECT_EQ(line.target, "zyk_common::config::permanent_password");
    }
    EXPECT_EQ(errors, std::string(c.line).empty() ? 0u : 1u);
  }
}

TEST(PermanentPassword, HasPermanentPasswordReadsStorageAndSalt) {
  test_support::install_fakes();
  const std::string hashed = zyk_test::hashed_storage_with(kTestMachineUid, "pw", "salt");
  struct Case {
    const char* name;
    std::string password;
    std::string salt;
    bool has;
  };
  const Case cases[] = {
      {"hashed storage, empty salt", hashed, "", false},
      {"hashed storage with its salt", hashed, "salt", true},
      {"one-character legacy password", "x", "", true},
      {"none", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing a copy of the current config keeps its id and other fields as they are.
    Config config = get_config();
    config.password = c.password;
    config.salt = c.salt;
    set_config(config);
    // Goes through the stored pair, so the salt that classification needs has to arrive from the
    // config: the same hash fails with an empty salt and passes with "salt".
    EXPECT_EQ(has_permanent_password(), c.has);
  }
}

TEST(PermanentPassword, SaltChangesOnlyWhileNoHashDependsOnIt) {
  test_support::install_fakes();
  MainFile file;
  test_support::LogCapture capture;
  // With no salt stored, the getter makes one and writes it to the file, so a read can cause a
  // store.
  const std::string made = get_salt();
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(made.find_first_not_of(kSaltAlphabet), std::string::npos);
  EXPECT_TRUE(file.written());
  EXPECT_EQ(raw_main_file().salt, made);

  const std::string hashed = zyk_test::hashed_storage_with(kTestMachineUid, "pw", "s1");
  struct Step {
    const char* name;
    std::string password;  // put in place first, with `salt_before`
    std::string salt_before;
    std::string salt;
    std::string salt_after;
    const char* line;
  };
  // With a hash in place "s1" survives the attempt to set "s2". With an empty salt the hash could
  // not be checked anyway, so "s3" is accepted with a warning. Clear passwords do not depend on
  // the salt, and it changes silently.
  const Step steps[] = {
      {"no password", "", "s0", "s1", "s1", ""},
      {"the same salt", "", "s1", "s1", "s1", ""},
      {"hashed storage", hashed, "s1", "s2", "s1",
       "Refusing to set salt because permanent password is hashed"},
      {"hashed storage, empty salt", hashed, "", "s3", "s3",
       "Salt is empty but permanent password is hashed and salt is empty"},
      {"legacy clear password", "pw", "s3", "s4", "s4", ""},
      {"one character", "p", "s4", "s5", "s5", ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    Config config = get_config();
    config.password = s.password;
    config.salt = s.salt_before;
    // Puts password and salt in place directly, since set_permanent_password would hash the
    // password and choose the salt itself.
    set_config(config);
    capture.clear();
    set_salt(s.salt);
    EXPECT_EQ(get_permanent_password_storage_and_salt().second, s.salt_after);
    std::vector<std::string> lines;
    for (const auto& line : capture.lines()) {
      // Keeps errors and warnings, so an unexpected line of either level fails the step as well.
      if (line.level <= zyk_common::log::Level::Warn) lines.push_back(line.message);
    }
    EXPECT_EQ(lines, *s.line ? std::vector<std::string>{s.line} : std::vector<std::string>{});
  }
  EXPECT_EQ(raw_main_file().salt, "s5");
}

TEST(UnlockPin, StoredProtectedAndLimitedTo128Characters) {
  test_support::install_fakes();
  (void)get_config2();
  // Started after the config was first loaded above, so a store made by that load is not taken for
  // one of the PIN.
  zyk_test::ReplacementProbe probe(config_file_path("2"));
  test_support::LogCapture capture;
  struct Step {
    const char* name;
    std::string pin;
    bool written;
    std::string reads;
  };
  std::string accents;
  for (int i = 0; i < 128; ++i) accents += "\xc3\xa9";
  // The steps build on each other: the refused 129 characters leave the accented PIN of the step
  // before in place, both in memory and in the file.
  const Step steps[] = {
      {"a PIN", "1234", true, "1234"},
      {"the same PIN", "1234", false, "1234"},
      {"128 characters of two bytes", accents, true, accents},
      {"129 characters", std::string(129, '7'), false, accents},
      {"cleared", "", true, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    set_unlock_pin(s.pin);
    EXPECT_EQ(probe.replaced(), s.written);
    EXPECT_EQ(get_unlock_pin(), s.reads);
    Config2 file;
    // nullopt means the file parsed without an error.
    ASSERT_EQ(read_record_text(zyk_test::read_file(config_file_path("2")), file), std::nullopt);
    EXPECT_EQ(ps::decrypt_str_or_original(file.unlock_pin).text, s.reads);
    // A cleared PIN is written as an empty text, which has no sealed form; the others must not
    // appear in clear.
    EXPECT_TRUE(s.reads.empty() || ps::looks_sealed(file.unlock_pin));
  }
  EXPECT_EQ(capture.count_containing("Refusing to store a protected value of 129 characters"), 1u);
  // The log must not reveal the PIN, not even in the line about the refused value.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.message.find("1234"), std::string::npos);
}

TEST(UnlockPin, InertWhileTheBuildDisablesIt) {
  test_support::install_fakes();
  std::filesystem::create_directories(config_dir());
  // Written before the config is first read in this test, so the PIN is one that already existed
  // when the feature was disabled.
  zyk_test::write_file(config_file_path("2"),
                       "unlock_pin = \"" + zyk_test::protect_with(kTestMachineUid, "4321") + "\"\n");
  zyk_test::set_settings([](SettingsMaps& m) { m.builtin["disable-unlock-pin"] = "Y"; });
  EXPECT_EQ(get_unlock_pin(), "");
  zyk_test::ReplacementProbe probe(config_file_path("2"));
  set_unlock_pin("9999");
  EXPECT_FALSE(probe.replaced());
  // The config still holds the old PIN: disabling hides it from get_unlock_pin and ignores new
  // ones, but does not erase it.
  EXPECT_EQ(get_config2().unlock_pin, "4321");
}

}  // namespace
