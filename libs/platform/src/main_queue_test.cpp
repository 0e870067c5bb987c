/*
 * Tests the threaded queue and the manually driven one: order, delays, sync, serial running and
 * the dropping of queued work. Tasks on the real queue report through Notes or through sync, both
 * of which block the test until the work is done. The manual queue needs no such waiting, because
 * advance moves a shared clock.
 */
#include <platform/main_queue.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/fake/fake_main_queue.hpp>

namespace {

using namespace std::chrono_literals;

// Collects what tasks note, and lets the test wait for a count of notes.
class Notes {
 public:
  void add(std::string note) {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(note));
    cv_.notify_all();
  }
  // Waits without a time limit, so a task that fails to run shows up as a hanging test. The result
  // is a copy made under the lock.
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return notes_.size() >= count; });
    return notes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> notes_;
};

TEST(SerialMainQueue, RunsTasksInOrderAndDelayedOnesOnlyWhenDue) {
  platform::SerialMainQueue queue;
  Notes notes;
  // Queued first but due last: it must not hold up the others, and the six notes expected below
  // leave it out.
  queue.after(1h, [&] { notes.add("much later"); });
  for (int i = 0; i < 5; ++i) queue.async([&, i] { notes.add(std::to_string(i)); });
  queue.after(1ms, [&] { notes.add("soon"); });
  EXPECT_EQ(notes.wait_for(6), (std::vector<std::string>{"0", "1", "2", "3", "4", "soon"}));
}

TEST(SerialMainQueue, SyncReturnsAfterTheTaskRanOnTheQueueAndRunsDirectlyOnTheQueue) {
  platform::SerialMainQueue queue;
  EXPECT_FALSE(queue.on_main_queue());
  bool on_queue = false;
  bool nested_ran = false;
  queue.sync([&] {
    on_queue = queue.on_main_queue();
    // A hand-off to itself would never return; it runs in place.
    queue.sync([&] { nested_ran = true; });
  });
  EXPECT_TRUE(on_queue);
  EXPECT_TRUE(nested_ran);
}

TEST(SerialMainQueue, ManyThreadsHandOffWorkThatRunsSerially) {
  platform::SerialMainQueue queue;
  int counter = 0;  // touched only on the queue
  // Counts the tasks that are inside their body at the same moment; an overlap would push the
  // maximum above 1.
  std::atomic<int> concurrent{0};
  std::atomic<int> max_concurrent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        queue.sync([&] {
          int now = ++concurrent;
          max_concurrent = std::max(max_concurrent.load(), now);
          ++counter;
          --concurrent;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int seen = 0;
  // The counter is read on the queue as well, after all 4 x 200 = 800 increments.
  queue.sync([&] { seen = counter; });
  EXPECT_EQ(seen, 800);
  EXPECT_EQ(max_concurrent.load(), 1);
}

TEST(SerialMainQueue, DestroyingDropsQueuedWorkAndReleasesWhatItCaptured) {
  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watch = captured;
  bool ran = false;
  {
    platform::SerialMainQueue queue;
    // Moving the pointer into the task leaves the queue with the last reference, so `watch`
    // expires only if destruction releases the task.
    queue.after(1h, [captured = std::move(captured), &ran] { ran = true; });
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

TEST(ManualMainQueue, AdvanceStopsAtEachDueTimeAndRunsWhatTasksQueueOnTheWay) {
  auto clock = std::make_shared<platform::fake::ManualClock>();
  platform::fake::ManualMainQueue queue(clock);
  std::vector<int64_t> ran_at;
  int64_t start = clock->monotonic_ns();
  // The task queues itself again until its third run, at 200, 400 and 600 ms. The clock must still
  // end at the full 1000 ms.
  std::function<void()> tick = [&] {
    ran_at.push_back((clock->monotonic_ns() - start) / 1'000'000);
    if (ran_at.size() < 3) queue.after(200ms, tick);
  };
  queue.after(200ms, tick);
  queue.async([&] { EXPECT_TRUE(queue.on_main_queue()); });
  EXPECT_FALSE(queue.on_main_queue());
  queue.advance(1000ms);
  EXPECT_EQ(ran_at, (std::vector<int64_t>{200, 400, 600}));
  EXPECT_EQ(clock->monotonic_ns() - start, 1'000'000'000);
  EXPECT_EQ(queue.pending(), 0u);
}

}  // namespace
