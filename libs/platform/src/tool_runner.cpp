/*
 * Runs external programs chosen by name from a table, with no shell of its own in between. run
 * spawns the tool with redirected standard streams, feeds input and collects output in one poll
 * loop, then reaps the child. start detaches instead: a short-lived middle child spawns the tool
 * in a new session and reports the spawn result over a pipe. Both resolve the name first and build
 * argument and environment arrays whose strings must outlive the spawn.
 */
#include <platform/tool_runner.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

using zyk::Result;

std::map<std::string, std::string> default_tool_paths() {
  return {
      {"mktemp", "/usr/bin/mktemp"},   {"hdiutil", "/usr/bin/hdiutil"},
      {"ditto", "/usr/bin/ditto"},     {"PlistBuddy", "/usr/libexec/PlistBuddy"},
      {"chmod", "/bin/chmod"},         {"bash", "/bin/bash"},
      {"who", "/usr/bin/who"},         {"id", "/usr/bin/id"},
      {"launchctl", "/bin/launchctl"}, {"xattr", "/usr/bin/xattr"},
      {"open", "/usr/bin/open"},
  };
}

namespace {

// Takes the error number as a value, because posix_spawn returns its error instead of setting
// errno.
zyk::Error errno_error(int err, const std::string& what) {
  return zyk::os_error(err, what + ": " + std::strerror(err));
}

// Owns both descriptors, so early returns close what is still open; -1 marks an end that is closed
// or was not opened. A copy would close the same descriptors twice.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  Result<void> open() {
    // Close-on-exec keeps the original ends out of spawned programs; a stray write end in another
    // process would hold back the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error(errno, "pipe");
    return {};
  }
  // A socket pair in place of a pipe, so that writing after the reader
  // left fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE.
  Result<void> open_socket() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      return errno_error(errno, "socketpair");
    return {};
  }
  // Storing -1 makes a second call harmless and tells run's poll loop to leave the stream out.
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Without an '=' eq is npos, and the whole entry counts as the name.
    std::string name(entry.substr(0, eq));
    // Overridden entries are dropped here, since with a duplicate name it would be up to the
    // program which value counts.
    if (extra.count(name) == 0) env.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// The pointers lead into texts, which must stay alive and unchanged while they are used. The
// closing null marks the end of the array for exec-style calls.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Monotonic, so that setting the wall clock cannot stretch or shorten a time limit.
int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Follows the shell's convention: a tool ended by SIGTERM (15) gives 143.
int status_of(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 255;
}

}  // namespace

LinuxToolRunner::LinuxToolRunner(std::map<std::string, std::string> table) : table_(std::move(table)) {}

Result<std::string> LinuxToolRunner::path_of(std::string_view tool) {
  auto it = table_.find(std::string(tool));
  if (it == table_.end()) {
    return zyk::make_error(zyk::ErrorKind::InvalidInput, "unknown tool '" + std::string(tool) + "'");
  }
  // Demanding a leading slash keeps the working directory from deciding which program runs.
  if (it->second.empty() || it->second.front() != '/') {
    return zyk::make_error(zyk::ErrorKind::InvalidInput,
                           "tool '" + std::string(tool) + "' has no absolute path: " + it->second);
  }
  return it->second;
}

Result<ToolOutput> LinuxToolRunner::run(std::string_view tool, const std::vector<std::string>& args,
                                        const ToolRunOptions& options) {
  auto path = path_of(tool);
  if (!path.ok()) return std::move(path).take_error();

  Pipe in, out, err;
  if (auto r = in.open_socket(); !r.ok()) return std::move(r).take_error();
  for (Pipe* p : {&out, &err}) {
    if (auto r = p->open(); !r.ok()) return std::move(r).take_error();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
  } else {
    // Without input the tool reads end of file at once instead of sharing this process's standard
    // input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals and the blocked mask pass through exec, so both are reset; a tool that ignored
  // SIGPIPE might go on after its reader left.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(*path);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = c_strings(argv_texts);
  auto env_texts = merged_env(options.env);
  auto envp = c_strings(env_texts);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return errno_error(rc, "failed to start " + *path);

  // The parent must drop the child's ends: if it kept a write end of out or err, reads would not
  // reach end of file and the loop below would not finish.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  if (!options.input) in.close_end(1);

  ToolOutput result;
  size_t input_pos = 0;
  const std::string empty;
  const std::string& input = options.input ? *options.input : empty;
  if (options.input && input.empty()) in.close_end(1);
  // Non-blocking, so a large send takes what fits and returns; a blocking one could wait on a tool
  // that is itself waiting for its output to be read.
  if (in.fds[1] >= 0) ::fcntl(in.fds[1], F_SETFL, O_NONBLOCK);

  const int64_t deadline = options.time_limit.count() > 0 ? monotonic_ms() + options.time_limit.count() : 0;
  bool timed_out = false;
  // Only the outputs keep the loop going; input still unsent when both are closed is dropped.
  while (out.fds[0] >= 0 || err.fds[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    // -1 means not polled this round. The array is packed, so with out closed, err moves to index
    // 0.
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out.fds[0] >= 0) fds[idx_out = n++] = {out.fds[0], POLLIN, 0};
    if (err.fds[0] >= 0) fds[idx_err = n++] = {err.fds[0], POLLIN, 0};
    if (in.fds[1] >= 0) fds[idx_in = n++] = {in.fds[1], POLLOUT, 0};
    int wait_ms = -1;
    if (deadline != 0) {
      // Worked out anew each round, so steady output cannot extend the limit: 60 ms into a limit
      // of 100, poll waits at most 40.
      int64_t left = deadline - monotonic_ms();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left);
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, Pipe& p, std::string& into) {
      // Any event leads to a read, not just POLLIN, because a hang-up may come alone and the read
      // then reports the end of file.
      if (idx < 0 || fds[idx].revents == 0) return;
      char buf[8192];
      ssize_t got = ::read(p.fds[0], buf, sizeof buf);
      if (got > 0) {
        // Output past the limit is still read, then thrown away, so the tool does not block on a
        // full pipe. With a limit of 10000 and 8192 bytes held, 1808 more are kept.
        size_t room = options.max_output > into.size() ? options.max_output - into.size() : 0;
        into.append(buf, std::min(room, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        p.close_end(0);
      }
    };
    drain(idx_out, out, result.out);
    drain(idx_err, err, result.err);
    if (idx_in >= 0 && fds[idx_in].revents != 0) {
      ssize_t put = ::send(in.fds[1], input.data() + input_pos, input.size() - input_pos, MSG_NOSIGNAL);
      if (put > 0) input_pos += static_cast<size_t>(put);
      // Closing after the last byte gives the tool its end of file. A tool that stopped reading
      // ends the feeding too, without failing the run.
      if ((put < 0 && errno != EINTR && errno != EAGAIN) || input_pos == input.size()) in.close_end(1);
    }
  }
  in.close_end(1);
  if (timed_out) ::kill(pid, SIGKILL);

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return errno_error(errno, "waitpid");
    if (!timed_out && deadline != 0 && monotonic_ms() >= deadline) {
      ::kill(pid, SIGKILL);
      timed_out = true;
    }
  }
  // The timeout takes precedence, as the SIGKILL sent here would otherwise show as 137.
  result.status = timed_out ? 124 : status_of(wstatus);
  return result;
}

Result<void> LinuxToolRunner::start(std::string_view tool, const std::vector<std::string>& args) {
  auto path = path_of(tool);
  if (!path.ok()) return std::move(path).take_error();
  if (::access(path->c_str(), X_OK) != 0) return errno_error(errno, "failed to start " + *path);

  // A middle child starts the tool and exits at once, so the tool is
  // reparented and never left as this process's zombie.
  std::vector<std::string> argv_texts;
  argv_texts.push_back(*path);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = c_strings(argv_texts);
  auto env_texts = merged_env({});
  auto envp = c_strings(env_texts);

  // Everything the child needs is built before the fork: after it, in a
  // process with threads, the child may only make plain system calls.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The new session takes the tool off this process's controlling terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  // Carries one int, the result of posix_spawn, from the middle child back to the caller.
  Pipe report;
  if (auto r = report.open(); !r.ok()) {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return std::move(r).take_error();
  }
  pid_t middle = ::fork();
  if (middle < 0) {
    int e = errno;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return errno_error(e, "fork");
  }
  if (middle == 0) {
    pid_t tool_pid = -1;
    int spawn_rc = posix_spawn(&tool_pid, argv[0], &actions, &attr, argv.data(), envp.data());
    ssize_t ignored = ::write(report.fds[1], &spawn_rc, sizeof spawn_rc);
    (void)ignored;
    ::_exit(0);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // With the parent's write end closed, the read returns 0 if the middle child dies before
  // reporting; left open, it would block for good.
  report.close_end(1);
  int rc = 0;
  ssize_t got;
  do {
    got = ::read(report.fds[0], &rc, sizeof rc);
  } while (got < 0 && errno == EINTR);
  int wstatus = 0;
  // The middle child exits right after its report, so this wait does not depend on how long the
  // tool runs.
  while (::waitpid(middle, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Without a full report the outcome is unknown, which counts as a failure with no error number
  // to pass on.
  if (got != static_cast<ssize_t>(sizeof rc))
    return zyk::make_error(zyk::ErrorKind::Other, "failed to start " + *path);
  if (rc != 0) return errno_error(rc, "failed to start " + *path);
  return {};
}

}  // namespace platform
