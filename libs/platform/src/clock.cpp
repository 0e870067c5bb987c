/*
 * Gives wall and monotonic time as nanosecond counts and puts the calling thread to sleep. Measure
 * intervals with the monotonic count, since wall time can be stepped.
 */
#include <platform/clock.hpp>

#include <thread>

namespace platform {

int64_t SystemClock::wall_time_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SystemClock::monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemClock::sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace platform
