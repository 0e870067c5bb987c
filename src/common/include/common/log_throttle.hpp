#pragma once

// Keeps a repeated log line to one line per interval. One LogThrottle per
// call site, living for the whole process; the count says how many
// occurrences the written line stands for (itself and those held back since
// the previous written line). Time is the monotonic clock of
// platform::services(), so tests drive it with the manual clock.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace libpallorin::common {

// The interval of the heartbeat-request throttles.
inline constexpr std::chrono::seconds kHeartbeatThrottleInterval{600};

struct ThrottleDecision {
  bool emit = false;
  uint64_t count = 0;  // meaningful only when emit
};

class LogThrottle {
 public:
  explicit LogThrottle(std::chrono::nanoseconds interval) : interval_(interval) {}
  LogThrottle(const LogThrottle&) = delete;
  LogThrottle& operator=(const LogThrottle&) = delete;

 private:
  friend ThrottleDecision log_throttle(LogThrottle& throttle);
  std::mutex mutex_;
  uint64_t count_ = 0;
  std::optional<int64_t> last_emitted_ns_;
  std::chrono::nanoseconds interval_;
};

// Counts one occurrence; emit is true when nothing was written yet or at
// least the interval has passed since the last written line, and count then
// holds the occurrences the line stands for. Safe from any thread.
ThrottleDecision log_throttle(LogThrottle& throttle);

// " (x<n>)" when n is 2 or more, else "".
std::string throttle_suffix(uint64_t n);

}  // namespace libpallorin::common
