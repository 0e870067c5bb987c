/*
 * Checks the log throttle on the manual clock, first step by step from one thread, then with two
 * threads calling at once. Time moves only when a test advances it, so interval limits can be hit
 * exactly.
 */
#include <common/log_throttle.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <test_support/fakes.hpp>

namespace {

using libpallorin::common::log_throttle;
using libpallorin::common::LogThrottle;
using libpallorin::common::throttle_suffix;
using namespace std::chrono_literals;

TEST(LogThrottle, HoldsBackWithinTheIntervalAndCountsWhatItHeldBack) {
  auto fakes = test_support::install_fakes();
  LogThrottle throttle(600s);
  struct Step {
    std::chrono::seconds at;
    bool emit;
    uint64_t count;
    const char* suffix;
  };
  // The calls at 1, 2 and 700 seconds make up the count of 3. The last step comes 600 seconds
  // after the line emitted at 1400, just on the limit.
  const Step steps[] = {
      {0s, true, 1, ""},
      {1s, false, 0, ""},
      {2s, false, 0, ""},
      {700s, true, 3, " (x3)"},
      // More than the interval after an emitted line: the line stands alone.
      {1400s, true, 1, ""},
      // Exactly the interval counts as passed.
      {2000s, true, 1, ""},
  };
  std::chrono::seconds now = 0s;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at.count());
    // Steps give absolute times, while the clock takes the difference to the step before.
    fakes.clock->advance(s.at - now);
    now = s.at;
    auto d = log_throttle(throttle);
    EXPECT_EQ(d.emit, s.emit);
    if (s.emit) {
      EXPECT_EQ(d.count, s.count);
      EXPECT_EQ(throttle_suffix(d.count), s.suffix);
    }
  }
}

TEST(LogThrottle, CountsEveryCallOfTwoThreadsExactlyOnce) {
  auto fakes = test_support::install_fakes();
  LogThrottle throttle(600s);
  // Uses up the line that a new throttle lets through at once, so the threads' calls are all held
  // back.
  ASSERT_TRUE(log_throttle(throttle).emit);
  constexpr int kPerThread = 5000;
  std::atomic<int> emitted{0};
  auto work = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      if (log_throttle(throttle).emit) emitted.fetch_add(1);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(emitted.load(), 0);
  fakes.clock->advance(600s);
  auto d = log_throttle(throttle);
  ASSERT_TRUE(d.emit);
  // 10000 held-back calls and the one just made give 10001; a lost or doubled count would show
  // here.
  EXPECT_EQ(d.count, 2u * kPerThread + 1);
}

}  // namespace
