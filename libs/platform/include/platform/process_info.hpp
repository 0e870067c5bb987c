#pragma once

#include <string>
#include <vector>

#include <result/result.hpp>

namespace platform {

// The command line the process was started with.
class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  // Every argument as given to the program, the program's own name first;
  // bytes as the kernel holds them (not necessarily UTF-8).
  virtual zyk::Result<std::vector<std::string>> arguments() = 0;
};

// /proc/self/cmdline: NUL-separated arguments.
class LinuxProcessInfo final : public ProcessInfo {
 public:
  LinuxProcessInfo() = default;
  // Test seam: another file in the cmdline format.
  explicit LinuxProcessInfo(std::string cmdline_path);
  zyk::Result<std::vector<std::string>> arguments() override;

 private:
  std::string cmdline_path_ = "/proc/self/cmdline";
};

}  // namespace platform
