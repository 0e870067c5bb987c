#include "worker.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "call_log.hpp"
#include "value_tree.hpp"

namespace standin {
namespace {

std::atomic<UiPostCObjectFn> g_post{nullptr};

// Started by the first reply; joined when the library's statics go.
class Worker {
 public:
  ~Worker() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      stopping_.store(true);
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (auto& job : queue_) free_tree(job.tree, true);
  }

  void push(int64_t port, UiCObject* tree) {
    bool parked = false;
    {
      std::lock_guard lock(m_);
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      queue_.push_back({port, tree});
      pushes_.fetch_add(1, std::memory_order_release);
      parked = parked_;
    }
    // A worker still looking for work finds it without a wake-up.
    if (parked) cv_.notify_one();
  }

  void wait_idle() {
    std::unique_lock lock(m_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  struct Job {
    int64_t port;
    UiCObject* tree;
  };

  // Calls come in runs (a window's start-up awaits one reply before its
  // next call), so an idle worker looks for the next job a short while
  // before it sleeps: the caller then hands it over without waking a thread.
  void awaitJob(std::unique_lock<std::mutex>& lock) {
    if (stop_ || !queue_.empty()) return;
    const uint64_t seen = pushes_.load(std::memory_order_relaxed);
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    while (pushes_.load(std::memory_order_acquire) == seen && !stopping_.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    lock.lock();
    parked_ = true;
    cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    parked_ = false;
  }

  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      awaitJob(lock);
      if (stop_) return;
      Job job = queue_.front();
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      UiPostCObjectFn post = g_post.load();
      const bool ok = post != nullptr && post(job.port, job.tree);
      record_post(job.port, ok);
      // Accepted: the interface owns the kind-8 values now; refused: they are ours.
      free_tree(job.tree, !ok);
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  static constexpr std::chrono::microseconds kLookBeforeSleeping{200};

  std::deque<Job> queue_;
  bool busy_ = false;
  bool stop_ = false;
  bool parked_ = false;  // waiting on cv_
  std::atomic<uint64_t> pushes_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

Worker& worker() {
  static Worker w;
  return w;
}

}  // namespace

void set_post_function(UiPostCObjectFn post) { g_post.store(post); }

void post_value(int64_t port, const nlohmann::json& reply) { worker().push(port, build(reply)); }

void post_done(int64_t port) { worker().push(port, make_list({make_int(0), make_node(UI_KIND_NULL)})); }

void wait_idle() { worker().wait_idle(); }

}  // namespace standin
