#include "display.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CfgtoolDisplay, QuotedEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(cfgtool::quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\x0a\"");
}

}  // namespace
