/*
 * Checks the virtual clock and the debouncer without any real waiting. Each test starts timers,
 * moves time with advance() and looks at what ran and when; callbacks run inside advance(), so the
 * results are complete as soon as it returns.
 */
#include "ui/core/clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

TEST(VirtualClockTest, AdvanceRunsDueTimersInTimeOrderIncludingThoseAddedOnTheWay) {
  VirtualClock clock;
  std::vector<std::string> ran;
  clock.singleShot(30, [&] { ran.push_back("30@" + std::to_string(clock.monotonicMs())); });
  clock.singleShot(10, [&] {
    ran.push_back("10@" + std::to_string(clock.monotonicMs()));
    // Due inside the span: runs in this advance, before the 30.
    clock.singleShot(5, [&] { ran.push_back("15@" + std::to_string(clock.monotonicMs())); });
    // Due after the span: waits.
    clock.singleShot(100, [&] { ran.push_back("late"); });
  });
  clock.singleShot(10, [&] { ran.push_back("10b"); });  // equal time: start order

  clock.advance(40);
  EXPECT_EQ(ran, (std::vector<std::string>{"10@10", "10b", "15@15", "30@30"}));
  EXPECT_EQ(clock.monotonicMs(), 40);
  // Only "late" is left: it was started at 10 and is due at 110, beyond the 40 reached so far.
  EXPECT_EQ(clock.pending(), 1u);
  const int64_t wall = clock.wallMs();
  clock.advance(100);
  EXPECT_EQ(ran.back(), "late");
  EXPECT_EQ(clock.wallMs(), wall + 100);
}

TEST(VirtualClockTest, PeriodicRunsPerPeriodAndStopsWhenItCancelsItself) {
  VirtualClock clock;
  std::vector<int64_t> at;
  TimerId id = 0;
  // The callback reads `id` by reference; it is set by the time advance() first runs it.
  id = clock.periodic(100, [&] {
    at.push_back(clock.monotonicMs());
    if (at.size() == 3) clock.cancel(id);
  });
  // Room for ten runs. The third cancels the timer while its next run, at 400, is already queued.
  clock.advance(1000);
  EXPECT_EQ(at, (std::vector<int64_t>{100, 200, 300}));
  EXPECT_FALSE(clock.isActive(id));
  clock.cancel(id);  // cancelling a finished timer does nothing
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(VirtualClockTest, CancelledTimerNeverRuns) {
  VirtualClock clock;
  bool ran = false;
  TimerId a = clock.singleShot(10, [&] { ran = true; });
  // Both timers fall inside the same advance, so the one at 5 must take the one at 10 out of the
  // queue mid-span.
  clock.singleShot(5, [&] { clock.cancel(a); });
  clock.advance(20);
  EXPECT_FALSE(ran);
}

TEST(DebouncerTest, FiresOnceOneSecondAfterTheLastOfTwoMoves) {
  VirtualClock clock;
  Debouncer debouncer(clock, 1000);
  std::vector<std::pair<int64_t, std::string>> fired;
  debouncer.call([&] { fired.emplace_back(clock.monotonicMs(), "first"); });
  clock.advance(600);
  debouncer.call([&] { fired.emplace_back(clock.monotonicMs(), "second"); });
  // The second call came at 600 and moved the due time from 1000 to 1600; this stops at 1599, one
  // short.
  clock.advance(999);
  EXPECT_TRUE(fired.empty());
  EXPECT_TRUE(debouncer.isPending());
  clock.advance(1);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], std::make_pair(int64_t{1600}, std::string("second")));
  clock.advance(5000);
  EXPECT_EQ(fired.size(), 1u);
}

TEST(DebouncerTest, DestroyedDebouncerCancelsItsPendingCall) {
  VirtualClock clock;
  bool ran = false;
  {
    Debouncer debouncer(clock, 1000);
    debouncer.call([&] { ran = true; });
  }
  clock.advance(2000);
  EXPECT_FALSE(ran);
  // The timer itself must be gone, not merely silent, because its callback holds a pointer to the
  // debouncer.
  EXPECT_EQ(clock.pending(), 0u);
}

}  // namespace
}  // namespace ui
