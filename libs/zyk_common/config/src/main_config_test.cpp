/*
 * Checks how the main record's ID, password, salt and key pair move between current_config, the
 * key pair cache and the file, and when a store may replace or clear them. The tests first install
 * fakes for the machine uid, network and host name, then write a file or settings if needed, and
 * then make the first config call, since memory is filled from the file once. raw_main_file shows
 * the protected texts as stored, while get_config and get_id show the opened values. Log lines and
 * ReplacementProbe reveal regeneration and writes that the values alone would not.
 */
#include <zyk_common/config.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "config_test_helpers.hpp"
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/password_security.hpp>

namespace {

using namespace zyk_common::config;
namespace ps = zyk_common::password_security;
using test_support::kTestMachineUid;
using zyk_test::raw_main_file;
using zyk_test::protect_with;
using zyk_test::read_file;
using zyk_test::write_file;

// The ID this machine uid gives (FNV-1a, nine digits).
std::string uid_id() {
  uint64_t h = 0xcbf29ce484222325ULL;
  // Unsigned, so that a byte above 127 is not sign-extended into the upper bits of the hash.
  for (unsigned char c : std::string(kTestMachineUid)) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // The remainder is 0 to 899999999, so the sum lies between 100000000 and 999999999: nine digits
  // with no leading zero.
  return std::to_string(h % 900000000ULL + 100000000ULL);
}

// Call it before the first config call of the process; a record already in memory would not pick
// the text up.
void write_main_file(const std::string& text) {
  std::filesystem::create_directories(config_dir());
  write_file(config_file_path(""), text);
}

TEST(MainConfig, FirstStartGeneratesAndStoresTheId) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  Config config = get_config();
  EXPECT_EQ(config.id, uid_id());
  EXPECT_EQ(config.id.size(), 9u);
  EXPECT_EQ(capture.count_containing("ID is invalid, generating new one"), 1u);
  EXPECT_EQ(capture.count_containing("Tessaly makine kimliğinden ID: " + uid_id()), 1u);
  const std::string text = read_file(config_file_path(""));
  // The leading line break keeps "enc_id =" from matching. The next check covers a clear ID on the
  // very first line, where no line break precedes it; rfind with position 0 looks at the start
  // alone.
  EXPECT_EQ(text.find("\nid ="), std::string::npos);
  EXPECT_EQ(text.rfind("id =", 0), std::string::npos);
  Config stored = raw_main_file();
  EXPECT_EQ(ps::decrypt_str_or_original(stored.enc_id).text, uid_id());
  EXPECT_EQ(get_id(), uid_id());
}

// The first read takes the clear ID over, and the file is rewritten with it sealed in enc_id and
// the clear field empty. The salt shows that the rest of the record survives.
TEST(MainConfig, ClearIdFromAnOlderFileIsMigrated) {
  test_support::install_fakes();
  write_main_file("id = '123456789'\nsalt = 's'\n");
  test_support::LogCapture capture;
  EXPECT_EQ(get_id(), "123456789");
  EXPECT_EQ(capture.count_containing("ID is invalid"), 0u);
  Config stored = raw_main_file();
  EXPECT_TRUE(stored.id.empty());
  EXPECT_EQ(ps::decrypt_str_or_original(stored.enc_id).text, "123456789");
  EXPECT_EQ(stored.salt, "s");
}

TEST(MainConfig, ForeignIdIsReplaced) {
  test_support::install_fakes();
  // Sealed under another uid, so it can't be opened here. As this machine's uid does read, the ID
  // counts as invalid and is replaced; with no uid it would be kept, as the MachineUidMissing
  // tests show.
  const std::string foreign = protect_with("SOME-OTHER-MACHINE-UID-00000000000", "987654321");
  write_main_file("enc_id = '" + foreign + "'\n");
  test_support::LogCapture capture;
  EXPECT_EQ(get_id(), uid_id());
  EXPECT_EQ(capture.count_containing("ID is invalid, generating new one"), 1u);
  EXPECT_NE(raw_main_file().enc_id, foreign);
}

TEST(MainConfig, DuplicateKeyGivesDefaults) {
  test_support::install_fakes();
  const std::string sealed = protect_with(kTestMachineUid, "111111111");
  // Both lines hold the same ID, and it would open on this machine. The repeated key still makes
  // the whole text invalid TOML, so the record falls back to defaults and a new ID is made.
  write_main_file("enc_id = '" + sealed + "'\nenc_id = '" + sealed + "'\n");
  test_support::LogCapture capture;
  EXPECT_EQ(get_id(), uid_id());
  EXPECT_EQ(capture.count_containing("ID is invalid, generating new one"), 1u);
  // Logged at every read of the unreadable file, until the store replaces it.
  EXPECT_GE(capture.count_containing(": Bad TOML data"), 1u);
  EXPECT_EQ(ps::decrypt_str_or_original(raw_main_file().enc_id).text, uid_id());
}

TEST(MainConfig, SetConfigComparesAndWritesWhole) {
  test_support::install_fakes();
  Config config = get_config();
  const std::string path = config_file_path("");
  KeyPair pair = get_key_pair();
  // Read again because get_key_pair may have made a pair that the first copy lacks. A copy without
  // the current pair would count as a change, and the set_config below would write it.
  config = get_config();
  ASSERT_EQ(config.key_pair, pair);
  zyk_test::ReplacementProbe probe(path);
  // A record equal to current_config returns false and leaves the file alone.
  EXPECT_FALSE(set_config(config));
  EXPECT_FALSE(probe.replaced());

  // Only keys_confirmed differs: written, the key pair cache kept.
  test_support::LogCapture capture;
  config.keys_confirmed["k"] = true;
  EXPECT_TRUE(set_config(config));
  EXPECT_TRUE(probe.replaced());
  EXPECT_EQ(raw_main_file().keys_confirmed, config.keys_confirmed);
  EXPECT_EQ(capture.count_containing("key pair cache invalidated"), 0u);

  // An empty pair empties the file's pair and the cache; a new pair is made.
  config.key_pair = KeyPair();
  EXPECT_TRUE(set_config(config));
  EXPECT_TRUE(raw_main_file().key_pair.empty());
  EXPECT_EQ(capture.count_containing("key pair cache invalidated"), 1u);
  KeyPair fresh = get_key_pair();
  // A different pair shows that the old one wasn't served from the cache.
  EXPECT_NE(fresh, pair);
  EXPECT_EQ(raw_main_file().key_pair, fresh);
}

TEST(MainConfig, ConcurrentFirstKeyPairIsMadeOnceAndStoredBeforeReturn) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  // Both vectors get their full size before the threads start, and each thread writes just its own
  // elements, so no lock is needed.
  std::vector<KeyPair> pairs(16);
  std::vector<KeyPair> in_file(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      pairs[static_cast<size_t>(i)] = get_key_pair();
      // Read by the same thread right after get_key_pair returns: a pair handed out before it was
      // stored would show up here as an empty or different one.
      in_file[static_cast<size_t>(i)] = load_config().key_pair;
    });
  }
  for (auto& t : threads) t.join();
  // Sixteen simultaneous first calls must lead to one generation; the others wait for that pair or
  // find it.
  EXPECT_EQ(capture.count_containing("Generated new keypair for id: "), 1u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(pairs[static_cast<size_t>(i)], pairs[0]);
    EXPECT_EQ(in_file[static_cast<size_t>(i)], pairs[0]);
  }
  EXPECT_EQ(pairs[0].secret_key.size(), 64u);
  EXPECT_EQ(pairs[0].public_key.size(), 32u);
  // libsodium's layout: seed, then the public key.
  EXPECT_TRUE(
      std::equal(pairs[0].public_key.begin(), pairs[0].public_key.end(), pairs[0].secret_key.begin() + 32));
  // current_config takes the pair over; its stores keep it.
  EXPECT_EQ(get_config().key_pair, pairs[0]);
  // This stores current_config as a whole. If it hadn't taken the new pair over, the store would
  // write a record without it over the file.
  set_key_confirmed(true);
  EXPECT_EQ(load_config().key_pair, pairs[0]);
}

TEST(MainConfig, StoredKeyPairIsUsedWithoutWritingOrLogging) {
  test_support::install_fakes();
  write_main_file("key_pair = [[" + std::string("1, 2, 3") + "], [4, 5]]\n");
  test_support::LogCapture capture;
  zyk_test::ReplacementProbe probe(config_file_path(""));
  // The stored bytes come back as they are, even at three and two bytes: a pair that isn't empty
  // is not replaced for having an unusual length.
  EXPECT_EQ(get_key_pair(), KeyPair({1, 2, 3}, {4, 5}));
  EXPECT_FALSE(probe.replaced());
  EXPECT_EQ(capture.count_containing("Generated new keypair"), 0u);
}

TEST(DeviceId, FromHardwareAddressWhenMaterialIsEmpty) {
  auto fakes = test_support::install_fakes();
  // The uid reads successfully but is empty, which sends derive_auto_id to the hardware addresses.
  fakes.uid->succeed_always("");
  struct Case {
    const char* name;
    std::vector<platform::LinkLayerAddress> addresses;
    std::optional<std::string> id;
  };
  using A = std::array<uint8_t, 6>;
  // The ID comes from the last four bytes of the first address that isn't all zero, with the top
  // three bits cut. For 2B 3C 4D 5E, 0x2B becomes 0x0B and 0x0B3C4D5E is 188501342; FF FF FF FF
  // becomes 0x1FFFFFFF, 536870911. In the second case 02 03 makes the address count as non-zero,
  // though the ID is then "0".
  const Case cases[] = {
      {"first non-zero", {{"lo", A{}}, {"en0", A{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}}, "188501342"},
      {"last four bytes zero", {{"en0", A{0x02, 0x03, 0, 0, 0, 0}}}, "0"},
      {"top three bits of the third byte cut", {{"en0", A{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}}}, "536870911"},
      {"none", {{"lo", A{}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.network->set_addresses(c.addresses);
    // Derived anew at each call, so changing the fake addresses is enough to move on to the next
    // case.
    EXPECT_EQ(derive_auto_id(), c.id);
  }
  // No address list at all gives no ID either, the same as a list with just a zero address.
  fakes.network->set_addresses(std::nullopt);
  EXPECT_EQ(derive_auto_id(), std::nullopt);
}

TEST(DeviceId, HostNameOnlyForY) {
  auto fakes = test_support::install_fakes();
  zyk_test::set_settings([](SettingsMaps& m) { m.builtin["allow-hostname-as-id"] = "Y"; });
  fakes.host->set_host_name("Front Desk Mac");
  // Spaces in the host name become hyphens in the ID.
  EXPECT_EQ(generate_id(), "Front-Desk-Mac");
  test_support::LogCapture capture;
  // Without a host name the switch alone isn't enough: the ID falls back to the one from the uid,
  // and the reason is logged.
  fakes.host->set_host_name(std::nullopt);
  EXPECT_EQ(generate_id(), uid_id());
  EXPECT_EQ(
      capture.count_containing("Failed to get hostname, \"host name unavailable\", fallback to auto id"), 1u);
}

TEST(DeviceId, HostNameSwitchIsExact) {
  for (const char* value : {"y", "1", "Yes"}) {
    SCOPED_TRACE(value);
    // A child process for each value, because the settings maps can't change once they are in use.
    // The child reports through its exit code: 0 if the host name was ignored.
    EXPECT_EXIT(
        {
          auto fakes = test_support::install_fakes();
          zyk_test::set_settings([&](SettingsMaps& m) { m.builtin["allow-hostname-as-id"] = value; });
          fakes.host->set_host_name("Front Desk Mac");
          std::exit(generate_id() == uid_id() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(DeviceId, SetIdWritesOnlyAChange) {
  test_support::install_fakes();
  // Makes and stores the ID before the probe starts, so that this first write isn't taken for one
  // by set_id.
  EXPECT_EQ(get_id(), uid_id());
  zyk_test::ReplacementProbe probe(config_file_path(""));
  set_id(uid_id());
  EXPECT_FALSE(probe.replaced());
  set_id("Front-Desk");
  EXPECT_EQ(get_id(), "Front-Desk");
  EXPECT_EQ(ps::decrypt_str_or_original(raw_main_file().enc_id).text, "Front-Desk");
}

TEST(MainConfig, PasswordStorageOnTheWayOut) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  {
    // The block gives up the write lock before the calls below need current_config again.
    ConfigWriteLock write;
    write.config().password = "clear-password";
    write.store();
  }
  const std::string first = raw_main_file().password;
  // The clear password is sealed on its way to the file; the stored text starts with "00" and
  // opens to the original.
  EXPECT_EQ(first.substr(0, 2), "00");
  EXPECT_EQ(ps::decrypt_str_or_original(first).text, "clear-password");
  set_key_confirmed(true);  // another store of the unchanged password
  // A later store keeps the sealed text byte for byte.
  EXPECT_EQ(raw_main_file().password, first);

  // A hashed storage is written as it is.
  const std::string hashed = zyk_test::hashed_storage_with(kTestMachineUid, "pw", "salt");
  {
    ConfigWriteLock write;
    write.config().password = hashed;
    write.config().salt = "salt";
    write.store();
  }
  EXPECT_EQ(raw_main_file().password, hashed);
  // The hashed storage passes the check because its salt is stored with it; the next test shows
  // the same storage without a salt being cleared.
  EXPECT_EQ(capture.count_containing("Clearing invalid"), 0u);
}

TEST(MainConfig, HashedStorageWithoutSaltIsClearedAtTheNextStore) {
  test_support::install_fakes();
  const std::string hashed = zyk_test::hashed_storage_with(kTestMachineUid, "pw", "salt");
  // The valid enc_id matters: without an ID that opens, the first read would make one and store
  // the record, and that store would already clear the password.
  write_main_file("enc_id = '" + protect_with(kTestMachineUid, "123456789") + "'\npassword = '" + hashed +
                  "'\n");
  test_support::LogCapture capture;
  // Reading only logs the problem and still returns the stored text; clearing is left to the next
  // store.
  EXPECT_EQ(get_config().password, hashed);
  EXPECT_EQ(capture.count_containing(
                "Failed to validate or decrypt permanent password storage: Permanent password hash storage "
                "requires a non-empty salt"),
            1u);
  EXPECT_EQ(raw_main_file().password, hashed);  // nothing written yet
  set_key_confirmed(true);
  EXPECT_EQ(capture.count_containing("Clearing invalid permanent password storage before storing config: "
                                     "Permanent password hash storage requires a non-empty salt"),
            1u);
  EXPECT_EQ(raw_main_file().password, "");
  EXPECT_EQ(raw_main_file().salt, "");
}

TEST(MainConfig, ForeignPasswordStorageIsClearedWhenTheUidReads) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  // The first sealing work of the process is this store.
  Config record;
  record.id = "123456789";
  // Sealed under another uid. Since this machine's uid reads, failing to open it is taken as proof
  // that the storage is invalid.
  record.password = protect_with("SOME-OTHER-MACHINE-UID-00000000000", "pw");
  record.salt = "s";
  store_config(record);
  Config stored = raw_main_file();
  EXPECT_EQ(stored.password, "");
  // The salt is cleared together with the password.
  EXPECT_EQ(stored.salt, "");
  EXPECT_EQ(capture.count_containing("Clearing invalid permanent password storage before storing config: "
                                     "Invalid permanent password encrypted hash storage"),
            1u);
}

TEST(MainConfig, OverlongIdKeepsTheStoredProtectedText) {
  auto fakes = test_support::install_fakes();
  EXPECT_EQ(get_id(), uid_id());
  const std::string stored = raw_main_file().enc_id;
  test_support::LogCapture capture;
  // One character over the limit of 128: sealing is refused, and the store writes the earlier
  // enc_id again instead of an empty one.
  set_id(std::string(129, 'h'));
  EXPECT_EQ(raw_main_file().enc_id, stored);
  EXPECT_EQ(capture.count_containing("Refusing to store a protected value of 129 characters (limit 128)"),
            1u);
}

TEST(MainConfig, TraceLineMasksSecrets) {
  test_support::install_fakes();
  write_main_file("enc_id = 'e'\npassword = 'hunter2'\nsalt = 'pepper'\nkey_pair = [[201, 202], [203]]\n");
  test_support::LogCapture capture;
  (void)load_config();
  // Loading writes the record to the log as one trace line.
  auto lines = capture.messages(zyk_common::log::Level::Trace);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Config {"), std::string::npos);
  // The key bytes are searched for as decimal text, the form in which they stand in the file.
  for (const char* secret : {"hunter2", "pepper", "201", "202", "203"}) {
    EXPECT_EQ(lines[0].find(secret), std::string::npos) << secret;
  }
}

// A process whose uid reader fails keeps what only the uid opens.
TEST(MachineUidMissing, StoredSecretsStayByteIdentical) {
  auto fakes = test_support::install_fakes();
  fakes.uid->fail_always();
  // protect_with gets the uid as an argument, so it can seal for this machine even though the
  // reader fails.
  const std::string enc_id = protect_with(kTestMachineUid, "555666777");
  const std::string hashed = zyk_test::hashed_storage_with(kTestMachineUid, "pw", "salt");
  const std::string legacy = protect_with(kTestMachineUid, "clear-pw");
  // Both a hashed storage and a sealed clear password need the uid to open. While it can't be
  // read, failing to open them proves nothing, so a store must keep them, unlike the foreign
  // password above.
  for (const std::string& password : {hashed, legacy}) {
    SCOPED_TRACE(password.substr(0, 2));
    write_main_file("enc_id = '" + enc_id + "'\npassword = '" + password + "'\nsalt = 'salt'\n");
    test_support::LogCapture capture;
    // A fresh process each time: run the rest in a child.
    EXPECT_EXIT(
        {
          bool ok = get_id().empty() && get_config().password == password;
          set_key_confirmed(true);  // a store while the uid is missing
          Config stored = raw_main_file();
          ok = ok && stored.enc_id == enc_id && stored.password == password && stored.salt == "salt" &&
               stored.key_confirmed && get_id().empty();
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// Without a uid, sealing inside a store of a record without a key pair
// makes the pair; the file keeps it, memory takes it over, and what was
// sealed under it opens.
TEST(MachineUidMissing, PairMadeWhileARecordWithoutOneIsSetIsKept) {
  auto fakes = test_support::install_fakes();
  fakes.uid->fail_always();
  Config config = get_config();
  // The first set_config removes the pair from the file and the cache, so that sealing in the
  // second one has none to use.
  config.key_pair = KeyPair();
  config.password = "first";
  ASSERT_TRUE(set_config(config));  // the file and the cache hold no pair now
  ASSERT_TRUE(load_config().key_pair.empty());

  test_support::LogCapture capture;
  // config still carries an empty pair here. Written as it stands, it would wipe the pair made
  // during sealing, and "second" could no longer be opened.
  config.password = "second";
  ASSERT_TRUE(set_config(config));  // sealing "second" makes the pair
  EXPECT_EQ(capture.count_containing("Generated new keypair for id: "), 1u);
  const KeyPair made = load_config().key_pair;
  EXPECT_FALSE(made.empty());
  EXPECT_EQ(get_config().key_pair, made);
  EXPECT_EQ(get_key_pair(), made);
  // Opens only with the pair it was sealed under, so this shows that the right one was kept.
  EXPECT_EQ(ps::decrypt_str_or_original(load_config().password).text, "second");

  // A further store must neither drop the pair nor make another one; the count of generation lines
  // stays at one.
  set_key_confirmed(true);
  EXPECT_EQ(load_config().key_pair, get_key_pair());
  EXPECT_EQ(get_key_pair(), made);
  EXPECT_EQ(capture.count_containing("Generated new keypair for id: "), 1u);
}

TEST(MachineUidMissing, OneErrorLineAndTheIdOpensOnceTheUidReads) {
  auto fakes = test_support::install_fakes();
  // Eight failed tries at start, then the uid reads on the next call.
  fakes.uid->fail_then_succeed(9, kTestMachineUid);
  const std::string enc_id = protect_with(kTestMachineUid, "555666777");
  write_main_file("enc_id = '" + enc_id + "'\n");
  test_support::LogCapture capture;
  Config config = get_config();
  // The ID can't be opened yet, so the clear field is empty while enc_id keeps the stored text. No
  // new ID is made, as it would replace a good one.
  EXPECT_EQ(config.id, "");
  EXPECT_EQ(config.enc_id, enc_id);
  EXPECT_EQ(capture.count_containing("No machine uid: keeping the stored ID as stored"), 1u);
  EXPECT_EQ(capture.count_containing("ID is invalid"), 0u);
  EXPECT_EQ(raw_main_file().enc_id, enc_id);
  // With the uid readable, get_id opens the kept enc_id, and current_config then holds the clear
  // ID too.
  EXPECT_EQ(get_id(), "555666777");
  EXPECT_EQ(get_config().id, "555666777");
  // Opening the ID late leaves its protected text in the file as it was.
  EXPECT_EQ(raw_main_file().enc_id, enc_id);
}

}  // namespace
