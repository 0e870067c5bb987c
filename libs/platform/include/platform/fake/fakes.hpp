#pragma once

// Recording fakes of the platform services, for tests only.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/fake/fake_cpu_info.hpp>
#include <platform/fake/fake_network_info.hpp>
#include <platform/fake/fake_peer_credentials.hpp>
#include <platform/fake/fake_process_info.hpp>
#include <platform/fake/fake_tls_trust.hpp>
#include <platform/services.hpp>

namespace platform::fake {

// Answers from a script; the last entry repeats once the script is used up.
class FakeMachineUidReader final : public MachineUidReader {
 public:
  FakeMachineUidReader() = default;
  explicit FakeMachineUidReader(std::string uid) { succeed_always(std::move(uid)); }

  void succeed_always(std::string uid);
  void fail_always(std::string error_text = "no machine uid");
  // `failures` failed reads, then `uid` for ever.
  void fail_then_succeed(int failures, std::string uid, std::string error_text = "no machine uid");

  zyk::Result<std::string> read_machine_uid() override;
  int calls() const;

 private:
  struct Answer {
    bool ok;
    std::string text;
  };
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  Answer last_{false, "no machine uid"};
  int calls_ = 0;
};

class FakeUserAccounts final : public UserAccounts {
 public:
  struct Entry {
    std::string name;
    std::string home;
  };
  FakeUserAccounts(uint32_t euid = 501, uint32_t ruid = 501) : euid_(euid), ruid_(ruid) {}

  // A uid without an entry answers "no entry".
  void set_entry(uint32_t uid, Entry entry);
  void remove_entry(uint32_t uid);
  void set_uids(uint32_t euid, uint32_t ruid);

  uint32_t effective_uid() override;
  uint32_t real_uid() override;
  zyk::Result<std::string> effective_user_name() override;
  zyk::Result<std::string> real_user_home() override;

 private:
  std::mutex mutex_;
  uint32_t euid_;
  uint32_t ruid_;
  std::map<uint32_t, Entry> entries_;
};

class FakeHostInfo final : public HostInfo {
 public:
  void set_host_name(std::optional<std::string> name);  // nullopt: fails

  zyk::Result<std::string> host_name() override;

 private:
  std::mutex mutex_;
  std::optional<std::string> host_name_ = std::string("test-host");
};

// A manual clock. Sleeps are recorded and advance both clocks; nothing blocks.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t wall_ns = 1'765'000'000'000'000'000, int64_t mono_ns = 1'000'000'000)
      : wall_ns_(wall_ns), mono_ns_(mono_ns) {}

  void set_wall_ns(int64_t ns);
  void advance(std::chrono::nanoseconds by);
  // Each wall_time_ns() read advances the wall clock by `step` afterwards.
  void set_wall_step_per_read(std::chrono::nanoseconds step);
  std::vector<std::chrono::nanoseconds> sleeps() const;

  int64_t wall_time_ns() override;
  int64_t monotonic_ns() override;
  void sleep(std::chrono::nanoseconds duration) override;

 private:
  mutable std::mutex mutex_;
  int64_t wall_ns_;
  int64_t mono_ns_;
  int64_t step_ns_ = 0;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace platform::fake
