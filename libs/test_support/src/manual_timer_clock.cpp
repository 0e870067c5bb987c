/*
 * Drives coroutine waits on virtual time. wait_until files a waiter under its deadline and
 * suspends on a timer used only as a signal; run_for moves now_ from deadline to deadline, cancels
 * the timers that are due and polls the context so the woken tasks run. mutex_ is released before
 * each poll, because those tasks call back into the clock.
 */
#include <test_support/manual_timer_clock.hpp>

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace test_support {

namespace asio = boost::asio;
using zyk_common::TimerInstant;

TimerInstant ManualTimerClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

zyk_common::Awaitable<void> ManualTimerClock::wait_until(TimerInstant at) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    requested_.push_back(at - now_);
    // A deadline already reached completes at once, though it is still recorded as requested.
    if (at <= now_) co_return;
    waiter->timer.expires_at(TimerInstant::max());
    waiters_.emplace(at, waiter);
  }
  // Waking is a cancellation, so as_tuple delivers the error code as a value instead of throwing.
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Tells a wake by run_for from an outside cancellation, which must remove its own entry and
  // throw.
  if (waiter->fired) co_return;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = waiters_.equal_range(at);
    for (auto it = first; it != last; ++it) {
      // Several waits may share a deadline, so the entry is found by identity.
      if (it->second.lock() == waiter) {
        waiters_.erase(it);
        break;
      }
    }
  }
  throw boost::system::system_error(asio::error::operation_aborted);
}

namespace {
void poll(asio::io_context& ctx) {
  // A context that ran out of work is stopped and would run nothing until restarted.
  if (ctx.stopped()) ctx.restart();
  ctx.poll();
}
}  // namespace

void ManualTimerClock::run_for(asio::io_context& ctx, std::chrono::nanoseconds by) {
  TimerInstant target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  // Lets tasks already started register their waits before deadlines are examined.
  poll(ctx);
  for (;;) {
    std::vector<std::shared_ptr<Waiter>> due;
    {
      std::lock_guard lock(mutex_);
      // With waits at 2s and 9s, run_for(5s) from 0 stops at 2s, then ends at 5s with the second
      // still pending.
      if (waiters_.empty() || waiters_.begin()->first > target) break;
      now_ = waiters_.begin()->first;
      while (!waiters_.empty() && waiters_.begin()->first <= now_) {
        // The lock fails if the waiting task was destroyed; its entry is just dropped.
        if (auto w = waiters_.begin()->second.lock()) due.push_back(std::move(w));
        waiters_.erase(waiters_.begin());
      }
    }
    for (auto& w : due) {
      // Set before the poll that resumes the task, which reads it.
      w->fired = true;
      w->timer.cancel();
    }
    poll(ctx);
  }
  {
    std::lock_guard lock(mutex_);
    now_ = target;
  }
  poll(ctx);
}

std::vector<std::chrono::nanoseconds> ManualTimerClock::requested_waits() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

size_t ManualTimerClock::pending() const {
  std::lock_guard lock(mutex_);
  // Entries of destroyed tasks stay until their deadline, so they are left out here.
  return static_cast<size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                           [](const auto& entry) { return !entry.second.expired(); }));
}

}  // namespace test_support
