#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>
#include <zyk_common/log.hpp>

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

}  // namespace
