/*
 * Tests the trusted device list from its JSON text up to concurrent use. The JSON tests call the
 * parser and writer directly. The others go through the public functions and compare three views:
 * the returned list, the record in Config2 and the file on disk, which stored_list decrypts. Time
 * comes from a clock that stands still, so expiry can be checked to the millisecond, and a
 * ReplacementProbe shows whether a call rewrote the file.
 */
#include <zyk_common/config/trusted_devices.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "config_test_helpers.hpp"
#include <platform/services.hpp>
#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/password_security.hpp>

namespace {

using namespace zyk_common::config;
namespace ps = zyk_common::password_security;
using Devices = std::vector<TrustedDevice>;

// The fake wall clock stands still at this moment.
constexpr int64_t kNowMs = 1'765'000'000'000;

// The step is set to zero so that reading the clock does not move it; otherwise the devices placed
// exactly on the expiry boundary would depend on the number of reads.
test_support::Fakes still_clock() {
  auto fakes = test_support::install_fakes();
  fakes.clock->set_wall_step_per_read(std::chrono::nanoseconds(0));
  // Milliseconds to nanoseconds: about 1.765e18, which still fits into int64_t.
  fakes.clock->set_wall_ns(kNowMs * 1'000'000);
  return fakes;
}

TrustedDevice device(std::vector<uint8_t> hwid, int64_t time, std::string id = "123456789") {
  return TrustedDevice{std::move(hwid), time, std::move(id), "desk", "Windows"};
}

// When encryption fails, the test is marked as failed and goes on with an empty text.
std::string sealed(const std::string& json) {
  auto text = ps::encrypt_str_or_original(json, kMaxTrustedDevicesJsonBytes);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

// Puts a list text into Config2 as a synchronised record would bring it.
void store_raw(const std::string& json) {
  // Starts from the current record so that its other settings stay as they are.
  Config2 c = get_config2();
  c.trusted_devices = sealed(json);
  set_config2(c);
}

// The list the second configuration file holds now.
std::optional<Devices> stored_list() {
  // Goes past both the cache and the Config2 in memory, so it shows what a restart would find.
  Config2 file;
  EXPECT_EQ(read_record_text(zyk_test::read_file(config_file_path("2")), file), std::nullopt);
  auto opened = ps::decrypt_str_or_original(file.trusted_devices);
  if (!opened.decrypted) return std::nullopt;
  return parse_trusted_devices_json(opened.text);
}

// nested(2) gives [[0]]; the number of brackets is the depth added.
std::string nested(int depth) {
  std::string value = "0";
  for (int i = 0; i < depth; ++i) value = "[" + value + "]";
  return value;
}

TEST(TrustedDevicesJson, Reading) {
  const std::string full = R"({"hwid":[1,2],"time":5,"id":"a","name":"b","platform":"c"})";
  const TrustedDevice expected{{1, 2}, 5, "a", "b", "c"};
  struct Case {
    const char* name;
    std::string text;
    std::optional<Devices> list;
  };
  // The two depth cases count the outer list and the device object as well: 2 + 62 = 64 is
  // accepted, 2 + 63 = 65 is not. Malformed rows expect no list at all rather than the devices
  // before the error.
  const Case cases[] = {
      {"empty list", "[]", Devices{}},
      {"white space around", " \n[ ]\t", Devices{}},
      {"one object", "[" + full + "]", Devices{expected}},
      {"keys in another order, others skipped",
       R"([{"x":{"y":[1,{"z":2}]},"platform":"c","name":"b","id":"a","time":5,"hwid":[1,2],"w":null}])",
       Devices{expected}},
      {"hwid as a string", R"([{"hwid":"abc","time":5,"id":"a","name":"b","platform":"c"}])",
       Devices{{{97, 98, 99}, 5, "a", "b", "c"}}},
      {"five-element array", R"([[[1,2],5,"a","b","c"]])", Devices{expected}},
      {"both forms, in order", "[" + full + R"(,["",-7,"","",""]])", Devices{expected, {{}, -7, "", "", ""}}},
      {"largest time", R"([[[],9223372036854775807,"","",""]])", Devices{{{}, INT64_MAX, "", "", ""}}},
      {"escapes", R"([[[],0,"\u00e9\n","\"","\\"]])", Devices{{{}, 0, "\xc3\xa9\n", "\"", "\\"}}},
      {"unknown values nested 64 deep",
       R"([{"hwid":[],"time":0,"id":"","name":"","platform":"","x":)" + nested(62) + "}]", Devices{{}}},
      {"nested 65 deep", R"([{"hwid":[],"time":0,"id":"","name":"","platform":"","x":)" + nested(63) + "}]",
       std::nullopt},
      {"missing key", R"([{"hwid":[],"time":0,"id":"","name":""}])", std::nullopt},
      {"duplicate key", R"([{"hwid":[],"time":0,"id":"","name":"","platform":"","id":""}])", std::nullopt},
      {"trailing text", "[] x", std::nullopt},
      {"two arrays", "[][]", std::nullopt},
      {"an object", "{}", std::nullopt},
      {"empty text", "", std::nullopt},
      {"element of another kind", "[1]", std::nullopt},
      {"hwid byte 256", R"([[[256],0,"","",""]])", std::nullopt},
      {"hwid byte -1", R"([[[-1],0,"","",""]])", std::nullopt},
      {"hwid byte 1.0", R"([[[1.0],0,"","",""]])", std::nullopt},
      {"hwid a number", R"([[7,0,"","",""]])", std::nullopt},
      {"time beyond 64 bits", R"([[[],9223372036854775808,"","",""]])", std::nullopt},
      {"time as a float", R"([[[],1e3,"","",""]])", std::nullopt},
      {"time as a string", R"([[[],"5","","",""]])", std::nullopt},
      {"id as a number", R"([[[],0,5,"",""]])", std::nullopt},
      {"trailing comma", R"([[[],0,"","",]])", std::nullopt},
      {"four-element array", R"([[[],0,"",""]])", std::nullopt},
      {"six-element array", R"([[[],0,"","","",""]])", std::nullopt},
      {"lone surrogate", R"([[[],0,"\ud800","",""]])", std::nullopt},
      {"comment", "[]//", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_trusted_devices_json(c.text), c.list);
  }
}

TEST(TrustedDevicesJson, WritingIsCompactAndReadsBack) {
  // Covers a negative and the largest time, control characters with and without a short escape,
  // and characters that stay as they are.
  const Devices list{{{97, 98, 99}, -1, "1\x01\x1f", "a\"b\\c\b\f\n\r\t", "\x7f\xc3\xa9"},
                     {{}, INT64_MAX, "", "", ""}};
  const std::string json = trusted_devices_to_json(list);
  // The middle piece is an ordinary literal because raw literals do not process \x escapes. DEL
  // and the two-byte character are expected unescaped.
  EXPECT_EQ(json,
            R"([{"hwid":[97,98,99],"time":-1,"id":"1\u0001\u001f","name":"a\"b\\c\b\f\n\r\t","platform":")"
            "\x7f\xc3\xa9"
            R"("},{"hwid":[],"time":9223372036854775807,"id":"","name":"","platform":""}])");
  EXPECT_EQ(parse_trusted_devices_json(json), list);
  EXPECT_EQ(trusted_devices_to_json({}), "[]");
  // Invalid UTF-8 is written as U+FFFD rather than refused.
  const std::string lossy = trusted_devices_to_json({{{}, 0, "a\xff", "", ""}});
  EXPECT_EQ(parse_trusted_devices_json(lossy), (Devices{{{}, 0, "a\xef\xbf\xbd", "", ""}}));
}

TEST(TrustedDevices, ExpiryAtTheNinetyDayBoundary) {
  still_clock();
  // One device on each side of the boundary, and one at each end of int64_t, where adding the
  // period to the time or subtracting the time from now would overflow.
  const TrustedDevice kept = device({1}, kNowMs - kTrustedDevicePeriodMs);
  const TrustedDevice future = device({2}, INT64_MAX);
  const TrustedDevice expired = device({3}, kNowMs - kTrustedDevicePeriodMs - 1);
  const TrustedDevice oldest = device({4}, INT64_MIN);
  EXPECT_FALSE(trusted_device_expired(kept, kNowMs));
  EXPECT_FALSE(trusted_device_expired(future, kNowMs));
  EXPECT_TRUE(trusted_device_expired(expired, kNowMs));
  EXPECT_TRUE(trusted_device_expired(oldest, kNowMs));
  // At now = 0 the limit is minus one period, and a time equal to it is still kept.
  EXPECT_FALSE(trusted_device_expired(device({5}, -kTrustedDevicePeriodMs), 0));

  store_raw(trusted_devices_to_json({kept, expired, future, oldest}));
  // Created after store_raw, so that the replacement it reports below comes from the read.
  zyk_test::ReplacementProbe probe(config_file_path("2"));
  EXPECT_EQ(get_trusted_devices(), (Devices{kept, future}));
  // Each call of replaced() covers the time since the one before, which is why the second read
  // below can expect false.
  EXPECT_TRUE(probe.replaced());  // the expired ones are gone from the file
  EXPECT_EQ(stored_list(), (Devices{kept, future}));
  EXPECT_EQ(get_trusted_devices(), (Devices{kept, future}));
  EXPECT_FALSE(probe.replaced());  // served from the cache

  // The store drops expired devices itself, without waiting for a read.
  set_trusted_devices({expired, kept});
  EXPECT_EQ(stored_list(), Devices{kept});
}

TEST(TrustedDevices, SizeLimitOfTheJsonText) {
  still_clock();
  test_support::LogCapture capture;
  // Measures the JSON with an empty name and fills the rest with the letter n, which needs no
  // escape and so adds exactly one byte each.
  auto list_of_json_size = [](size_t size) {
    TrustedDevice d = device({}, kNowMs, "");
    d.name.clear();
    size_t base = trusted_devices_to_json({d}).size();
    d.name.assign(size - base, 'n');
    return Devices{d};
  };
  // The limit itself is allowed: 1048576 bytes are stored, and the list below with 1048577 is
  // refused.
  const Devices largest = list_of_json_size(kMaxTrustedDevicesJsonBytes);
  ASSERT_EQ(trusted_devices_to_json(largest).size(), 1'048'576u);
  set_trusted_devices(largest);
  EXPECT_EQ(stored_list(), largest);
  EXPECT_EQ(capture.count_containing("Trusted devices too large"), 0u);

  zyk_test::ReplacementProbe probe(config_file_path("2"));
  // A refused store has to leave the file, the record in memory and the cached list as they were.
  const std::string before = get_config2().trusted_devices;
  set_trusted_devices(list_of_json_size(kMaxTrustedDevicesJsonBytes + 1));
  EXPECT_EQ(capture.count_containing("Trusted devices too large: 1048577"), 1u);
  EXPECT_FALSE(probe.replaced());
  EXPECT_EQ(get_config2().trusted_devices, before);
  EXPECT_EQ(get_trusted_devices(), largest);
}

TEST(TrustedDevices, StoringClearingAndRemoving) {
  still_clock();
  zyk_test::ReplacementProbe probe(config_file_path("2"));

  // Nothing stored: every read looks at Config2 again and finds nothing.
  EXPECT_TRUE(get_trusted_devices().empty());
  EXPECT_EQ(get_trusted_devices_json(), "[]");
  EXPECT_FALSE(probe.replaced());

  set_trusted_devices({});
  EXPECT_TRUE(probe.replaced());
  // An empty list is stored as an encrypted "[]", not as an empty text.
  const std::string empty_text = get_config2().trusted_devices;
  EXPECT_TRUE(ps::looks_sealed(empty_text));
  EXPECT_EQ(ps::decrypt_str_or_original(empty_text).text, "[]");
  EXPECT_EQ(get_trusted_devices_json(), "[]");

  const TrustedDevice a = device({1, 2}, kNowMs), b = device({3}, kNowMs, "987654321");
  set_trusted_devices({a, b, a});
  EXPECT_EQ(get_trusted_devices(), (Devices{a, b, a}));  // duplicates are not merged

  struct Step {
    const char* name;
    std::vector<std::vector<uint8_t>> hwids;
    Devices left;
  };
  // Each step starts from the list the step before left. A hwid that no device has, such as {9},
  // is ignored while the others still take effect.
  const Step steps[] = {
      {"a prefix of a hwid matches nothing", {{1}}, {a, b, a}},
      {"nothing given", {}, {a, b, a}},
      {"every equal hwid goes", {{1, 2}, {9}}, {b}},
      {"the last one", {{3}}, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const std::string before = get_config2().trusted_devices;
    remove_trusted_devices(s.hwids);
    EXPECT_TRUE(probe.replaced());  // written even when nothing matched
    // Encrypting the same list again gives a different text, so the change shows a new store even
    // where the devices stayed the same.
    EXPECT_NE(get_config2().trusted_devices, before);
    EXPECT_EQ(get_trusted_devices(), s.left);
    EXPECT_EQ(stored_list(), s.left);
  }
}

TEST(TrustedDevices, UnreadableStoredTexts) {
  still_clock();
  test_support::LogCapture capture;
  struct Case {
    const char* name;
    std::string stored;
    bool cached;  // whether a later good list in Config2 stays unseen
  };
  // The first two texts do not decrypt, so nothing is cached and the next read looks again. The
  // last two decrypt but do not parse, and the empty result is cached.
  const Case cases[] = {
      {"clear text", "[]", false},
      {"sealed elsewhere", zyk_test::protect_with("another machine", "[]"), false},
      {"duplicate key", sealed(R"([{"hwid":[],"time":0,"id":"","name":"","platform":"","id":""}])"), true},
      {"not a list", sealed("{}"), true},
  };
  const TrustedDevice good = device({7}, kNowMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config2 record = get_config2();
    record.trusted_devices = c.stored;
    // The changed text also resets the cache, so a result cached for the row before does not reach
    // this one.
    set_config2(record);
    zyk_test::ReplacementProbe probe(config_file_path("2"));
    EXPECT_TRUE(get_trusted_devices().empty());
    EXPECT_FALSE(probe.replaced());
    // An unreadable text is left in place, not overwritten with an empty list.
    EXPECT_EQ(get_config2().trusted_devices, c.stored);
    // Config2 changed behind the store's back (not through set_config2).
    {
      // Writing through the lock leaves the cache alone. The good list is therefore seen only if
      // the read above cached nothing.
      Config2WriteLock write;
      write.config().trusted_devices = sealed(trusted_devices_to_json({good}));
    }
    EXPECT_EQ(get_trusted_devices().empty(), c.cached);
  }
  for (const auto& line : capture.lines()) {
    EXPECT_GT(line.level, zyk_common::log::Level::Info) << line.message;
  }
}

TEST(TrustedDevices, SynchronisedRecordReplacesTheCachedList) {
  still_clock();
  const TrustedDevice a = device({1}, kNowMs), b = device({2}, kNowMs);
  set_trusted_devices({a});
  EXPECT_EQ(get_trusted_devices(), Devices{a});
  // Comes in through set_config2, not set_trusted_devices. If that left the cache alone, the next
  // read would still give a.
  store_raw(trusted_devices_to_json({b}));
  EXPECT_EQ(get_trusted_devices(), Devices{b});
  // A record equal in its list keeps the cache.
  Config2 other = get_config2();
  other.nat_type = 2;
  EXPECT_TRUE(set_config2(other));
  EXPECT_EQ(get_trusted_devices(), Devices{b});
}

// A wall clock that stands still and runs a one-time action at the next
// read: get_trusted_devices reads it between reading Config2 and filling
// the cache, which is where a concurrent store can slip in.
class InterruptingClock final : public platform::Clock {
 public:
  std::function<void()> at_next_read;
  int64_t wall_time_ns() override {
    // The action is taken out before it runs, because set_trusted_devices reads this clock again
    // and would otherwise start it over without end.
    if (auto action = std::exchange(at_next_read, nullptr)) action();
    return kNowMs * 1'000'000;
  }
  int64_t monotonic_ns() override { return 0; }
  void sleep(std::chrono::nanoseconds) override {}
};

// The reader notes the generation and reads the old list, then its clock read stores `newer`,
// which raises the generation. The reader must then leave the cache and the file alone. The first
// row takes the path that fills the cache directly, the second the one that stores the list
// without its expired devices.
TEST(TrustedDevices, AReaderNeverReplacesAListStoredAfterItsRead) {
  test_support::install_fakes();
  auto clock = std::make_shared<InterruptingClock>();
  platform::install_services({nullptr, nullptr, nullptr, clock});
  const TrustedDevice old_a = device({1}, kNowMs), expired = device({2}, 0), newer = device({3}, kNowMs);
  struct Case {
    const char* name;
    Devices stored;  // what the reader reads
  };
  const Case cases[] = {
      {"reader that fills the cache", {old_a}},
      {"reader that drops expired devices", {old_a, expired}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the list cached by the row before, so that the read below has to go to Config2 and
    // reach the clock.
    store_raw(trusted_devices_to_json(c.stored));
    clock->at_next_read = [&] { set_trusted_devices({newer}); };
    (void)get_trusted_devices();
    // The interrupted call may return the old list; this later one must not.
    EXPECT_EQ(get_trusted_devices(), Devices{newer});
    EXPECT_EQ(stored_list(), Devices{newer});
  }
}

// Readers that fill the cache race stores and synchronised records; in the
// end the cache must serve what Config2 holds, never an older list.
TEST(TrustedDevices, ConcurrentReadersNeverServeAnOlderList) {
  still_clock();
  std::vector<std::thread> pool;
  // Two threads for each role: storing, bringing in a synchronised record, and reading.
  for (int t = 0; t < 6; ++t) {
    pool.emplace_back([t] {
      for (int i = 0; i < 40; ++i) {
        // Thread and round number make each stored list different, so an older list cannot pass
        // for the latest one.
        auto hwid = std::vector<uint8_t>{static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
        switch (t % 3) {
          case 0:
            set_trusted_devices({device(hwid, kNowMs)});
            break;
          case 1:
            store_raw(trusted_devices_to_json({device(hwid, kNowMs)}));
            break;
          default:
            (void)get_trusted_devices();
            break;
        }
      }
    });
  }
  // The comparison below needs all stores to have ended.
  for (auto& t : pool) t.join();
  // Which store came last is open, so the cache is compared with what Config2 holds rather than
  // with a fixed list.
  auto opened = ps::decrypt_str_or_original(get_config2().trusted_devices);
  ASSERT_TRUE(opened.decrypted);
  EXPECT_EQ(parse_trusted_devices_json(opened.text), get_trusted_devices());
}

}  // namespace
