#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <test_support/log_capture.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/log_time.hpp>

namespace {

using zyk_common::log::Level;

const zyk_common::log::Target kConfig{"zyk_common::config"};
const zyk_common::log::Target kPassword{"zyk_common::config::permanent_password"};
const zyk_common::log::Target kRoot{"zyk_common"};
const zyk_common::log::Target kOther{"zyk_commonx"};

TEST(Log, WithoutSinkNothingIsFormatted) {
  int formatted = 0;
  EXPECT_FALSE(kConfig.enabled(Level::Error));
  ZLOG_ERROR(kConfig, "{}", (++formatted, 1));
  EXPECT_EQ(formatted, 0);
}

TEST(Log, RecordsTargetLevelFileLineAndMessage) {
  test_support::LogCapture capture;
  ZLOG_WARN(kConfig, "Failed to store {} config: {}", "2", "Bad TOML data");
  int line = __LINE__ - 1;
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Level::Warn);
  EXPECT_EQ(lines[0].target, "zyk_common::config");
  EXPECT_EQ(lines[0].file, "libs/zyk_common/base/src/log_test.cpp");
  EXPECT_EQ(lines[0].line, line);
  EXPECT_EQ(lines[0].message, "Failed to store 2 config: Bad TOML data");
}

TEST(Log, LongestPrefixWinsElseBase) {
  test_support::LogCapture capture;
  zyk_common::log::set_levels(Level::Info,
                              {{"zyk_common", Level::Error}, {"zyk_common::config", Level::Trace}});
  int formatted = 0;
  ZLOG_TRACE(kPassword, "a{}", (++formatted, 1));  // under zyk_common::config: trace
  ZLOG_WARN(kRoot, "b{}", (++formatted, 2));       // zyk_common: error only
  ZLOG_DEBUG(kOther, "c{}", (++formatted, 3));     // no prefix match ("zyk_commonx"): base info
  ZLOG_INFO(kOther, "d{}", (++formatted, 4));
  EXPECT_EQ(formatted, 2);
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"a1", "d4"}));
}

struct FixedTime final : zyk_common::log::TimeSource {
  explicit FixedTime(int64_t at) : ns(at) {}
  int64_t wall_time_ns() override { return ns; }
  const int64_t ns;
};

int64_t system_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Log, RecordsCarryTheRegisteredTimeElseTheSystemClock) {
  test_support::LogCapture capture;
  int64_t before = system_now_ns();
  ZLOG_INFO(kConfig, "system");
  int64_t after = system_now_ns();
  zyk_common::log::set_time_source(std::make_shared<FixedTime>(-1'000));
  ZLOG_INFO(kConfig, "fixed");
  zyk_common::log::set_time_source(nullptr);
  int64_t before_again = system_now_ns();
  ZLOG_INFO(kConfig, "system again");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_GE(lines[0].time_ns, before);
  EXPECT_LE(lines[0].time_ns, after);
  EXPECT_EQ(lines[1].time_ns, -1'000);
  EXPECT_GE(lines[2].time_ns, before_again);
}

// A source replaced while other threads log stays usable: every record
// carries the time of one of the sources ever registered.
TEST(Log, SourcesReplacedWhileThreadsLogStayAlive) {
  test_support::LogCapture capture;
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&] {
      ZLOG_TRACE(kConfig, "first");
      ++running;
      while (!stop.load()) ZLOG_TRACE(kConfig, "tick");
    });
  }
  while (running.load() < 4) std::this_thread::yield();
  for (int64_t i = 1; i <= 200; ++i) zyk_common::log::set_time_source(std::make_shared<FixedTime>(i));
  stop = true;
  for (auto& t : loggers) t.join();
  zyk_common::log::set_time_source(nullptr);
  int64_t floor = system_now_ns() - int64_t{3600} * 1'000'000'000;
  for (const auto& line : capture.lines()) {
    ASSERT_TRUE((line.time_ns >= 1 && line.time_ns <= 200) || line.time_ns >= floor) << line.time_ns;
  }
}

}  // namespace
