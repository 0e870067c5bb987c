#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/process_info.hpp>

namespace platform::fake {

// A process table set by the test. Every pid asked about is recorded, so a
// test can show that a check never looked a process up.
class FakeProcessInfo final : public ProcessInfo {
 public:
  FakeProcessInfo() = default;
  explicit FakeProcessInfo(std::vector<std::string> args) : args_(std::move(args)) {}

  void set_arguments(std::optional<std::vector<std::string>> args);  // nullopt: fails
  // A process with an executable path (as the kernel would report it) and
  // a short name; forget() removes it again.
  void set_process(pid_t pid, std::string exe_path, std::string name);
  void forget(pid_t pid);
  // This process: its pid, and its executable (nullopt: the query fails).
  void set_own(pid_t pid, std::optional<std::string> exe_path);

  zyk::Result<std::vector<std::string>> arguments() override;
  zyk::Result<std::string> exe_path_of(pid_t pid) override;
  zyk::Result<std::string> name_of(pid_t pid) override;
  zyk::Result<std::string> own_exe_path() override;
  pid_t own_pid() override;

  // Pids passed to exe_path_of, in order.
  std::vector<pid_t> exe_queries() const;

 private:
  struct Process {
    std::string exe;
    std::string name;
  };
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> args_ = std::vector<std::string>{"/usr/bin/test-program"};
  std::map<pid_t, Process> processes_;
  pid_t own_pid_ = 4242;
  std::optional<std::string> own_exe_ = std::string("/usr/bin/test-program");
  std::vector<pid_t> exe_queries_;
};

}  // namespace platform::fake
