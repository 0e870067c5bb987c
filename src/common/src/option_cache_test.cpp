/*
 * Checks that a cached option keeps its first value after the configuration changes.
 */
#include <common/option_cache.hpp>

#include <gtest/gtest.h>

#include <test_support/fakes.hpp>
#include <zyk_common/config.hpp>

namespace {

TEST(OptionCache, KeepsTheValuesOfItsFirstUseAndAnswersEmptyForAnAbsentKey) {
  test_support::install_fakes();
  // Has to come before the first get_cached_option call in the process, because that call fills
  // the cache for good.
  zyk_common::config::set_option("privacy-mode-impl-key", "first");
  EXPECT_EQ(libpallorin::common::get_cached_option("privacy-mode-impl-key"), "first");
  zyk_common::config::set_option("privacy-mode-impl-key", "second");
  EXPECT_EQ(libpallorin::common::get_cached_option("privacy-mode-impl-key"), "first");
  EXPECT_EQ(libpallorin::common::get_cached_option("no-such-option"), "");
}

}  // namespace
