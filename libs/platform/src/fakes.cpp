/*
 * Supplies controllable answers for the machine uid, user accounts, host name and time. Tests set
 * the state, the code under test reads it through the usual interfaces, and each object locks its
 * own mutex. The clock moves only when told to or as a result of reads and sleeps, which keeps
 * timing tests exact and quick.
 */
#include <platform/fake/fakes.hpp>

namespace platform::fake {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

void FakeMachineUidReader::succeed_always(std::string uid) {
  std::lock_guard lock(mutex_);
  // Dropping leftover scripted answers makes the new one take effect on the next read.
  script_.clear();
  last_ = {true, std::move(uid)};
}

void FakeMachineUidReader::fail_always(std::string error_text) {
  std::lock_guard lock(mutex_);
  script_.clear();
  last_ = {false, std::move(error_text)};
}

// Queues the failures ahead of a lasting success: with failures = 2, reads one and two fail and
// the third and later ones return uid. Zero or a negative count succeeds at once.
void FakeMachineUidReader::fail_then_succeed(int failures, std::string uid, std::string error_text) {
  std::lock_guard lock(mutex_);
  script_.clear();
  for (int i = 0; i < failures; ++i) script_.push_back({false, error_text});
  last_ = {true, std::move(uid)};
}

Result<std::string> FakeMachineUidReader::read_machine_uid() {
  std::lock_guard lock(mutex_);
  ++calls_;
  Answer a = last_;
  if (!script_.empty()) {
    a = script_.front();
    script_.pop_front();
  }
  if (a.ok) return a.text;
  return make_error(ErrorKind::Other, a.text);
}

int FakeMachineUidReader::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeUserAccounts::set_entry(uint32_t uid, Entry entry) {
  std::lock_guard lock(mutex_);
  entries_[uid] = std::move(entry);
}

void FakeUserAccounts::remove_entry(uint32_t uid) {
  std::lock_guard lock(mutex_);
  entries_.erase(uid);
}

void FakeUserAccounts::set_uids(uint32_t euid, uint32_t ruid) {
  std::lock_guard lock(mutex_);
  euid_ = euid;
  ruid_ = ruid;
}

uint32_t FakeUserAccounts::effective_uid() {
  std::lock_guard lock(mutex_);
  return euid_;
}

uint32_t FakeUserAccounts::real_uid() {
  std::lock_guard lock(mutex_);
  return ruid_;
}

Result<std::string> FakeUserAccounts::effective_user_name() {
  std::lock_guard lock(mutex_);
  // The name follows the effective uid and the home folder below the real uid, so with different
  // uids the two answers come from different entries.
  auto it = entries_.find(euid_);
  if (it == entries_.end()) return make_error(ErrorKind::Other, "no entry");
  return it->second.name;
}

Result<std::string> FakeUserAccounts::real_user_home() {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(ruid_);
  if (it == entries_.end()) return make_error(ErrorKind::Other, "no entry");
  return it->second.home;
}

void FakeHostInfo::set_host_name(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  host_name_ = std::move(name);
}

Result<std::string> FakeHostInfo::host_name() {
  std::lock_guard lock(mutex_);
  if (!host_name_) return make_error(ErrorKind::Other, "host name unavailable");
  return *host_name_;
}

// Leaves the monotonic time alone, as a change of the system's wall clock would.
void ManualClock::set_wall_ns(int64_t ns) {
  std::lock_guard lock(mutex_);
  wall_ns_ = ns;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  wall_ns_ += by.count();
  mono_ns_ += by.count();
}

void ManualClock::set_wall_step_per_read(std::chrono::nanoseconds step) {
  std::lock_guard lock(mutex_);
  step_ns_ = step.count();
}

std::vector<std::chrono::nanoseconds> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

int64_t ManualClock::wall_time_ns() {
  std::lock_guard lock(mutex_);
  // Returns the time before the step is added. With a step of 5 ns and a start of 100, successive
  // reads give 100, 105 and 110, while monotonic time stays put.
  int64_t now = wall_ns_;
  wall_ns_ += step_ns_;
  return now;
}

int64_t ManualClock::monotonic_ns() {
  std::lock_guard lock(mutex_);
  return mono_ns_;
}

// Returns at once; both clocks jump by the requested duration, so a retry loop sees its wait as
// elapsed.
void ManualClock::sleep(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(duration);
  wall_ns_ += duration.count();
  mono_ns_ += duration.count();
}

}  // namespace platform::fake
