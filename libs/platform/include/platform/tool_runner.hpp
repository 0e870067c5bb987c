#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>

namespace platform {

// What a finished tool left behind.
struct ToolOutput {
  // The exit status, or 128 + the signal that ended it; 124 when the time
  // limit ended it.
  int status = 0;
  std::string out;  // standard output, at most ToolRunOptions::max_output bytes
  std::string err;  // standard error, the same limit
};

struct ToolRunOptions {
  // Zero: no limit. When it passes the tool is killed (SIGKILL).
  std::chrono::milliseconds time_limit{0};
  // Given on standard input; none: /dev/null.
  std::optional<std::string> input;
  // Added to (or replacing entries of) the inherited environment.
  std::map<std::string, std::string> env;
  // Output beyond this is read and dropped, so the tool never blocks.
  size_t max_output = size_t{1} << 20;
};

// Runs the system's command-line tools by name. Every name maps to an
// absolute path through a fixed table (never a search of PATH), the
// arguments go to the program as its argv, and no shell ever sees them.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // The absolute path of `tool`; an InvalidInput error for a name outside
  // the table.
  virtual zyk::Result<std::string> path_of(std::string_view tool) = 0;
  // Runs `tool` to its end and collects its output. An error only when it
  // could not be started (unknown name, missing program).
  virtual zyk::Result<ToolOutput> run(std::string_view tool, const std::vector<std::string>& args,
                                      const ToolRunOptions& options = {}) = 0;
  // Starts `tool` and returns without waiting; its standard streams are
  // /dev/null and nobody waits for it (it is not this process's child for
  // long: it is reparented at once). An error when it could not be started.
  virtual zyk::Result<void> start(std::string_view tool, const std::vector<std::string>& args) = 0;
};

// The tools' absolute paths on the product's own platform: "mktemp",
// "hdiutil", "ditto", "PlistBuddy", "chmod", "bash", "who", "id",
// "launchctl", "xattr", "open". Many are absent on Linux; running one of
// those fails to start.
std::map<std::string, std::string> default_tool_paths();

// fork/exec through posix_spawn with pipes for the output.
class LinuxToolRunner final : public ToolRunner {
 public:
  // Every path must be absolute; others are refused when used.
  explicit LinuxToolRunner(std::map<std::string, std::string> table = default_tool_paths());
  zyk::Result<std::string> path_of(std::string_view tool) override;
  zyk::Result<ToolOutput> run(std::string_view tool, const std::vector<std::string>& args,
                              const ToolRunOptions& options = {}) override;
  zyk::Result<void> start(std::string_view tool, const std::vector<std::string>& args) override;

 private:
  std::map<std::string, std::string> table_;
};

}  // namespace platform
