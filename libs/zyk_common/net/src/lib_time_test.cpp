/*
 * Tests the deadline arithmetic, the sleeps and the time-limit wrappers, mostly on a manual clock
 * that moves only when a test runs it forward. A test installs that clock, starts tasks on its own
 * io_context, advances time with run_for and then compares outcomes and instants to the
 * nanosecond. The last test uses the default steady clock instead. The clock can be set only
 * before its first use in a process, so each test needs a process of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <test_support/manual_timer_clock.hpp>
#include <zyk_common/lib_time.hpp>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::ManualTimerClock;
using zyk::Error;
using zyk::ErrorKind;
using zyk::Result;
using zyk_common::Awaitable;
using zyk_common::TimerInstant;

// Must come before anything that calls timer_clock(). The returned handle is the same object the
// timers use, so advancing it wakes them.
std::shared_ptr<ManualTimerClock> install_manual_clock() {
  auto clock = std::make_shared<ManualTimerClock>();
  zyk_common::install_timer_clock(clock);
  return clock;
}

// Starts `task` on `ctx` and keeps its outcome. (co_spawn hands a failed
// task's handler a default-made value, which Result has not: hence the
// optional.)
template <typename T>
struct Spawned {
  // Stays empty until the task is done, and also when it ended with an exception.
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;

  Spawned(asio::io_context& ctx, Awaitable<T> task) {
    asio::co_spawn(ctx, zyk_common::detail::as_optional(std::move(task)),
                   [this](std::exception_ptr e, std::optional<T> v) {
                     done = true;
                     error = e;
                     value = std::move(v);
                   });
  }
  // The completion handler holds this pointer, so the object must neither move nor go away before
  // the task has finished.
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
};

// An operation that finishes after `after` with `outcome`; `finished` tells
// whether it ran to its end.
Awaitable<Result<int>> operation(std::chrono::nanoseconds after, Result<int> outcome, bool* finished) {
  // A coroutine does not start until it is awaited, so the time counts from the first await and
  // not from the call. The cases that await late depend on this.
  co_await zyk_common::sleep_until(zyk_common::timer_clock().now() + after);
  *finished = true;
  co_return outcome;
}

struct Outcome {
  Result<int> result;
  std::chrono::nanoseconds at;  // since the wrapper was made
};

TEST(SleepSecs, WaitsForTheNearestNanosecondOfTheFloat) {
  auto clock = install_manual_clock();
  struct Case {
    const char* name;
    float seconds;
    std::chrono::nanoseconds expected;
  };
  // The float nearest to 0.3 is about 0.3000000119, hence 300'000'012 ns. For 1e30 and infinity
  // pause_duration gives the longest duration, which cannot be added to now, so deadline_after
  // falls back to its fixed limit.
  const Case cases[] = {
      {"0.3", 0.3f, 300'000'012ns},
      {"1.5", 1.5f, 1'500'000'000ns},
      {"smallest step", 1e-9f, 1ns},
      {"zero", 0.0f, 0ns},
      {"negative", -2.0f, 0ns},
      {"NaN", std::nanf(""), 0ns},
      {"too large", 1e30f, zyk_common::kUnrepresentableDeadlineLimit},
      {"infinity", std::numeric_limits<float>::infinity(), zyk_common::kUnrepresentableDeadlineLimit},
  };
  asio::io_context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t asked_before = clock->requested_waits().size();
    bool done = false;
    asio::co_spawn(ctx, zyk_common::sleep_secs(c.seconds), [&](std::exception_ptr) { done = true; });
    if (c.expected > 0ns) {
      // Stops one nanosecond short to show that the sleep does not end early; the next step must
      // then end it.
      clock->run_for(ctx, c.expected - 1ns);
      EXPECT_FALSE(done);
      clock->run_for(ctx, 1ns);
    } else {
      // Even a wait of zero needs the context to run, because the task has not started yet.
      clock->run_for(ctx, 0ns);
    }
    EXPECT_TRUE(done);
    auto asked = clock->requested_waits();
    // Exactly one new wait, so the duration was not split or asked for twice.
    ASSERT_EQ(asked.size(), asked_before + 1);
    EXPECT_EQ(asked.back(), c.expected);
  }
}

TEST(WithConnectTimeout, YieldsTheOperationsResultOrDeadlineHasElapsed) {
  auto clock = install_manual_clock();
  struct Case {
    const char* name;
    std::chrono::nanoseconds op_takes;
    Result<int> op_outcome;
    std::chrono::nanoseconds awaited_after;  // between making the wrapper and awaiting it
    Result<int> expected;
    std::chrono::nanoseconds expected_at;
    bool op_finishes;
  };
  const Error broken{ErrorKind::BrokenPipe, "connection reset", 104};
  // The 18 s count from the making of the wrapper. Awaited at 10 s, an operation of 7 s ends at 17
  // s and is in time, while one of 9 s would end at 19 s and is cut off at 18 s.
  const Case cases[] = {
      {"finishes at 17 s", 17s, 42, 0s, 42, 17s, true},
      {"fails at 2 s: its own error", 2s, broken, 0s, broken, 2s, true},
      {"finishes just before 18 s", 18s - 1ns, 7, 0s, 7, 18s - 1ns, true},
      {"unfinished at 18 s", 30s, 1, 0s, zyk_common::deadline_elapsed_error(), 18s, false},
      {"awaited 10 s late: 8 s left, 7 s is enough", 7s, 5, 10s, 5, 17s, true},
      {"awaited 10 s late: 8 s left, 9 s is not", 9s, 5, 10s, zyk_common::deadline_elapsed_error(), 18s,
       false},
  };
  asio::io_context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool finished = false;
    TimerInstant made = clock->now();
    // Made before any time passes, so its deadline is made + 18 s however late the task below
    // awaits it.
    auto wrapper = zyk_common::with_connect_timeout(operation(c.op_takes, c.op_outcome, &finished));
    auto task = [&]() -> Awaitable<Outcome> {
      co_await zyk_common::sleep_until(made + c.awaited_after);
      // Moved because an awaitable can be awaited only once.
      Result<int> r = co_await std::move(wrapper);
      co_return Outcome{std::move(r), clock->now() - made};
    };
    Spawned<Outcome> run(ctx, task());
    // Longer than the slowest operation of 30 s, so one that had been left running would have set
    // finished by now.
    clock->run_for(ctx, 60s);
    ASSERT_TRUE(run.done);
    ASSERT_FALSE(run.error);
    const Result<int>& got = run.value->result;
    ASSERT_EQ(got.ok(), c.expected.ok());
    if (got.ok()) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
    EXPECT_EQ(run.value->at, c.expected_at);
    // A timed-out operation was dropped, not left running.
    EXPECT_EQ(finished, c.op_finishes);
    // No timer may be left behind, neither that of the operation nor that of the deadline.
    EXPECT_EQ(clock->pending(), 0u);
  }
  EXPECT_EQ(zyk_common::deadline_elapsed_error().text, "deadline has elapsed");
  EXPECT_EQ(zyk_common::deadline_elapsed_error().kind, ErrorKind::TimedOut);
}

TEST(Deadline, LimitEndsAtNowPlusLimitOrThirtyYearsWhenUnrepresentable) {
  auto clock = install_manual_clock();
  TimerInstant now = clock->now();
  const int64_t room_ns = std::numeric_limits<int64_t>::max() - now.time_since_epoch().count();
  // The division rounds down, so max_ms still fits after now and one millisecond more does not.
  const uint64_t max_ms = static_cast<uint64_t>(room_ns / 1'000'000);
  struct Case {
    const char* name;
    uint64_t ms;
    std::chrono::nanoseconds expected;
  };
  const Case cases[] = {
      {"zero", 0, 0ns},
      {"connect limit", zyk_common::CONNECT_TIME_LIMIT_MS, 18s},
      {"largest representable", max_ms, std::chrono::milliseconds(max_ms)},
      {"one more", max_ms + 1, zyk_common::kUnrepresentableDeadlineLimit},
      {"u64 max", std::numeric_limits<uint64_t>::max(), zyk_common::kUnrepresentableDeadlineLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zyk_common::deadline_after_ms(c.ms) - now, c.expected);
  }
  // A negative limit counts as zero and ends at once instead of lying in the past.
  EXPECT_EQ(zyk_common::deadline_after(-5s), now);
}

TEST(Runtime, OtherTasksRunWhileOneWaits) {
  auto clock = install_manual_clock();
  asio::io_context ctx;  // one thread: this one
  bool finished = false;
  Spawned<Result<int>> waiting(ctx, zyk_common::with_connect_timeout(operation(100s, 1, &finished)));
  std::vector<std::chrono::nanoseconds> ticks;
  TimerInstant start = clock->now();
  asio::co_spawn(
      ctx,
      [&]() -> Awaitable<void> {
        // More rounds than the 18 that are checked, so the ticking task is still alive when the
        // limit strikes.
        for (int i = 0; i < 20; ++i) {
          co_await zyk_common::sleep_secs(1.0f);
          ticks.push_back(clock->now() - start);
        }
      },
      asio::detached);
  clock->run_for(ctx, 17s);
  EXPECT_FALSE(waiting.done);
  EXPECT_EQ(ticks.size(), 17u);
  clock->run_for(ctx, 1s);
  ASSERT_TRUE(waiting.done);
  EXPECT_EQ(waiting.value->error().text, "deadline has elapsed");
  // The 18th tick and the deadline fall due at the same instant, and one step of the clock must
  // serve both.
  EXPECT_EQ(ticks.size(), 18u);
  EXPECT_EQ(ticks.back(), 18s);
  EXPECT_FALSE(finished);
}

TEST(Runtime, RaceWithoutValueAndExceptionsPassThrough) {
  auto clock = install_manual_clock();
  asio::io_context ctx;
  auto quiet = [&](std::chrono::nanoseconds d) -> Awaitable<void> {
    co_await zyk_common::sleep_until(clock->now() + d);
  };
  // Against a deadline of 2 s, the operation of 1 s wins and gives true; the one of 3 s below
  // loses and gives false.
  Spawned<bool> in_time(ctx, zyk_common::race_deadline(clock->now() + 2s, quiet(1s)));
  Spawned<bool> late(ctx, zyk_common::race_deadline(clock->now() + 2s, quiet(3s)));
  auto throwing = []() -> Awaitable<Result<int>> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself, before there was a task to race.
    co_return 0;
  };
  Spawned<Result<int>> thrown(ctx, zyk_common::with_time_limit_ms(1000, throwing()));
  clock->run_for(ctx, 5s);
  ASSERT_TRUE(in_time.done && late.done && thrown.done);
  EXPECT_TRUE(*in_time.value);
  EXPECT_FALSE(*late.value);
  // The exception must come out as it was thrown, not turned into a Result or a timeout.
  ASSERT_TRUE(thrown.error);
  EXPECT_THROW(std::rethrow_exception(thrown.error), std::runtime_error);
}

// The production clock: a limit already over when the wrapper is awaited.
TEST(SteadyTimerClock, ElapsedDeadlineEndsAPendingOperation) {
  asio::io_context ctx;
  auto never = [&]() -> Awaitable<Result<int>> {
    // Far longer than the test may take, so only a cancelled timer lets it end.
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await t.async_wait(asio::use_awaitable);
    co_return 1;
  };
  Spawned<Result<int>> run(ctx, zyk_common::with_time_limit_ms(0, never()));
  // Returns only when no work is left, so coming back at all shows that the hour-long wait was
  // cancelled.
  ctx.run();
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.value->error().text, "deadline has elapsed");
}

}  // namespace
