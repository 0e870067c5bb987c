#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds since 1970-01-01 00:00 UTC; negative before that moment.
  virtual int64_t wall_time_ns() = 0;
  // Nanoseconds on a monotonic clock with an arbitrary origin.
  virtual int64_t monotonic_ns() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t wall_time_ns() override;
  int64_t monotonic_ns() override;
  void sleep(std::chrono::nanoseconds duration) override;
};

}  // namespace platform
