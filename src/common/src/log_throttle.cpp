/*
 * Lets a repeated log line through at most once per interval and counts the calls in between under
 * the throttle's mutex, so that the next line can end in a suffix such as (x3).
 */
#include <common/log_throttle.hpp>

#include <platform/services.hpp>

namespace libpallorin::common {

ThrottleDecision log_throttle(LogThrottle& throttle) {
  std::lock_guard lock(throttle.mutex_);
  throttle.count_ += 1;
  int64_t now = platform::services().clock->monotonic_ns();
  if (!throttle.last_emitted_ns_ || now - *throttle.last_emitted_ns_ >= throttle.interval_.count()) {
    throttle.last_emitted_ns_ = now;
    // The count includes the call being let through: two held back and this one give 3.
    uint64_t n = throttle.count_;
    throttle.count_ = 0;
    return {true, n};
  }
  return {false, 0};
}

std::string throttle_suffix(uint64_t n) { return n >= 2 ? " (x" + std::to_string(n) + ")" : std::string(); }

}  // namespace libpallorin::common
