/*
 * Exercises configuration records from both ends: the files on disk and the TOML text alone. The
 * RecordFile tests go through load_config_file, store_config_file and the option setters, with
 * fake services and a test home folder, and check the results, the bytes left on disk and the
 * captured log lines. The RecordToml tests call read_record_text and write_record_toml directly
 * and need no files. Log messages and file bytes are compared literally, so a changed wording,
 * field order or escape shows up here.
 */
#include <zyk_common/config/record_file.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config_test_helpers.hpp"
#include <platform/fake/fake_process_info.hpp>
#include <platform/services.hpp>
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/local_config.hpp>

namespace {

using namespace zyk_common::config;
using zyk_test::exists;
using zyk_test::file_mode;
using zyk_test::read_file;
using zyk_test::write_file;

std::string config_folder() { return config_dir(); }

// A first start is not a failure: with no file, both record types load as default-constructed,
// nothing is logged, and the load does not create the folder tree.
TEST(RecordFile, MissingFileGivesDefaultsSilentlyAndCreatesNothing) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  EXPECT_EQ(load_config_file<Config2>("2"), Config2{});
  EXPECT_EQ(load_config_file<Config>(""), Config{});
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(exists(test_support::test_home() + "/Library"));
}

// Whatever is wrong with the content, the load yields a default record and one error line, and
// leaves the file byte for byte as it was, so a user can still repair it.
TEST(RecordFile, UnreadableFilesGiveDefaultsWithOneLineAndStay) {
  test_support::install_fakes();
  std::filesystem::create_directories(config_folder());
  const std::string path = config_file_path("2");
  struct Case {
    const char* name;
    std::string content;
    const char* kind;
  };
  std::string deep_key = "a";
  // The loop makes a key of 100,001 parts. A parser that recurses once per part could exhaust the
  // stack here, so the nested cases also check that depth ends in an error, not a crash.
  for (int i = 0; i < 100000; ++i) deep_key += ".a";
  // The last case differs in kind: invalid UTF-8 is refused by the check ahead of the parser, so
  // it is reported as a read failure and not as bad TOML.
  const Case cases[] = {
      {"syntax error", "serial = = 3\n", "Bad TOML data"},
      {"duplicate key", "serial = 1\nserial = 2\n", "Bad TOML data"},
      {"duplicate key inside socks", "[socks]\nproxy = 'a'\nproxy = 'b'\n", "Bad TOML data"},
      {"socks not a table", "socks = 'x'\n", "Bad TOML data"},
      {"options given twice", "[options]\na = 'b'\n[options]\nc = 'd'\n", "Bad TOML data"},
      {"deeply nested arrays", "x = " + std::string(5000, '['), "Bad TOML data"},
      {"deeply nested dotted key", deep_key + " = 1\n", "Bad TOML data"},
      {"deeply nested table header", "[" + deep_key + "]\n", "Bad TOML data"},
      {"invalid UTF-8", "rendezvous_server = \"\xff\"\n", "Failed to read configuration file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.content);
    test_support::LogCapture capture;
    EXPECT_EQ(load_config_file<Config2>("2"), Config2{});
    auto lines = capture.messages();
    // This has to stop the test on a mismatch, because the next checks index the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Failed to load config '" + path + "': " + c.kind);
    EXPECT_EQ(capture.lines()[0].target, "zyk_common::config");
    EXPECT_EQ(capture.lines()[0].level, zyk_common::log::Level::Error);
    EXPECT_EQ(read_file(path), c.content);
  }
}

// The limit is inclusive, so one byte more is the smallest size that is refused. The file still
// starts with a valid "serial = 7", which must not show up in the loaded record.
TEST(RecordFile, FileAbove64MiBIsRefused) {
  test_support::install_fakes();
  std::filesystem::create_directories(config_folder());
  const std::string path = config_file_path("2");
  write_file(path, "serial = 7\n");
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kMaxRecordFileSize) + 1), 0);  // sparse
  test_support::LogCapture capture;
  EXPECT_EQ(load_config_file<Config2>("2"), Config2{});
  EXPECT_EQ(capture.count_containing("': Failed to read configuration file"), 1u);
  // A folder in place of the file cannot be read either.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  EXPECT_EQ(load_config_file<Config2>("2"), Config2{});
  // The capture spans both loads, so the count is cumulative: one line from the oversized file and
  // one from the folder.
  EXPECT_EQ(capture.count_containing("': Failed to read configuration file"), 2u);
}

// Without the skip, the three mark bytes would stand in front of the first key and the serial
// would not be read as 7.
TEST(RecordFile, ByteOrderMarkIsSkipped) {
  test_support::install_fakes();
  std::filesystem::create_directories(config_folder());
  write_file(config_file_path("2"), "\xEF\xBB\xBFserial = 7\n");
  EXPECT_EQ(load_config_file<Config2>("2").serial, 7);
}

// Stores one record twice. The first store has to create the folders and give back an equal record
// on load; the second has to replace an existing file and restore its mode.
TEST(RecordFile, StoreCreatesFoldersWritesMode600AndRoundTrips) {
  test_support::install_fakes();
  Config2 record;
  record.rendezvous_server = "rs.example:21116";
  record.nat_type = 2;
  record.serial = -5;
  record.socks = Socks5Server{"socks5://p:1080", "me", "00sealed"};
  record.options["allow-websocket"] = "Y";
  store_config_file(record, "2");
  const std::string path = config_file_path("2");
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(load_config_file<Config2>("2"), record);
  const std::string text = read_file(path);
  // Field order of the file.
  size_t a = text.find("rendezvous_server"), b = text.find("nat_type"), c = text.find("serial"),
         d = text.find("unlock_pin"), e = text.find("trusted_devices"), f = text.find("[socks]"),
         g = text.find("[options]");
  // Plain keys have to come before the first table header, since TOML assigns any key after
  // "[socks]" to that table.
  EXPECT_TRUE(a < b && b < c && c < d && d < e && e < f && f < g) << text;

  // The mode is loosened by hand first, so the check after the second store shows that a store
  // does not inherit the old file's mode.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  record.serial = 4;
  store_config_file(record, "2");
  EXPECT_EQ(file_mode(path), 0600u);
  // Nothing but the record file is left in the folder.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(config_folder())) {
    (void)entry;
    ++files;
  }
  // A temporary file that was not renamed into place would make this count 2.
  EXPECT_EQ(files, 1u);
}

// Covers both ways temporary_path picks a stamp. With a normal clock the planted files hold the
// stamp after the first store's, so the second store has to move on to a later one. With a clock
// before 1970 the stamp is the attempt count: attempt 1 is taken by a leftover, so attempt 2 is
// used.
TEST(RecordFile, LeftoverAtTheFirstTemporaryNameStays) {
  auto fakes = test_support::install_fakes();
  std::filesystem::create_directories(config_folder());
  for (bool before_1970 : {false, true}) {
    SCOPED_TRACE(before_1970);
    const std::string suffix = before_1970 ? "_old" : "2";
    const int64_t start = before_1970 ? -5 : 1'765'793'112'123'456'789;
    fakes.clock->set_wall_ns(start);
    // The negative clock gets a step of 0, so it returns -5 on each read and only the attempt
    // count can lead to a free name.
    fakes.clock->set_wall_step_per_read(std::chrono::nanoseconds(before_1970 ? 0 : 1));
    // The first store takes the first stamp; the next would take the one after.
    store_config_file(Config2{}, suffix);
    std::string stem = config_file_path(suffix);
    // Drops "toml" but keeps the dot, as temporary_path does. The stem must match its format
    // exactly, or the planted files would not stand in the store's way.
    stem.resize(stem.size() - 4);
    stem += std::to_string(getpid()) + "_ThreadId(";
    // The thread number is unknown to the test; plant leftovers for all.
    std::vector<std::string> planted;
    for (int thread = 1; thread < 64; ++thread) {
      std::string p = stem + std::to_string(thread) + ")_" + std::to_string(before_1970 ? 1 : start + 1);
      write_file(p, "leftover");
      planted.push_back(p);
    }
    Config2 record;
    record.serial = 9;
    store_config_file(record, suffix);
    EXPECT_EQ(load_config_file<Config2>(suffix).serial, 9);
    // A store that opened or renamed an occupied name would have changed or removed one of these
    // files.
    for (const auto& p : planted) EXPECT_EQ(read_file(p), "leftover");
    for (const auto& p : planted) std::filesystem::remove(p);
  }
}

// The sweep runs once per folder in a process, so the test depends on this folder not having been
// loaded from before. It plants files whose names all resemble temporaries to some degree and
// checks which ones the first load removes.
TEST(RecordFile, FirstLoadRemovesTemporaryFilesOfEndedProcessesOnly) {
  test_support::install_fakes();
  auto processes = std::make_shared<platform::fake::FakeProcessInfo>();
  const pid_t alive = 31337, gone = 31338;
  // Only the live process is registered. The other id is unknown to the fake, which is how it
  // comes to count as ended.
  processes->set_process(alive, "/opt/service", "service");
  platform::Services services;
  services.process_info = processes;
  platform::install_services(std::move(services));
  std::filesystem::create_directories(config_folder());
  const std::string folder = config_folder() + "/";
  auto temporary = [&](std::string_view record, pid_t pid) {
    return folder + std::string(record) + "." + std::to_string(pid) + "_ThreadId(3)_1765793112123456789";
  };
  // The three names cover an empty suffix, a digit and an underscore with letters, all of which
  // the name parser accepts.
  const std::vector<std::string> orphans = {temporary("Tessaly", gone), temporary("Tessaly2", gone),
                                            temporary("Tessaly_local", gone)};
  // Each entry fails a different step. The first two parse but belong to running processes. Of the
  // rest, the record and its backup have no process id after the dot, and the others have a
  // foreign application name, an empty stamp, a trailing letter, a hyphen in the suffix, and a
  // process id that overflows 64 bits.
  const std::vector<std::string> kept = {
      temporary("Tessaly2", alive),
      temporary("Tessaly2", getpid()),  // this process, mid-store on another thread
      folder + "Tessaly2.toml",
      folder + "Tessaly2.toml.bak",
      folder + "Other2." + std::to_string(gone) + "_ThreadId(3)_1",
      folder + "Tessaly2." + std::to_string(gone) + "_ThreadId(3)_",
      folder + "Tessaly2." + std::to_string(gone) + "_ThreadId(3)_12x",
      folder + "Tessaly-2." + std::to_string(gone) + "_ThreadId(3)_1",
      folder + "Tessaly2.99999999999999999999_ThreadId(3)_1",
  };
  for (const auto& p : orphans) write_file(p, "id = 'whole record'\n");
  for (const auto& p : kept) write_file(p, "serial = 4\n");
  // The name parses and its process is gone, so only the regular-file check keeps this folder.
  std::filesystem::create_directories(temporary("Tessaly2", gone + 1));  // not a file

  test_support::LogCapture capture;
  EXPECT_EQ(load_config_file<Config2>("2").serial, 4);
  for (const auto& p : orphans) EXPECT_FALSE(exists(p)) << p;
  for (const auto& p : kept) EXPECT_EQ(read_file(p), "serial = 4\n") << p;
  EXPECT_TRUE(std::filesystem::is_directory(temporary("Tessaly2", gone + 1)));
  // The log line counts files actually removed: three orphans, and neither the folder nor the kept
  // files.
  EXPECT_EQ(capture.count_containing("Removed 3 temporary files that ended processes left in '" +
                                     config_folder() + "'"),
            1u);

  // Later loads in this process leave the folder alone.
  processes->forget(alive);
  // This loads another record from the same folder, which shows that the sweep is remembered by
  // folder and not by record.
  EXPECT_EQ(load_config_file<Config>("").id, "");
  // Its process now counts as ended, so this file survives only because the folder has already
  // been swept.
  EXPECT_TRUE(exists(temporary("Tessaly2", alive)));
}

// Drives a store into three failures in turn: a folder that cannot be created, a record that
// cannot be serialized, and a path with no home folder behind it. Each one logs a single line that
// names its kind.
TEST(RecordFile, StoreFailuresAreLoggedByKind) {
  auto fakes = test_support::install_fakes();
  test_support::LogCapture capture;
  // A file where the configuration folder should be.
  std::filesystem::create_directories(test_support::test_home() + "/Library");
  write_file(test_support::test_home() + "/Library/Preferences", "");
  store_config_file(Config2{}, "2");
  store_config_file(Config{}, "");
  // Text that TOML cannot hold.
  std::filesystem::remove(test_support::test_home() + "/Library/Preferences");
  Config2 bad;
  // A lone 0xFF byte is not valid UTF-8, and TOML text must be, so no text is produced for the
  // record.
  bad.options["k"] = "\xff";
  store_config_file(bad, "2");
  // The suffix is printed as given, so the main record's empty suffix leaves two spaces in a row.
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "Failed to store 2 config: Failed to create directory",
                "Failed to store  config: Failed to create directory",
                "Failed to store 2 config: Failed to serialize configuration data into TOML"}));
  // The refused store must not leave an empty or partial record behind.
  EXPECT_FALSE(exists(config_file_path("2")));

  unsetenv("HOME");
  // With HOME unset as well, no source for a home folder is left and the configuration path cannot
  // be formed.
  fakes.accounts->remove_entry(501);
  capture.clear();
  store_config_file(Config2{}, "2");
  store_config_file(Config{}, "");
  EXPECT_EQ(load_config_file<Config2>("2"), Config2{});
  // Two lines for three calls: the load falls back to defaults without logging, as it does for a
  // missing file.
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                R"(Failed to store 2 config: Bad configuration directory: "" is a root or prefix)",
                R"(Failed to store  config: Bad configuration directory: "" is a root or prefix)"}));
}

// U+007F travels as one byte over IPC but takes six in the TOML text
// ("\u007F"): a value well inside one IPC frame makes a text above the
// reader's limit. Such a store is refused; the previous file, the value in
// memory and the next load are as after any failed store.
TEST(RecordFile, TextTheReaderWouldRefuseIsNotStored) {
  test_support::install_fakes();
  // Six bytes each make 11,200,000 characters into 67,200,000 bytes of TOML, which is 91,136 over
  // the limit of 67,108,864 before any other field is counted.
  const std::string huge(11'200'000, '\x7f');
  struct Case {
    const char* suffix;
    std::function<void(const std::string&)> set;  // through the record's own setter
    std::function<std::string()> in_memory;
    std::function<bool()> file_loads_as_before;
  };
  // One case for each record file. The setters are the ones the program uses, so the check covers
  // the value held in memory as well as the file.
  const Case cases[] = {
      {"2", [](const std::string& v) { set_option("custom-rendezvous-server", v); },
       [] { return get_option("custom-rendezvous-server"); },
       [] {
         OptionMap options = load_config_file<Config2>("2").options;
         return options.size() == 1 && options.begin()->second == "before";
       }},
      {"_local", [](const std::string& v) { set_local_option("remote-menubar-drag-left", v); },
       [] { return get_local_option("remote-menubar-drag-left"); },
       [] {
         OptionMap options = load_local_config().options;
         return options.size() == 1 && options.begin()->second == "before";
       }},
      {"",
       [](const std::string& v) {
         Config config = get_config();
         config.salt = v;
         set_config(config);
       },
       [] { return get_config().salt; }, [] { return load_config().salt == "before"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("suffix '") + c.suffix + "'");
    const std::string path = config_file_path(c.suffix);
    // A small value goes in first, so that there is a good file which the refused store has to
    // leave alone.
    c.set("before");
    const std::string before = read_file(path);
    ASSERT_TRUE(c.file_loads_as_before());

    test_support::LogCapture capture;
    c.set(huge);
    const std::string after = read_file(path);
    // Compared as a plain condition, so that a mismatch prints a size and not millions of
    // characters.
    EXPECT_TRUE(after == before) << "the file now holds " << after.size() << " bytes";
    // The setter's new value stays in force for the running process although it was not saved.
    EXPECT_TRUE(c.in_memory() == huge);
    EXPECT_TRUE(c.file_loads_as_before());

    std::vector<std::string> failures;
    for (const auto& line : capture.lines()) {
      // Other log lines are allowed; just the failures are collected. The cut at 300 characters
      // keeps a test failure readable and is longer than the expected message, whose end is
      // checked below.
      if (line.message.starts_with("Failed to ")) failures.push_back(line.message.substr(0, 300));
    }
    ASSERT_EQ(failures.size(), 1u) << testing::PrintToString(failures);
    const std::string prefix = std::string("Failed to store ") + c.suffix +
                               " config: Failed to serialize configuration data into TOML: the text is ";
    const std::string limit = " bytes, more than the 67108864 bytes a record file may hold";
    EXPECT_TRUE(failures[0].starts_with(prefix) && failures[0].ends_with(limit)) << failures[0];
    // Nothing but the record files is in the folder: no temporary file.
    for (const auto& entry : std::filesystem::directory_iterator(config_folder())) {
      std::string name = entry.path().filename().string();
      // All three names are accepted in each round, because the files of earlier cases are still
      // in the folder.
      EXPECT_TRUE(name == "Tessaly.toml" || name == "Tessaly2.toml" || name == "Tessaly_local.toml") << name;
    }
  }
}

// A field with a wrong type or an out-of-range number falls back to its default while the other
// fields are still read. Each case states only what differs from a default record.
TEST(RecordToml, Config2ReadingIsLenient) {
  struct Case {
    const char* name;
    const char* text;
    std::function<void(Config2&)> expect;
  };
  // Maps are all or nothing: one non-string value drops the whole options table, including the
  // good entry "a". Tables with fixed fields are not: missing socks fields become empty, and an
  // empty socks table still counts as present, unlike no table at all. The lowest 32-bit serial,
  // -2147483648, is still in range.
  const Case cases[] = {
      {"nat_type as a string", "nat_type = '1'\nserial = 5\n", [](Config2& c) { c.serial = 5; }},
      {"serial above 32 bits", "serial = 4294967296\nnat_type = 1\n", [](Config2& c) { c.nat_type = 1; }},
      {"negative serial", "serial = -2147483648\n", [](Config2& c) { c.serial = INT32_MIN; }},
      {"extra root key", "extra = 1\nrendezvous_server = 'r'\n",
       [](Config2& c) { c.rendezvous_server = "r"; }},
      {"text field not a string", "unlock_pin = 12\ntrusted_devices = true\n", [](Config2&) {}},
      {"socks with proxy only", "[socks]\nproxy = 'p'\nother = 1\n",
       [](Config2& c) {
         c.socks = Socks5Server{"p", "", ""};
       }},
      {"empty socks table", "socks = {}\n", [](Config2& c) { c.socks = Socks5Server{}; }},
      {"options with a non-string value", "[options]\na = 'b'\nc = 1\n", [](Config2&) {}},
      {"options not a table", "options = 'x'\n", [](Config2&) {}},
      {"options any keys", "[options]\n\"\" = 'e'\n'a.b' = \"q\\\"uote\"\n",
       [](Config2& c) {
         c.options[""] = "e";
         c.options["a.b"] = "q\"uote";
       }},
      {"keys compare byte for byte", "Serial = 5\n", [](Config2&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config2 expected;
    c.expect(expected);
    Config2 got;
    // No error is reported even where a field was dropped. Errors are kept for text that cannot be
    // read as a whole.
    ASSERT_EQ(read_record_text(c.text, got), std::nullopt);
    EXPECT_EQ(got, expected);
  }
}

// The same leniency for the main record, where the key pair must be exactly two arrays of integers
// from 0 to 255.
TEST(RecordToml, ConfigReadingIsLenient) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(Config&)> expect;
  };
  std::string pair = "key_pair = [[1, 2, 255], [0]]\n";
  // A key pair with a single bad element is dropped whole, so half a pair is never loaded; 256 is
  // the first value that no longer fits a byte. The lengths of the arrays are not checked, and one
  // non-boolean entry empties keys_confirmed.
  const Case cases[] = {
      {"key_confirmed as a string", "key_confirmed = 'true'\nsalt = 's'\n", [](Config& c) { c.salt = "s"; }},
      {"key pair of any lengths", pair,
       [](Config& c) {
         c.key_pair = KeyPair({1, 2, 255}, {0});
       }},
      {"key pair byte above 255", "key_pair = [[1, 256], []]\n", [](Config&) {}},
      {"key pair of three arrays", "key_pair = [[1], [2], [3]]\n", [](Config&) {}},
      {"key pair element not an integer", "key_pair = [[1.0], [2]]\n", [](Config&) {}},
      {"keys_confirmed", "[keys_confirmed]\na = true\nb = false\n",
       [](Config& c) {
         c.keys_confirmed = {{"a", true}, {"b", false}};
       }},
      {"keys_confirmed with a non-boolean", "[keys_confirmed]\na = true\nb = 1\n", [](Config&) {}},
      {"id read when present", "id = '123456789'\n", [](Config& c) { c.id = "123456789"; }},
      {"other keys ignored", "foo = [1, 2]\nenc_id = 'e'\n", [](Config& c) { c.enc_id = "e"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config expected;
    c.expect(expected);
    Config got;
    ASSERT_EQ(read_record_text(c.text, got), std::nullopt);
    EXPECT_EQ(got, expected);
  }
  Config got;
  // Leniency ends at the syntax: a repeated key makes the whole text invalid, and neither value is
  // picked.
  EXPECT_EQ(read_record_text("enc_id = 'a'\nenc_id = 'b'\n", got), ConfigFileError::BadTomlData);
}

// Pins the exact text of both records, so that a change to field order, quoting or blank lines is
// noticed even if the reader would still accept it.
TEST(RecordToml, WritesTheFileBytes) {
  Config config;
  config.id = "123456789";  // never written
  config.enc_id = "00enc";
  config.password = "01hash";
  config.salt = "s";
  config.key_pair = KeyPair({1, 2}, {255});
  config.key_confirmed = true;
  config.keys_confirmed = {{"rs", true}, {"a b", false}};
  Config2 config2;
  config2.rendezvous_server = "rs.example:21116";
  config2.nat_type = 2;
  config2.serial = -5;
  config2.unlock_pin = "00\"pin\"\t\x01\x7f";
  config2.socks = Socks5Server{"socks5://p:1080", "me", "00sealed"};
  config2.options["allow-websocket"] = "Y";
  struct Case {
    const char* name;
    std::optional<std::string> text;
    const char* expected;
  };
  // Map keys are always quoted and come out sorted, so "a b" precedes "rs" although it was given
  // second. Empty maps still get their header, but an absent socks value writes no table.
  const Case cases[] = {
      {"Config", write_record_toml(config),
       "enc_id = \"00enc\"\npassword = \"01hash\"\nsalt = \"s\"\nkey_pair = [[1, 2], [255]]\n"
       "key_confirmed = true\n\n[keys_confirmed]\n\"a b\" = false\n\"rs\" = true\n"},
      {"empty Config", write_record_toml(Config{}),
       "enc_id = \"\"\npassword = \"\"\nsalt = \"\"\nkey_pair = [[], []]\nkey_confirmed = false\n\n"
       "[keys_confirmed]\n"},
      {"Config2", write_record_toml(config2),
       "rendezvous_server = \"rs.example:21116\"\nnat_type = 2\nserial = -5\n"
       "unlock_pin = \"00\\\"pin\\\"\\t\\u0001\\u007F\"\ntrusted_devices = \"\"\n\n"
       "[socks]\nproxy = \"socks5://p:1080\"\nusername = \"me\"\npassword = \"00sealed\"\n\n"
       "[options]\n\"allow-websocket\" = \"Y\"\n"},
      {"empty Config2", write_record_toml(Config2{}),
       "rendezvous_server = \"\"\nnat_type = 0\nserial = 0\nunlock_pin = \"\"\ntrusted_devices = \"\"\n\n"
       "[options]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.text.has_value());
    EXPECT_EQ(*c.text, c.expected);
  }
}

// Uses each text both as a key and as a value, so escaping is tested on both sides of the equals
// sign.
TEST(RecordToml, AnyTextRoundTrips) {
  // The explicit length of 8 keeps the text behind the NUL, where a plain literal would end. The
  // last text is split in two because the "b" of "bom" would otherwise be read as another hex
  // digit of the escape. Its mark must survive, since only one at the very start of a file is
  // skipped.
  const std::string texts[] = {"",
                               "plain",
                               "with \"quotes\" and 'single'",
                               "dots.in.it",
                               "back\\slash",
                               "tab\tnew\nline\rcr",
                               std::string("nul\0byte", 8),
                               "\x01\x1f\x7f",
                               "non-ASCII: é, ü, ğ, 漢字, 😀",
                               "#not a comment",
                               "[x]",
                               "=",
                               "'''",
                               "\"\"\"",
                               "\xEF\xBB\xBF"
                               "bom"};
  Config2 c2;
  Config c;
  int n = 0;
  for (const auto& key : texts) {
    for (const auto& value : texts) {
      // The running number keeps the 225 keys distinct, so no pair overwrites another.
      c2.options[key + std::to_string(n++)] = value;
    }
    // The bare text is a key as well, which covers the empty key and keys without a trailing
    // digit.
    c2.options[key] = key;
    // The counter grows by 15 per round, so its parity alternates and both boolean values are
    // written.
    c.keys_confirmed[key] = n % 2 == 0;
  }
  c2.rendezvous_server = texts[8];
  c2.unlock_pin = texts[5];
  c2.socks = Socks5Server{texts[2], texts[6], texts[13]};
  c.enc_id = texts[7];
  c.password = texts[8];
  c.salt = texts[12];
  auto text2 = write_record_toml(c2);
  ASSERT_TRUE(text2.has_value());
  Config2 back2;
  ASSERT_EQ(read_record_text(*text2, back2), std::nullopt) << *text2;
  // Comparing whole records also catches a value that ended up under the wrong key or field.
  EXPECT_EQ(back2, c2);
  auto text = write_record_toml(c);
  ASSERT_TRUE(text.has_value());
  Config back;
  ASSERT_EQ(read_record_text(*text, back), std::nullopt) << *text;
  EXPECT_EQ(back, c);
}

}  // namespace
