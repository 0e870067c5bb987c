#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <zyk_common/lib_time.hpp>

namespace test_support {

// A timer clock on virtual time for the asynchronous runtime: time moves
// only in run_for, which stops at each pending deadline on the way and runs
// what became ready, so an 18 s rule runs in microseconds. Install it with
// zyk_common::install_timer_clock before the first timer_clock() call, and
// drive the io_context only through run_for (from the thread that owns it).
class ManualTimerClock final : public zyk_common::TimerClock {
 public:
  explicit ManualTimerClock(
      zyk_common::TimerInstant start = zyk_common::TimerInstant(std::chrono::hours(1000)))
      : now_(start) {}

  zyk_common::TimerInstant now() override;
  zyk_common::Awaitable<void> wait_until(zyk_common::TimerInstant at) override;

  // Runs every ready handler of `ctx`, then moves time forward by `by`.
  void run_for(boost::asio::io_context& ctx, std::chrono::nanoseconds by);

  // Every wait asked for so far, as the distance of its deadline from the
  // time at which it was asked.
  std::vector<std::chrono::nanoseconds> requested_waits() const;
  // Waits that have not completed yet.
  size_t pending() const;

 private:
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& ex) : timer(ex) {}
    boost::asio::steady_timer timer;  // never expires; cancelled to wake
    bool fired = false;
  };

  mutable std::mutex mutex_;
  zyk_common::TimerInstant now_;
  // The waiting task owns its Waiter: an io_context destroyed with tasks
  // still waiting takes their timers with it.
  std::multimap<zyk_common::TimerInstant, std::weak_ptr<Waiter>> waiters_;
  std::vector<std::chrono::nanoseconds> requested_;
};

}  // namespace test_support
