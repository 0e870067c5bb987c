/*
 * Holds the one clock that the process's timers use, and builds deadlines, sleeps and the race
 * against a deadline on it. The clock can be replaced until timer_clock() is first called; that
 * call settles the choice, with the steady clock as default. Deadlines too far away to represent
 * are clamped instead of overflowing. The sleeps and the race go through the same clock, so an
 * installed one controls them all.
 */
#include <zyk_common/lib_time.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zyk_common {

namespace asio = boost::asio;

TimerInstant SteadyTimerClock::now() { return std::chrono::steady_clock::now(); }

Awaitable<void> SteadyTimerClock::wait_until(TimerInstant at) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace {

std::mutex g_clock_mutex;
// Once this is true the slot is not written again, which is what lets timer_clock() read it
// without the lock.
std::atomic<bool> g_clock_frozen{false};

std::shared_ptr<TimerClock>& clock_slot() {
  static std::shared_ptr<TimerClock> clock;
  return clock;
}

// now + d, or nothing when the sum leaves the instant's range.
std::optional<TimerInstant> checked_add(TimerInstant now, TimerDuration d) {
  // Compares by subtraction because the sum itself could overflow. This needs a now that is not
  // before the clock's epoch.
  if (d.count() > std::numeric_limits<TimerDuration::rep>::max() - now.time_since_epoch().count()) {
    return std::nullopt;
  }
  return now + d;
}

}  // namespace

TimerClock& timer_clock() {
  // The acquire pairs with the release below: a thread that sees true also sees the filled slot.
  if (!g_clock_frozen.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_clock_mutex);
    // Checked under the lock, since a clock may be installed already or another thread may have
    // got here first.
    if (!clock_slot()) clock_slot() = std::make_shared<SteadyTimerClock>();
    g_clock_frozen.store(true, std::memory_order_release);
  }
  return *clock_slot();
}

void install_timer_clock(std::shared_ptr<TimerClock> clock) {
  std::lock_guard lock(g_clock_mutex);
  if (g_clock_frozen.load(std::memory_order_relaxed)) {
    std::fputs("zyk_common::install_timer_clock called after first use\n", stderr);
    std::abort();
  }
  clock_slot() = std::move(clock);
}

TimerInstant deadline_after(TimerDuration limit) {
  TimerInstant now = timer_clock().now();
  if (limit < TimerDuration::zero()) limit = TimerDuration::zero();
  if (auto at = checked_add(now, limit)) return *at;
  if (auto at = checked_add(now, kUnrepresentableDeadlineLimit)) return *at;
  return TimerInstant::max();
}

TimerInstant deadline_after_ms(uint64_t ms) {
  constexpr uint64_t kMaxMs =
      static_cast<uint64_t>(std::numeric_limits<TimerDuration::rep>::max()) / 1'000'000;
  // Above 9'223'372'036'854 ms, with a 64-bit count, the conversion to nanoseconds would overflow.
  if (ms > kMaxMs) return deadline_after(TimerDuration::max());
  return deadline_after(std::chrono::milliseconds(static_cast<int64_t>(ms)));
}

zyk::Error deadline_elapsed_error() {
  return zyk::make_error(zyk::ErrorKind::TimedOut, std::string(kDeadlineElapsed));
}

TimerDuration pause_duration(float seconds) {
  // Without the NaN test, NaN would reach the negated comparison below and become the longest
  // wait.
  if (std::isnan(seconds) || seconds <= 0.0f) return TimerDuration::zero();
  // A float has 24 significant bits and 10^9 needs 30: the product is exact
  // in long double's 64, so rounding it gives the nearest nanosecond.
  long double ns = std::roundl(static_cast<long double>(seconds) * 1'000'000'000.0L);
  if (!(ns < static_cast<long double>(std::numeric_limits<TimerDuration::rep>::max()))) {
    return TimerDuration::max();
  }
  return TimerDuration(static_cast<TimerDuration::rep>(ns));
}

Awaitable<void> sleep_until(TimerInstant at) { co_await timer_clock().wait_until(at); }

Awaitable<void> sleep_secs(float seconds) {
  // The deadline is taken here, at the first await.
  co_await sleep_until(deadline_after(pause_duration(seconds)));
}

Awaitable<bool> race_deadline(TimerInstant deadline, Awaitable<void> op) {
  auto ex = co_await asio::this_coro::executor;
  // The first to finish cancels the other, and the group completes only when both have ended, so
  // op no longer runs once this returns.
  auto [order, op_error, timer_error] = co_await asio::experimental::make_parallel_group(
                                            asio::co_spawn(ex, std::move(op), asio::deferred),
                                            asio::co_spawn(ex, sleep_until(deadline), asio::deferred))
                                            .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  // order[0] is the index of the task that finished first: 0 for op, 1 for the timer.
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return true;
  }
  if (timer_error) std::rethrow_exception(timer_error);
  co_return false;
}

}  // namespace zyk_common
