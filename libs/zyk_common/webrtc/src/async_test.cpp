/*
 * Drives AsyncMutex and Watch through coroutines on an io_context local to each test. The mutex
 * contention test runs on two threads and counts overlaps; the other tests stay on one thread and
 * move forward by explicit poll() calls. Each poll() lets the coroutines run until they finish or
 * wait, so the order of steps matters: a waiter has to be queued before it is cancelled or before
 * the lock is released. The results are read from locals that the coroutines fill by reference.
 */
#include "zyk_common/webrtc/async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace zyk_common::webrtc {
namespace {

namespace asio = boost::asio;

// Runs what is ready; an io_context that ran out of work stops until restarted.
void poll(asio::io_context& io) {
  io.restart();
  io.poll();
}

Awaitable<void> contend(AsyncMutex& m, std::atomic<int>& inside, std::atomic<int>& overlaps, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto guard = co_await m.lock();
    // fetch_add gives the count before the addition: 0 for a sole holder, anything else means
    // another coroutine is inside.
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    // Suspends with the guard still held, so the other contenders get to run and meet a taken
    // lock.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    inside.fetch_sub(1);
  }
}

TEST(AsyncMutex, HoldersNeverOverlapOnTwoThreads) {
  asio::io_context io(2);
  AsyncMutex m;
  std::atomic<int> inside{0}, overlaps{0}, done{0};
  for (int t = 0; t < 4; ++t) {
    asio::co_spawn(io, contend(m, inside, overlaps, 2000), [&](std::exception_ptr e) {
      EXPECT_FALSE(e);
      done.fetch_add(1);
    });
  }
  std::thread other([&] { io.run(); });
  io.run();
  other.join();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(overlaps.load(), 0);
}

Awaitable<int> lock_and_report(AsyncMutex& m, int id, std::vector<int>& order) {
  auto guard = co_await m.lock();
  order.push_back(id);
  co_return id;
}

TEST(AsyncMutex, ACancelledWaiterGivesUpNothingAndIsSkipped) {
  asio::io_context io;
  AsyncMutex m;
  std::vector<int> order;
  // Keeps the guard alive beyond the completion handler, so the test picks the moment of release.
  std::optional<AsyncMutex::Guard> held;
  asio::co_spawn(io, m.lock(), [&](std::exception_ptr, AsyncMutex::Guard g) { held.emplace(std::move(g)); });
  poll(io);
  ASSERT_TRUE(held && held->holds());

  asio::cancellation_signal cancel;
  bool cancelled = false;
  asio::co_spawn(
      io, lock_and_report(m, 1, order),
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, int) { cancelled = bool(e); }));
  asio::co_spawn(io, lock_and_report(m, 2, order), [](std::exception_ptr, int) {});
  poll(io);
  // Terminal is the cancellation type a co_spawn coroutine accepts by default.
  cancel.emit(asio::cancellation_type::terminal);
  poll(io);
  EXPECT_TRUE(cancelled);
  held.reset();  // passes the lock on, past the cancelled waiter
  poll(io);
  EXPECT_EQ(order, std::vector<int>{2});
  // And it is free again afterwards.
  asio::co_spawn(io, lock_and_report(m, 3, order), [](std::exception_ptr, int) {});
  poll(io);
  EXPECT_EQ(order, (std::vector<int>{2, 3}));
}

TEST(Watch, WaitersSeeTheLatestValueAndTheCloseOfTheLastPublisher) {
  asio::io_context io;
  Watch<int> w(0);
  std::optional<Watch<int>::Publisher> pub(w.publisher());
  std::vector<int> seen;
  bool closed_seen = false;
  // The closure needs a name that outlives the coroutine: the captures live in the closure, not in
  // the coroutine frame.
  auto reader = [&]() -> Awaitable<void> {
    // The initial value counts as seen at version 0, so `seen` starts with a published one.
    uint64_t version = 0;
    while (co_await w.changed(version)) {
      auto [value, v] = w.borrow();
      seen.push_back(value);
      version = v;
    }
    closed_seen = true;
  };
  asio::co_spawn(io, reader(), asio::detached);
  poll(io);
  pub->publish(1);
  pub->publish(2);  // both before the reader runs: it sees only the latest
  poll(io);
  pub->publish(3);
  poll(io);
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  pub.reset();
  poll(io);
  EXPECT_TRUE(closed_seen);
}

}  // namespace
}  // namespace zyk_common::webrtc
