/*
 * Keeps a small process table in memory and answers queries about it. Entries are looked up by
 * pid, while the calling process's own pid and executable are held separately, so set_own adds
 * nothing to the table. The command line and own executable are optional and fail when absent.
 */
#include <platform/fake/fake_process_info.hpp>

#include <cerrno>

namespace platform::fake {

namespace {
zyk::Error no_process(pid_t pid) { return zyk::os_error(ESRCH, "no process " + std::to_string(pid)); }
}  // namespace

void FakeProcessInfo::set_arguments(std::optional<std::vector<std::string>> args) {
  std::lock_guard lock(mutex_);
  args_ = std::move(args);
}

void FakeProcessInfo::set_process(pid_t pid, std::string exe_path, std::string name) {
  std::lock_guard lock(mutex_);
  processes_[pid] = Process{std::move(exe_path), std::move(name)};
}

void FakeProcessInfo::forget(pid_t pid) {
  std::lock_guard lock(mutex_);
  processes_.erase(pid);
}

void FakeProcessInfo::set_own(pid_t pid, std::optional<std::string> exe_path) {
  std::lock_guard lock(mutex_);
  own_pid_ = pid;
  own_exe_ = std::move(exe_path);
}

zyk::Result<std::vector<std::string>> FakeProcessInfo::arguments() {
  std::lock_guard lock(mutex_);
  if (!args_) return zyk::make_error(zyk::ErrorKind::Other, "command line unavailable");
  return *args_;
}

zyk::Result<std::string> FakeProcessInfo::exe_path_of(pid_t pid) {
  std::lock_guard lock(mutex_);
  // Every lookup is recorded, including those that fail, so tests can check which pids were
  // examined.
  exe_queries_.push_back(pid);
  auto it = processes_.find(pid);
  // An entry with an empty path fails here as if the process were gone, while name_of still
  // returns its name.
  if (it == processes_.end() || it->second.exe.empty()) return no_process(pid);
  return it->second.exe;
}

zyk::Result<std::string> FakeProcessInfo::name_of(pid_t pid) {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return no_process(pid);
  return it->second.name;
}

zyk::Result<std::string> FakeProcessInfo::own_exe_path() {
  std::lock_guard lock(mutex_);
  // The error is EACCES, unlike the ESRCH used for an unknown pid.
  if (!own_exe_) return zyk::os_error(EACCES, "own executable unavailable");
  return *own_exe_;
}

pid_t FakeProcessInfo::own_pid() {
  std::lock_guard lock(mutex_);
  return own_pid_;
}

std::vector<pid_t> FakeProcessInfo::exe_queries() const {
  std::lock_guard lock(mutex_);
  return exe_queries_;
}

}  // namespace platform::fake
