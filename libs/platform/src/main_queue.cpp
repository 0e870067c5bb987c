/*
 * Runs tasks one at a time on a thread the queue owns, by due time and then in the order they were
 * queued. async, after and sync all go through push, which stores the task under mutex_ and wakes
 * run. Destruction lets a running task finish and drops the queued ones.
 */
#include <platform/main_queue.hpp>

#include <memory>
#include <utility>

namespace platform {

// The thread enters run at once, so the members run uses must be initialised before thread_.
SerialMainQueue::SerialMainQueue() : thread_([this] { run(); }) {}

SerialMainQueue::~SerialMainQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialMainQueue::push(std::chrono::steady_clock::time_point due, Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // The sequence number keeps tasks with equal due times apart and in order.
    tasks_.emplace(std::make_pair(due, next_sequence_++), std::move(task));
  }
  wake_.notify_all();
}

void SerialMainQueue::async(Task task) { push(std::chrono::steady_clock::now(), std::move(task)); }

void SerialMainQueue::after(std::chrono::milliseconds delay, Task task) {
  push(std::chrono::steady_clock::now() + delay, std::move(task));
}

void SerialMainQueue::sync(Task task) {
  if (on_main_queue()) {
    task();
    return;
  }
  // The queued copy owns `signal`: whether the task runs or is dropped by a
  // queue being destroyed, releasing the copy wakes the caller.
  struct HandOff {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  auto hand_off = std::make_shared<HandOff>();
  // A shared_ptr given a deleter calls it even for a null pointer, when the last copy goes.
  std::shared_ptr<void> signal(nullptr, [hand_off](void*) {
    std::lock_guard lock(hand_off->mutex);
    hand_off->finished = true;
    hand_off->cv.notify_all();
  });
  push(std::chrono::steady_clock::now(), [&task, signal] { task(); });
  // Without this reset the caller's own copy would keep the wait from ending.
  signal.reset();
  std::unique_lock lock(hand_off->mutex);
  hand_off->cv.wait(lock, [&] { return hand_off->finished; });
}

bool SerialMainQueue::on_main_queue() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialMainQueue::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    if (first->first.first > std::chrono::steady_clock::now()) {
      // Waking loops back to look again, as a push may have put an earlier task in front.
      wake_.wait_until(lock, first->first.first);
      continue;
    }
    Task task = std::move(first->second);
    tasks_.erase(first);
    lock.unlock();
    task();
    task = nullptr;  // what the task captured is released outside the lock
    lock.lock();
  }
}

}  // namespace platform
