#pragma once

// The asynchronous runtime base of the service: Boost.Asio io_context with
// C++20 awaitables, a monotonic timer clock that tests replace, the shared
// deadline rule, and the two timing operations sleep_secs and
// with_connect_timeout. Only asynchronous code includes this header.
//
// Deadline rule: a step run under a limit of n ms ends at now + n on the
// timer clock; an instant that cannot be represented becomes now +
// 946,080,000 s; expiry is the error "deadline has elapsed" (TimedOut).
//
// Everything here suspends only the awaiting task, never the thread, and
// holds no lock while it waits.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <result/result.hpp>

namespace zyk_common {

// The limit that with_connect_timeout applies, in milliseconds.
inline constexpr uint64_t CONNECT_TIME_LIMIT_MS = 18000;

template <typename T>
using Awaitable = boost::asio::awaitable<T>;

// Instants and durations of the timer clock (monotonic; stops while the
// machine sleeps on the product's platform).
using TimerInstant = std::chrono::steady_clock::time_point;
using TimerDuration = std::chrono::nanoseconds;

class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual TimerInstant now() = 0;
  // Completes once now() has reached `at`. A cancellation of the awaiting
  // task ends it with operation_aborted, as Asio's own timers do.
  virtual Awaitable<void> wait_until(TimerInstant at) = 0;
};

// std::chrono::steady_clock (CLOCK_MONOTONIC) and Asio's steady_timer.
class SteadyTimerClock final : public TimerClock {
 public:
  TimerInstant now() override;
  Awaitable<void> wait_until(TimerInstant at) override;
};

// The process's timer clock: SteadyTimerClock unless another one was
// installed before the first call.
TimerClock& timer_clock();
// Replaces the timer clock before first use (tests); aborts afterwards.
void install_timer_clock(std::shared_ptr<TimerClock> clock);

// What an unrepresentable deadline is replaced by: now + 30 years of 365 days.
inline constexpr std::chrono::seconds kUnrepresentableDeadlineLimit{946'080'000};
inline constexpr std::string_view kDeadlineElapsed = "deadline has elapsed";

// now + limit on the timer clock, by the deadline rule. A negative limit is
// taken as 0.
TimerInstant deadline_after(TimerDuration limit);
TimerInstant deadline_after_ms(uint64_t ms);

// ErrorKind::TimedOut, "deadline has elapsed".
zyk::Error deadline_elapsed_error();

// The pause sleep_secs takes for `seconds`: the nanosecond nearest to the
// float's exact value (0.3f gives 300,000,012 ns). Negative or NaN gives 0;
// a value too large for the duration (or infinity) gives
// TimerDuration::max(), which the deadline rule turns into 946,080,000 s.
TimerDuration pause_duration(float seconds);

// Completes once the timer clock has reached `at`.
Awaitable<void> sleep_until(TimerInstant at);

// Completes once at least `seconds` have passed since it was first awaited.
Awaitable<void> sleep_secs(float seconds);

namespace detail {
template <typename T>
Awaitable<std::optional<T>> as_optional(Awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}
}  // namespace detail

// Runs `op` against `deadline`: its value when it completes first, none when
// the deadline comes first. The loser is cancelled and awaited, so `op`
// must honour terminal cancellation (Asio's I/O operations and timers do);
// what `op` already did (bytes written) stays done. An exception of `op`
// is rethrown.
template <typename T>
Awaitable<std::optional<T>> race_deadline(TimerInstant deadline, Awaitable<T> op) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto [order, op_error, op_value, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, detail::as_optional(std::move(op)), asio::deferred),
          asio::co_spawn(ex, sleep_until(deadline), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return std::move(op_value);
  }
  // The timer only fails when the awaiting task itself was cancelled.
  if (timer_error) std::rethrow_exception(timer_error);
  co_return std::nullopt;
}

// race_deadline for an operation without a value: true when it completed
// first.
Awaitable<bool> race_deadline(TimerInstant deadline, Awaitable<void> op);

// `op`'s own result (success or error, unchanged) when it completes before
// `deadline`, otherwise deadline_elapsed_error().
template <typename T>
Awaitable<zyk::Result<T>> with_deadline(TimerInstant deadline, Awaitable<zyk::Result<T>> op) {
  std::optional<zyk::Result<T>> r = co_await race_deadline(deadline, std::move(op));
  if (!r) co_return deadline_elapsed_error();
  co_return std::move(*r);
}

// with_deadline with the deadline taken now, when this is called, by the
// deadline rule; `op` starts when the result is first awaited.
template <typename T>
Awaitable<zyk::Result<T>> with_time_limit_ms(uint64_t ms, Awaitable<zyk::Result<T>> op) {
  return with_deadline(deadline_after_ms(ms), std::move(op));
}

// Bounds `op` by CONNECT_TIME_LIMIT_MS (18 s) from this call: a wrapper first
// awaited 10 s after it was made leaves `op` 8 s. Logs nothing.
template <typename T>
Awaitable<zyk::Result<T>> with_connect_timeout(Awaitable<zyk::Result<T>> op) {
  return with_time_limit_ms(CONNECT_TIME_LIMIT_MS, std::move(op));
}

}  // namespace zyk_common
