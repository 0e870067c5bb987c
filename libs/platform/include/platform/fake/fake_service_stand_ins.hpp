#pragma once

// Recording fakes of the service's stand-ins: tools, console owner, folder
// roots, application launch and termination.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/app_launcher.hpp>
#include <platform/console_owner.hpp>
#include <platform/paths.hpp>
#include <platform/tool_runner.hpp>

namespace platform::fake {

// Records every call; answers from a per-tool script (the last answer
// repeats), or ToolOutput{} with status 0 when none is set. Tools outside
// the table fail like the real runner.
class FakeToolRunner final : public ToolRunner {
 public:
  struct Call {
    std::string tool;
    std::vector<std::string> args;
    ToolRunOptions options;
    bool started = false;  // start() rather than run()
  };

  explicit FakeToolRunner(std::map<std::string, std::string> table = default_tool_paths())
      : table_(std::move(table)) {}

  void answer(const std::string& tool, ToolOutput output);
  // run() and start() of `tool` fail to start with this errno.
  void fail_start(const std::string& tool, int os_errno = 2);

  zyk::Result<std::string> path_of(std::string_view tool) override;
  zyk::Result<ToolOutput> run(std::string_view tool, const std::vector<std::string>& args,
                              const ToolRunOptions& options = {}) override;
  zyk::Result<void> start(std::string_view tool, const std::vector<std::string>& args) override;

  std::vector<Call> calls() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> table_;
  std::map<std::string, std::deque<ToolOutput>> answers_;
  std::map<std::string, int> start_failures_;
  std::vector<Call> calls_;
};

// Answers a set owner and counts the questions.
class FakeConsoleOwner final : public ConsoleOwner {
 public:
  explicit FakeConsoleOwner(std::optional<uint32_t> uid = 0) : uid_(uid) {}
  void set(std::optional<uint32_t> uid);
  std::optional<uint32_t> console_owner() override;
  int calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<uint32_t> uid_;
  int calls_ = 0;
};

// Both roots as given (normally folders of the test's own).
class FakePaths final : public Paths {
 public:
  FakePaths(std::string tmp_root, std::string system_root)
      : tmp_root_(std::move(tmp_root)), system_root_(std::move(system_root)) {}
  std::string tmp_root() const override { return tmp_root_; }
  std::string system_root() const override { return system_root_; }

 private:
  std::string tmp_root_;
  std::string system_root_;
};

class FakeAppLauncher final : public AppLauncher {
 public:
  // nullopt: every launch succeeds; else it fails with this errno.
  void fail_with(std::optional<int> os_errno);
  zyk::Result<void> open_new_instance(const std::string& bundle_path) override;
  std::vector<std::string> launched() const;

 private:
  mutable std::mutex mutex_;
  std::optional<int> failure_;
  std::vector<std::string> launched_;
};

class FakeAppTerminator final : public AppTerminator {
 public:
  void terminate_application() override;
  int calls() const;

 private:
  mutable std::mutex mutex_;
  int calls_ = 0;
};

}  // namespace platform::fake
