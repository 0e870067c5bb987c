/*
 * Stands in for running tools, finding the console owner, and launching or terminating an
 * application. Each fake records its calls and returns what the test prepared, without touching
 * the system. The tool runner is the richest: it resolves a tool name to a path, then applies a
 * prepared start failure, then takes the next prepared output.
 */
#include <platform/fake/fake_service_stand_ins.hpp>

#include <cstring>

namespace platform::fake {

void FakeToolRunner::answer(const std::string& tool, ToolOutput output) {
  std::lock_guard lock(mutex_);
  answers_[tool].push_back(std::move(output));
}

void FakeToolRunner::fail_start(const std::string& tool, int os_errno) {
  std::lock_guard lock(mutex_);
  start_failures_[tool] = os_errno;
}

zyk::Result<std::string> FakeToolRunner::path_of(std::string_view tool) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(std::string(tool));
  // A tool counts as known only if its table entry is an absolute path.
  if (it == table_.end() || it->second.empty() || it->second.front() != '/') {
    return zyk::make_error(zyk::ErrorKind::InvalidInput, "unknown tool '" + std::string(tool) + "'");
  }
  return it->second;
}

zyk::Result<ToolOutput> FakeToolRunner::run(std::string_view tool, const std::vector<std::string>& args,
                                            const ToolRunOptions& options) {
  // path_of takes the same mutex, so it has to finish before the lock below; calling it under a
  // plain mutex would deadlock.
  auto path = path_of(tool);
  std::lock_guard lock(mutex_);
  // Recorded ahead of the checks, so unknown tools and failed starts appear in calls too.
  calls_.push_back(Call{std::string(tool), args, options, false});
  if (!path.ok()) return std::move(path).take_error();
  if (auto f = start_failures_.find(std::string(tool)); f != start_failures_.end()) {
    return zyk::os_error(f->second, "failed to start " + *path + ": " + std::strerror(f->second));
  }
  auto& script = answers_[std::string(tool)];
  if (script.empty()) return ToolOutput{};
  ToolOutput out = script.front();
  // The last output is never removed and keeps repeating: prepared outputs A and B give A, B, B.
  // With none prepared, run returns a default ToolOutput.
  if (script.size() > 1) script.pop_front();
  return out;
}

zyk::Result<void> FakeToolRunner::start(std::string_view tool, const std::vector<std::string>& args) {
  auto path = path_of(tool);
  std::lock_guard lock(mutex_);
  // The final flag tells start apart from run in the record. Prepared outputs are neither used nor
  // consumed here.
  calls_.push_back(Call{std::string(tool), args, {}, true});
  if (!path.ok()) return std::move(path).take_error();
  if (auto f = start_failures_.find(std::string(tool)); f != start_failures_.end()) {
    return zyk::os_error(f->second, "failed to start " + *path + ": " + std::strerror(f->second));
  }
  return {};
}

std::vector<FakeToolRunner::Call> FakeToolRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeConsoleOwner::set(std::optional<uint32_t> uid) {
  std::lock_guard lock(mutex_);
  uid_ = uid;
}

std::optional<uint32_t> FakeConsoleOwner::console_owner() {
  std::lock_guard lock(mutex_);
  ++calls_;
  return uid_;
}

int FakeConsoleOwner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeAppLauncher::fail_with(std::optional<int> os_errno) {
  std::lock_guard lock(mutex_);
  failure_ = os_errno;
}

zyk::Result<void> FakeAppLauncher::open_new_instance(const std::string& bundle_path) {
  std::lock_guard lock(mutex_);
  // Added before the failure check, so launched lists attempts, not just successes.
  launched_.push_back(bundle_path);
  if (failure_) return zyk::os_error(*failure_, "failed to open " + bundle_path);
  return {};
}

std::vector<std::string> FakeAppLauncher::launched() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

void FakeAppTerminator::terminate_application() {
  std::lock_guard lock(mutex_);
  ++calls_;
}

int FakeAppTerminator::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform::fake
