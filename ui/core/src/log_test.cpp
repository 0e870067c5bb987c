/*
 * Checks that one configuration call sets the levels of interface and bridge targets alike.
 */
#include "ui/core/log.hpp"

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"

namespace ui {
namespace {

using zyk_common::log::Level;

TEST(LogTest, OneEntrySetsEveryTargetTheBridgeIncluded) {
  // Only "ui::models" has its own level; the other two names must fall back to the base.
  configureLogging(Level::Warn, {{"ui::models", Level::Debug}});
  EXPECT_EQ(zyk_common::log::level_for("bridge"), Level::Warn);
  EXPECT_EQ(zyk_common::log::level_for("ui::core"), Level::Warn);
  EXPECT_EQ(zyk_common::log::level_for("ui::models"), Level::Debug);

  // The tests' capture sees the interface's and the bridge's lines alike.
  test_support::LogCapture capture;
  const zyk_common::log::Target bridgeLog{"bridge"};
  const zyk_common::log::Target uiLog{"ui::core"};
  // Both lines are debug lines on targets just set to Warn, so the counts below also show that the
  // capture is not bound by those levels.
  ZLOG_DEBUG(bridgeLog, "from the bridge");
  ZLOG_DEBUG(uiLog, "from the core");
  EXPECT_EQ(capture.count_containing("from the bridge"), 1u);
  EXPECT_EQ(capture.count_containing("from the core"), 1u);
}

}  // namespace
}  // namespace ui
