/*
 * Checks both halves of the Result contract: the matching side can be read, and reading the other
 * side aborts with the reason given to ZYK_CHECK.
 */
#include <result/result.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zyk {
namespace {

// Misuse aborts in every build type, RelWithDebInfo included (no assert).
TEST(ResultDeathTest, ReadingTheWrongSideAborts) {
  Result<std::string> error = make_error(ErrorKind::InvalidData, "bad");
  Result<std::string> value = std::string("good");
  Result<void> done;
  // The abort happens in a child process; the pattern is a regular expression matched against its
  // stderr, hence the escaped parentheses.
  EXPECT_DEATH((void)error.value(), "value\\(\\) of an error result");
  EXPECT_DEATH((void)*error, "value\\(\\) of an error result");
  // std::move selects the rvalue overload, which carries its own check.
  EXPECT_DEATH((void)std::move(error).value(), "value\\(\\) of an error result");
  EXPECT_DEATH((void)value.error(), "error\\(\\) of a result that holds a value");
  EXPECT_DEATH((void)done.error(), "error\\(\\) of a result that holds no error");
}

TEST(Result, HoldsAValueOrAnError) {
  Result<int> value = 7;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);
  Result<int> error = os_error(2, "open");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().kind, ErrorKind::Os);
  EXPECT_EQ(error.error().os_errno, 2);
  EXPECT_EQ(error.value_or(3), 3);
}

}  // namespace
}  // namespace zyk
