/*
 * Runs queued tasks by hand, on whichever thread drives the queue, against a clock the test
 * controls. Tasks are ordered by due time and then by a sequence number, so tasks due at the same
 * moment run in the order they were queued. Running a task marks the current thread as the queue's
 * own, which is what on_main_queue checks.
 */
#include <platform/fake/fake_main_queue.hpp>

namespace platform::fake {

namespace {

// Marks the calling thread as the queue's own while it lives.
class OnQueue {
 public:
  OnQueue(std::atomic<std::thread::id>& runner, std::atomic<int>& depth) : runner_(runner), depth_(depth) {
    // Calls can nest, for example sync from inside a running task. Only the outermost one sets the
    // runner and only its end clears it.
    if (depth_.fetch_add(1) == 0) runner_.store(std::this_thread::get_id());
  }
  ~OnQueue() {
    if (depth_.fetch_sub(1) == 1) runner_.store(std::thread::id{});
  }
  OnQueue(const OnQueue&) = delete;
  OnQueue& operator=(const OnQueue&) = delete;

 private:
  std::atomic<std::thread::id>& runner_;
  std::atomic<int>& depth_;
};

}  // namespace

void ManualMainQueue::async(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.emplace(std::make_pair(clock_->monotonic_ns(), next_sequence_++), std::move(task));
}

void ManualMainQueue::after(std::chrono::milliseconds delay, Task task) {
  std::lock_guard lock(mutex_);
  delays_.push_back(delay);
  int64_t due = clock_->monotonic_ns() + std::chrono::nanoseconds(delay).count();
  tasks_.emplace(std::make_pair(due, next_sequence_++), std::move(task));
}

// Runs the task at once on the calling thread, ahead of anything pending.
void ManualMainQueue::sync(Task task) {
  {
    std::lock_guard lock(mutex_);
    ++sync_calls_;
  }
  OnQueue on_queue(runner_, depth_);
  task();
}

bool ManualMainQueue::on_main_queue() const {
  return depth_.load() > 0 && runner_.load() == std::this_thread::get_id();
}

size_t ManualMainQueue::run_ready() {
  size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      auto first = tasks_.begin();
      if (first == tasks_.end() || first->first.first > clock_->monotonic_ns()) break;
      // The task is taken out and run after the lock is released, so it can queue further tasks;
      // those already due run in this same loop.
      task = std::move(first->second);
      tasks_.erase(first);
    }
    OnQueue on_queue(runner_, depth_);
    task();
    ++ran;
  }
  return ran;
}

// Moves the clock from one due time to the next, so each task sees its own due time. With tasks
// due at 10 and 30 ms, advancing from 0 by 20 runs the first at 10, stops at 20 and leaves the
// second pending.
void ManualMainQueue::advance(std::chrono::milliseconds by) {
  int64_t target = clock_->monotonic_ns() + std::chrono::nanoseconds(by).count();
  for (;;) {
    run_ready();
    int64_t next = 0;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || tasks_.begin()->first.first > target) break;
      next = tasks_.begin()->first.first;
    }
    clock_->advance(std::chrono::nanoseconds(next - clock_->monotonic_ns()));
  }
  int64_t now = clock_->monotonic_ns();
  // A task may itself have moved the clock past the target, and it must not be turned back.
  if (target > now) clock_->advance(std::chrono::nanoseconds(target - now));
  run_ready();
}

size_t ManualMainQueue::pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::vector<std::chrono::milliseconds> ManualMainQueue::requested_delays() const {
  std::lock_guard lock(mutex_);
  return delays_;
}

size_t ManualMainQueue::sync_calls() const {
  std::lock_guard lock(mutex_);
  return sync_calls_;
}

}  // namespace platform::fake
