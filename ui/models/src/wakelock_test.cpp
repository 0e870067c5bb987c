/*
 * Drives one window's WakelockManager against a fake option reader and a wake lock that records
 * its changes. The recorded list is compared exactly, so a repeated on or off fails a test even
 * when the final state is right.
 */
#include "ui/models/wakelock.hpp"

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

struct WakelockTest : ::testing::Test {
  test::TestWindow w;
  WakelockManager& m = wakelockManager(*w.ctx);
  void setSwitch(const char* value) {
    // The answer ignores the requested key, and a later call changes what the next enable reads.
    w.fake->setHandler(
        "main_get_local_option",
        [v = std::string(value)](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(v); });
  }
};

TEST_F(WakelockTest, StaysOnUntilTheLastHolderGoes) {
  setSwitch("");
  m.enable(QStringLiteral("a"));
  m.enable(QStringLiteral("b"));
  m.enable(QStringLiteral("b"));  // counts once
  m.disable(QStringLiteral("a"));
  EXPECT_TRUE(w.wakeLock->enabled);
  m.disable(QStringLiteral("b"));
  EXPECT_FALSE(w.wakeLock->enabled);
  EXPECT_EQ(w.wakeLock->changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(&wakelockManager(*w.ctx), &m);  // one per window
}

TEST_F(WakelockTest, SwitchOffNeverTurnsItOnButKeepsALockAlreadyOn) {
  setSwitch("");
  m.enable(QStringLiteral("a"));
  setSwitch("N");
  // This key is refused, so "a" stays the sole holder and its disable alone turns the lock off.
  m.enable(QStringLiteral("b"));
  EXPECT_EQ(m.holders(), 1u);
  EXPECT_TRUE(w.wakeLock->enabled);
  m.disable(QStringLiteral("a"));
  EXPECT_FALSE(w.wakeLock->enabled);
  m.enable(QStringLiteral("c"));
  EXPECT_FALSE(w.wakeLock->enabled);
  EXPECT_EQ(w.wakeLock->changes, (std::vector<bool>{true, false}));
}

TEST_F(WakelockTest, DisablingAnUnknownKey) {
  setSwitch("");
  m.enable(QStringLiteral("a"));
  m.disable(QStringLiteral("never"));
  EXPECT_TRUE(w.wakeLock->enabled);
  m.disable(QStringLiteral("a"));
  // The set is empty and on_ is false, so no second false is recorded.
  m.disable(QStringLiteral("never"));  // no holders, flag already off
  EXPECT_EQ(w.wakeLock->changes, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace ui
