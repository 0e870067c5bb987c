#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// The main dispatch queue: a serial queue whose tasks run one at a time, in
// the order they become due. Work that the system wants on the main thread
// (held-key releases, the privacy event tap, the blackout monitor) is
// queued here.
class MainQueue {
 public:
  using Task = std::function<void()>;
  virtual ~MainQueue() = default;
  // Queues `task` to run as soon as the queue reaches it.
  virtual void async(Task task) = 0;
  // Queues `task` to run no earlier than `delay` from now.
  virtual void after(std::chrono::milliseconds delay, Task task) = 0;
  // Runs `task` on the queue and returns once it has run. Called on the
  // queue itself it runs `task` at once (a hand-off to oneself would never
  // return). The caller must hold no lock that queued work takes.
  virtual void sync(Task task) = 0;
  // True on the queue's own thread, while it runs a task.
  virtual bool on_main_queue() const = 0;
};

// One executor thread serving the queue. Tasks still queued when it is
// destroyed are dropped without running; a task running then finishes first.
class SerialMainQueue final : public MainQueue {
 public:
  SerialMainQueue();
  ~SerialMainQueue() override;
  SerialMainQueue(const SerialMainQueue&) = delete;
  SerialMainQueue& operator=(const SerialMainQueue&) = delete;

  void async(Task task) override;
  void after(std::chrono::milliseconds delay, Task task) override;
  void sync(Task task) override;
  bool on_main_queue() const override;

 private:
  void run();
  void push(std::chrono::steady_clock::time_point due, Task task);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Keyed by due time, then by a sequence number so equal times keep the
  // order of queueing.
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, Task> tasks_;
  uint64_t next_sequence_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
