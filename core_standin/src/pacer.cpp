#include "pacer.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "simulation.hpp"
#include "state.hpp"
#include "worker.hpp"

namespace standin {
namespace {

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The steps due at `elapsed_ms` after the mode was set, of which `done` ran:
// at most one second's worth; the rest are dropped (done moves past them).
int64_t take_due(int fps, int64_t elapsed_ms, int64_t& done) {
  if (elapsed_ms < 0) return 0;
  const int64_t target = elapsed_ms * fps / 1000;
  int64_t n = target - done;
  if (n <= 0) return 0;
  if (n > fps) n = fps;
  done = target;
  return n;
}

// The pace and, in real-time timed mode, the thread that keeps it. The
// thread steps without holding `m_`, so stopping it (under no other lock)
// cannot wait on a step that waits on the caller.
class Pacer {
 public:
  Pacer() {
    // The worker must outlive this object's thread, which posts through it:
    // statics go in the reverse order of their construction.
    wait_idle();
  }
  ~Pacer() { stop_thread(); }

  void set(int fps, bool virtual_time) {
    stop_thread();
    std::lock_guard lock(m_);
    fps_ = fps;
    virtual_ = virtual_time;
    done_ = 0;
    if (fps == 0) return;
    if (virtual_time) {
      std::lock_guard state_lock(state().m);
      origin_ = state().clock_ms;
      return;
    }
    origin_ = steady_ms();
    stop_ = false;
    thread_ = std::thread([this] { run(); });
  }

  // Steps due on virtual time at the clock `ms`.
  int64_t due_at(int64_t ms) {
    std::lock_guard lock(m_);
    if (fps_ == 0 || !virtual_) return 0;
    return take_due(fps_, ms - origin_, done_);
  }

 private:
  static int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void stop_thread() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void run() {
    std::unique_lock lock(m_);
    while (!stop_) {
      const int64_t next = origin_ + ((done_ + 1) * 1000 + fps_ - 1) / fps_;
      cv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(next)));
      if (stop_) break;
      const int64_t n = take_due(fps_, steady_ms() - origin_, done_);
      if (n == 0) continue;
      lock.unlock();
      const int64_t now = wall_ms();
      {
        std::lock_guard state_lock(state().m);
        state().clock_ms = now;
      }
      for (int64_t i = 0; i < n; ++i) step_once(now);
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
  bool stop_ = false;
  int fps_ = 0;
  bool virtual_ = false;
  int64_t origin_ = 0;  // clock (virtual) or steady (real) ms when the mode was set
  int64_t done_ = 0;    // steps run since then, dropped ones included
};

Pacer& pacer() {
  static Pacer p;
  return p;
}

}  // namespace

std::size_t step_once(std::optional<int64_t> now_ms) {
  return step_cm_clients() + step_global_script() + step_all_sessions(now_ms);
}

bool set_pace(int fps, bool virtual_time) {
  if (fps < 0 || fps > kMaxFps) return false;
  pacer().set(fps, virtual_time);
  return true;
}

void move_clock(int64_t ms) {
  {
    std::lock_guard lock(state().m);
    state().clock_ms = ms;
  }
  const int64_t n = pacer().due_at(ms);
  for (int64_t i = 0; i < n; ++i) step_once(ms);
}

void apply_env_pace() {
  int fps = 0;
  if (const char* text = std::getenv("CORE_STANDIN_FPS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < 1 || v > kMaxFps) {
      std::fprintf(stderr, "core_standin: CORE_STANDIN_FPS is not an fps of 1 to %d: %s\n", kMaxFps, text);
    } else {
      fps = static_cast<int>(v);
    }
  }
  pacer().set(fps, false);
}

}  // namespace standin
