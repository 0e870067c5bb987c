/*
 * Checks how hardware codec records are read from JSON, written back, stored, and fetched by a
 * child process. The reader and writer tests are pure text conversions, tied together by a round
 * trip through both written forms. The store tests go through process-wide state and a config
 * file, so they install fresh fakes first. The child tests put a shell script in the executable's
 * place and shorten the waits, then judge the outcome by the captured log. Settings must be in
 * place before a check is started.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <fstream>

#include <service/hwcodec.hpp>
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>

namespace {

using namespace libpallorin::service;

// One codec in object form, which several texts below embed in a list.
const char* kOne =
    R"({"name":"h264_vt","format":"H264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"})";

// Joins texts (string literals plus strings upset g++ 12's bounds checks).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

TEST(HwCodecReader, AcceptsWholeTextsOnly) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const std::string one = kOne;
  // The array form is positional: signature, encoders, decoders. Missing tail fields take
  // defaults, so "[1]" passes, while a fourth element is refused. A codec may be positional too,
  // as name, format, priority, device. 2147483648 is 2^31, one more than a signed 32-bit priority
  // holds, and 18446744073709551615 is 2^64 - 1, the largest signature. One bad codec rejects the
  // whole text, even with a good one beside it.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"keys in any order", cat({R"({"ram_decode":[],"signature":7,"ram_encode":[)", one, "]}"}), true},
      {"unknown keys skipped", R"({"x":{"deep":[1,2]},"signature":1})", true},
      {"array form", cat({"[1,[", one, "],[]]"}), true},
      {"short array", "[1]", true},
      {"array of four", "[1,[],[],4]", false},
      {"duplicate key", R"({"signature":1,"signature":2})", false},
      {"mc_name skipped",
       R"({"ram_encode":[{"mc_name":"x","name":"a","format":"VP9","priority":-3,)"
       R"("hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})",
       true},
      {"codec as array", R"({"ram_encode":[["a","AV1",2,"AV_HWDEVICE_TYPE_CUDA"]]})", true},
      {"enum as unit object", R"({"ram_encode":[["a",{"H265":null},2,{"AV_HWDEVICE_TYPE_QSV":null}]]})",
       true},
      {"lower-case format", R"({"ram_encode":[["a","h264",2,"AV_HWDEVICE_TYPE_CUDA"]]})", false},
      {"missing priority",
       cat({R"({"ram_encode":[{"name":"a","format":"H264","hwdevice":"AV_HWDEVICE_TYPE_NONE"}, )", one,
            "]}"}),
       false},
      {"priority beyond 32 bits", R"({"ram_encode":[["a","AV1",2147483648,"AV_HWDEVICE_TYPE_CUDA"]]})",
       false},
      {"largest signature", R"({"signature":18446744073709551615})", true},
      {"signature -1", R"({"signature":-1})", false},
      {"fractional signature", R"({"signature":1.5})", false},
      {"null list", R"({"ram_encode":null})", false},
      {"trailing second value", "{} {}", false},
      {"white space around", " \n{ } \t", true},
      {"not json", "hwcodec", false},
      {"deep nesting", cat({std::string(1000, '['), std::string(1000, ']')}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hwcodec_config_from_json(c.text).has_value(), c.accepted);
  }
  auto largest = hwcodec_config_from_json(R"({"signature":18446744073709551615})");
  // The exact value matters: a number that went through a double would be rounded to 2^64.
  EXPECT_EQ(largest->signature, 18446744073709551615ull);
  auto with_mc = hwcodec_config_from_json(R"({"ram_encode":[{"mc_name":"x","name":"a","format":"VP9",)"
                                          R"("priority":-3,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})");
  ASSERT_EQ(with_mc->ram_encode.size(), 1u);
  // The text did give mc_name "x". The key is tolerated but its value is dropped.
  EXPECT_EQ(with_mc->ram_encode[0].mc_name, std::nullopt);
  EXPECT_EQ(with_mc->ram_encode[0].priority, -3);
  EXPECT_EQ(with_mc->ram_encode[0].format, CodecFormat::VP9);
}

TEST(HwCodecWriters, CompactAndPrettyForms) {
  HwCodecConfig empty;
  EXPECT_EQ(hwcodec_config_to_json(empty), R"({"signature":0,"ram_encode":[],"ram_decode":[]})");
  EXPECT_EQ(hwcodec_config_to_pretty_json(empty),
            "{\n  \"signature\": 0,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}");
  // The text has no signature and no decoder list, so the expected output below shows their
  // defaults, 0 and an empty list.
  HwCodecConfig one = *hwcodec_config_from_json(cat({"{\"ram_encode\":[", kOne, "]}"}));
  // A quote inside the name makes both writers prove that they escape strings.
  one.ram_encode[0].name = "quote\"d";
  EXPECT_EQ(hwcodec_config_to_json(one),
            R"({"signature":0,"ram_encode":[{"name":"quote\"d","format":"H264","priority":1,)"
            R"("hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}],"ram_decode":[]})");
  EXPECT_EQ(hwcodec_config_to_pretty_json(one),
            "{\n  \"signature\": 0,\n  \"ram_encode\": [\n    {\n      \"name\": \"quote\\\"d\",\n"
            "      \"format\": \"H264\",\n      \"priority\": 1,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_VIDEOTOOLBOX\"\n    }\n  ],\n  \"ram_decode\": []\n}");
  // Reading back either form must give an equal record, for the empty one as well as the filled
  // one.
  for (const HwCodecConfig& c : {empty, one}) {
    EXPECT_EQ(hwcodec_config_from_json(hwcodec_config_to_json(c)), c);
    EXPECT_EQ(hwcodec_config_from_json(hwcodec_config_to_pretty_json(c)), c);
  }
}

TEST(HwCodecStore, MalformedTextKeepsTheEmptyRecordAndTheFileHoldsThePrettyForm) {
  test_support::install_fakes();
  test_support::LogCapture log;
  EXPECT_EQ(get_hwcodec_config(), std::nullopt);
  // The broken text does not leave the store as it was: from here on a record exists, it is the
  // empty one, and it counts as received.
  set_hwcodec_config("{broken");
  ASSERT_TRUE(get_hwcodec_config());
  EXPECT_EQ(hwcodec_config_to_json(*get_hwcodec_config()),
            R"({"signature":0,"ram_encode":[],"ram_decode":[]})");
  EXPECT_TRUE(is_hwcodec_config_received());
  EXPECT_EQ(log.count_containing("set hwcodec config"), 1u);

  set_hwcodec_config(cat({"{\"signature\":5,\"ram_decode\":[", kOne, "]}"}));
  // Reads the file from disk rather than through the getter, so this covers what was really saved.
  std::ifstream file(zyk_common::config::config_file_path("_hwcodec"));
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text.rfind("config = ", 0), 0u) << text;
  EXPECT_NE(text.find("AV_HWDEVICE_TYPE_VIDEOTOOLBOX"), std::string::npos);
  EXPECT_EQ(get_hwcodec_config()->signature, 5u);
}

// The check's child: a script standing in for the service's own executable.
class HwCodecCheck : public ::testing::Test {
 protected:
  void SetUp() override { test_support::install_fakes(); }
  // The temporary stream closes the script before the path is returned. That order is needed, as
  // Linux refuses to execute a file that is still open for writing. Each call overwrites the same
  // path, so a test can have one script at a time.
  std::string script(const std::string& body) {
    std::string path = test_support::test_home() + "/child.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  test_support::LogCapture log_;
};

TEST_F(HwCodecCheck, AChildThatExitsIsPolledUntilItDoes) {
  // The waits scaled down 10x: the child exits after 0.25 s, polls every 0.1 s.
  set_hwcodec_check_settings(
      {script("sleep 0.25; exit 3"), 30, std::chrono::milliseconds(100), std::chrono::milliseconds(30)});
  // This call works on the test's own thread and returns after the child has ended, so the log can
  // be read right away. A child that lives 0.25 s is still running at the first polls 0.1 s apart,
  // so its exit status must come from a later one.
  check_hwcodec_config();
  EXPECT_EQ(log_.count_containing("Check hwcodec config, exit with: exit status: 3"), 1u);
}

TEST_F(HwCodecCheck, AChildThatNeverExitsIsKilled) {
  // With exec the sleep takes over the shell's process, so the kill reaches it directly and no
  // sleeping orphan is left behind.
  set_hwcodec_check_settings(
      {script("exec sleep 1000"), 5, std::chrono::milliseconds(20), std::chrono::milliseconds(30)});
  check_hwcodec_config();
  // After the kill the status may or may not be ready in time, and each case has its own log line.
  // The sum accepts either, but exactly one.
  size_t killed = log_.count_containing("Check hwcodec config, exit with: signal: 9") +
                  log_.count_containing("Check hwcodec config, status not ready yet, let's really wait");
  EXPECT_EQ(killed, 1u);
}

TEST_F(HwCodecCheck, StartsOnceAndNothingWhenDisabledOrReceived) {
  set_hwcodec_check_settings(
      {script("exit 0"), 500, std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
  for (const char* value : {"N"}) {
    zyk_common::config::set_option("enable-hwcodec", value);
    // A refused start does not use up the one start per process: the next call with "n" still
    // succeeds.
    EXPECT_FALSE(start_check_hwcodec());
  }
  zyk_common::config::set_option("enable-hwcodec", "n");  // only "N" disables
  EXPECT_TRUE(start_check_hwcodec());
  EXPECT_FALSE(start_check_hwcodec());  // once per process
  // The check runs on a thread of its own: the process must not exit while it
  // is spawning its child (the leak checker's stop-the-world can then hang).
  for (int i = 0; i < 1000 && log_.count_containing("Check hwcodec config, exit with") == 0; ++i) {
    // At most 1000 rounds of 10 ms, so a check that never reports fails the test after about 10 s
    // instead of hanging it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(log_.count_containing("Check hwcodec config, exit with: exit status: 0"), 1u);
}

TEST_F(HwCodecCheck, AReceivedRecordStartsNothing) {
  // An empty object is a valid record, and having received one is enough to make the check
  // needless.
  set_hwcodec_config("{}");
  EXPECT_FALSE(start_check_hwcodec());
}

}  // namespace
