// The real shell of a terminal (pty_shell.hpp). Each shell has a reader
// thread; the threads live in one registry that joins them when the library
// is unloaded. A reader takes `state().m` only with try_lock while the shell
// is not being ended, so ending shells under that lock never waits on it.

#include "pty_shell.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/base64.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "session_common.hpp"
#include "state.hpp"

namespace standin {

struct PtyShell {
  std::array<uint8_t, 16> session{};
  int32_t tid = 0;
  pid_t pid = -1;
  int master = -1;
  std::string home;
  std::atomic<bool> ending{false};
  std::atomic<bool> done{false};
  std::thread reader;
};

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kShellChunk = 64 * 1024;
constexpr auto kShellKillAfter = std::chrono::seconds(2);

// Every shell's thread; joined when finished shells are swept and at unload.
class ShellRegistry {
 public:
  ~ShellRegistry() {
    std::lock_guard lock(m_);
    for (auto& s : shells_) s->ending = true;
    for (auto& s : shells_) {
      if (s->reader.joinable()) s->reader.join();
    }
  }
  void add(std::shared_ptr<PtyShell> shell) {
    std::lock_guard lock(m_);
    std::erase_if(shells_, [](const std::shared_ptr<PtyShell>& s) {
      if (!s->done) return false;
      if (s->reader.joinable()) s->reader.join();
      return true;
    });
    shells_.push_back(std::move(shell));
  }

 private:
  std::mutex m_;
  std::vector<std::shared_ptr<PtyShell>> shells_;
};

ShellRegistry& shell_registry() {
  static ShellRegistry r;
  return r;
}

// Runs `live` on the shell's session under `state().m`, or `kept` on the
// peer's kept terminal that holds it while no session shows it; nothing
// while the shell is being ended (then its terminal is gone).
template <class Live, class Kept>
void shell_with_owner(PtyShell& sh, Live live, Kept kept) {
  State& st = state();
  while (!sh.ending) {
    if (st.m.try_lock()) {
      std::lock_guard lock(st.m, std::adopt_lock);
      if (sh.ending) return;
      if (auto it = st.sessions.find(sh.session); it != st.sessions.end()) {
        auto t = it->second.shells.find(sh.tid);
        if (t != it->second.shells.end() && t->second->owns(&sh)) {
          live(it->second);
          return;
        }
      }
      for (auto& [peer, terminals] : st.kept_terminals) {
        auto t = terminals.find(sh.tid);
        if (t != terminals.end() && t->second.shell && t->second.shell->owns(&sh)) {
          kept(terminals, t);
          return;
        }
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

using KeptMap = std::map<int32_t, KeptTerminal>;

void shell_post_data(PtyShell& sh, std::string_view bytes) {
  shell_with_owner(
      sh,
      [&](Session& s) {
        keep_terminal_tail(s.terminal_tails[sh.tid], bytes);
        answer_item(s, event_item({{"name", "terminal_response"},
                                   {"type", "data"},
                                   {"terminal_id", sh.tid},
                                   {"data", zyk_common::base64_encode(bytes)}}));
      },
      [&](KeptMap&, KeptMap::iterator t) { keep_terminal_tail(t->second.tail, bytes); });
}

int shell_exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// Reads what is ready; false at the end of the output.
bool shell_read_ready(PtyShell& sh, char* buf) {
  for (;;) {
    const ssize_t n = read(sh.master, buf, kShellChunk);
    if (n > 0) {
      shell_post_data(sh, std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Ends the process group: SIGHUP, SIGKILL after kShellKillAfter; reaps it.
void shell_end_group(PtyShell& sh) {
  kill(-sh.pid, SIGHUP);
  kill(sh.pid, SIGHUP);
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + kShellKillAfter;
  while (std::chrono::steady_clock::now() < limit) {
    const pid_t r = waitpid(sh.pid, &status, WNOHANG);
    if (r == sh.pid || (r < 0 && errno != EINTR)) {
      kill(-sh.pid, SIGKILL);  // what the shell left behind in its group
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(-sh.pid, SIGKILL);
  kill(sh.pid, SIGKILL);
  while (waitpid(sh.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void shell_run_reader(PtyShell& sh) {
  std::vector<char> buf(kShellChunk);
  bool open = true;
  int status = 0;
  bool reaped = false;
  while (!sh.ending) {
    if (open) {
      pollfd p{sh.master, POLLIN, 0};
      const int r = poll(&p, 1, 20);
      if (r > 0) open = shell_read_ready(sh, buf.data());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const pid_t w = waitpid(sh.pid, &status, WNOHANG);
    if (w == sh.pid) {
      reaped = true;
      if (open) shell_read_ready(sh, buf.data());  // what it wrote last
      break;
    }
  }
  if (sh.ending) {
    if (!reaped) shell_end_group(sh);
  } else {
    const int code = shell_exit_code(status);
    // Dropping the handle only marks the shell ended: it is reaped.
    shell_with_owner(
        sh,
        [&](Session& s) {
          s.terminals[sh.tid] = false;
          answer_item(s, event_item({{"name", "terminal_response"},
                                     {"type", "closed"},
                                     {"terminal_id", sh.tid},
                                     {"exit_code", code}}));
          s.shells.erase(sh.tid);
          s.terminal_tails.erase(sh.tid);
        },
        [&](KeptMap& terminals, KeptMap::iterator t) { terminals.erase(t); });
  }
  close(sh.master);
  std::error_code ec;
  fs::remove_all(sh.home, ec);
  sh.done = true;
}

}  // namespace

ShellHandle::~ShellHandle() { shell_->ending = true; }

void ShellHandle::attach(const std::array<uint8_t, 16>& session) const { shell_->session = session; }

void ShellHandle::input(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = write(shell_->master, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full or closed terminal drops the rest
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ShellHandle::resize(uint32_t rows, uint32_t cols) const {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(std::min<uint32_t>(rows, 0xffff));
  ws.ws_col = static_cast<unsigned short>(std::min<uint32_t>(cols, 0xffff));
  ioctl(shell_->master, TIOCSWINSZ, &ws);
}

std::shared_ptr<ShellHandle> start_shell(const std::array<uint8_t, 16>& session, int32_t tid, uint32_t rows,
                                         uint32_t cols, std::string& error) {
  const char* base_env = std::getenv("CORE_STANDIN_HOME");
  std::error_code ec;
  const fs::path base = base_env != nullptr && *base_env != '\0' ? fs::path(base_env) : fs::temp_directory_path(ec);
  fs::create_directories(base, ec);
  std::string templ = (base / "shell-home-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) {
    error = std::string("cannot make the shell's home: ") + std::strerror(errno);
    return nullptr;
  }
  // Everything the child needs is made before the fork.
  const std::string home_var = "HOME=" + templ;
  const char* envp[] = {"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin", home_var.c_str(), nullptr};
  const char* argv[] = {"sh", "-i", nullptr};
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(std::min<uint32_t>(rows == 0 ? 24 : rows, 0xffff));
  ws.ws_col = static_cast<unsigned short>(std::min<uint32_t>(cols == 0 ? 80 : cols, 0xffff));
  sigset_t none;
  sigemptyset(&none);

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    error = std::string("cannot start the shell: ") + std::strerror(errno);
    fs::remove_all(templ, ec);
    return nullptr;
  }
  if (pid == 0) {
    close_range(3, ~0U, 0);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(templ.c_str()) != 0) _exit(127);
    execve("/bin/sh", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    _exit(127);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  auto shell = std::make_shared<PtyShell>();
  shell->session = session;
  shell->tid = tid;
  shell->pid = pid;
  shell->master = master;
  shell->home = templ;
  PtyShell* raw = shell.get();
  shell->reader = std::thread([raw] { shell_run_reader(*raw); });
  shell_registry().add(shell);
  return std::make_shared<ShellHandle>(std::move(shell));
}

}  // namespace standin
