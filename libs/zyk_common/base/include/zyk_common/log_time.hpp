#pragma once

// Where the logging facade takes the time of its records from. The facade
// sits below the platform layer, so it does not ask the platform for a
// clock: the platform registers its installed clock here (see
// platform::install_services), and until something is registered records
// carry the system wall clock.

#include <cstdint>
#include <memory>

namespace zyk_common::log {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Nanoseconds since 1970-01-01 00:00 UTC; negative before that moment.
  // Called from every thread that logs, concurrently.
  virtual int64_t wall_time_ns() = 0;
};

// Every record from now on takes its time from `source`; nullptr returns to
// the system wall clock. A source once given is kept alive until the process
// ends, so that a thread still reading it while another replaces it, or a
// statement run by a static destructor at exit, never reaches a destroyed
// object.
void set_time_source(std::shared_ptr<TimeSource> source);

// The time the next record would carry.
int64_t record_time_ns();

}  // namespace zyk_common::log
