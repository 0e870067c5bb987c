#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <platform/fake/fakes.hpp>
#include <platform/main_queue.hpp>

namespace platform::fake {

// A main queue that runs nothing by itself: the test drains it with
// run_ready() or moves virtual time with advance(). Due times are read from
// the manual clock's monotonic time. sync() runs its task at once on the
// calling thread, as the queue's own thread would.
class ManualMainQueue final : public MainQueue {
 public:
  explicit ManualMainQueue(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

  void async(Task task) override;
  void after(std::chrono::milliseconds delay, Task task) override;
  void sync(Task task) override;
  bool on_main_queue() const override;

  // Runs the tasks due now, in order, including those they queue that are
  // due now; answers how many ran.
  size_t run_ready();
  // Moves the clock forward by `by`, stopping at each due time on the way
  // to run what became due.
  void advance(std::chrono::milliseconds by);

  size_t pending() const;
  // The delay of every after() so far.
  std::vector<std::chrono::milliseconds> requested_delays() const;
  size_t sync_calls() const;

 private:
  std::shared_ptr<ManualClock> clock_;
  mutable std::mutex mutex_;
  std::map<std::pair<int64_t, uint64_t>, Task> tasks_;
  uint64_t next_sequence_ = 0;
  std::vector<std::chrono::milliseconds> delays_;
  size_t sync_calls_ = 0;
  // Depth of queue work on `runner_`: run_ready() and sync() nest.
  std::atomic<std::thread::id> runner_{};
  std::atomic<int> depth_{0};
};

}  // namespace platform::fake
