#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <result/result.hpp>

namespace platform {

// The command line the process was started with, and what the kernel tells
// about a process by its id: its executable and its short name.
class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  // Every argument as given to the program, the program's own name first;
  // bytes as the kernel holds them (not necessarily UTF-8).
  virtual zyk::Result<std::vector<std::string>> arguments() = 0;

  // The executable path the kernel records for `pid`, as raw bytes and not
  // canonicalised, at most 4096 bytes. A binary replaced since it was
  // started reads "<path> (deleted)", which no longer names that file.
  // An error when the process does not exist, may not be examined, or the
  // answer is empty.
  virtual zyk::Result<std::string> exe_path_of(pid_t pid) = 0;
  // The short process name the kernel keeps for `pid` (at most 15 bytes,
  // no line end). An error when the process does not exist.
  virtual zyk::Result<std::string> name_of(pid_t pid) = 0;
  // This process's own executable path, as exe_path_of gives it.
  virtual zyk::Result<std::string> own_exe_path() = 0;
  virtual pid_t own_pid() = 0;
};

// Linux: /proc/self/cmdline, /proc/<pid>/exe, /proc/<pid>/comm.
class LinuxProcessInfo final : public ProcessInfo {
 public:
  LinuxProcessInfo() = default;
  // Test seam: another file in the cmdline format.
  explicit LinuxProcessInfo(std::string cmdline_path);
  zyk::Result<std::vector<std::string>> arguments() override;
  zyk::Result<std::string> exe_path_of(pid_t pid) override;
  zyk::Result<std::string> name_of(pid_t pid) override;
  zyk::Result<std::string> own_exe_path() override;
  pid_t own_pid() override;

 private:
  std::string cmdline_path_ = "/proc/self/cmdline";
};

// The longest answer exe_path_of gives.
inline constexpr size_t kMaxExePathBytes = 4096;

}  // namespace platform
