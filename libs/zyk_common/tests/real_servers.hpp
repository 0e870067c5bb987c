#pragma once

// Servers nobody here wrote (tinyproxy, dante's sockd, openssl s_server,
// a python3-websockets echo server), started by a test on 127.0.0.1 with a
// generated configuration and an ephemeral port, and stopped with it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zyk_common/net.hpp"
#include "zyk_common/posix_file.hpp"

extern char** environ;

namespace wire_test {

// The first of `candidates` that is an executable file, or "".
inline std::string find_program(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A port on 127.0.0.1 that was free a moment ago.
inline uint16_t free_loopback_port() {
  zyk_common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto any = *zyk_common::SocketAddr::parse("127.0.0.1:0");
  (void)::bind(fd.get(), any.data(), any.size());
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
  return zyk_common::SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len)->port();
}

// A child process in a process group of its own, its output in `log_path`;
// the group is terminated (then killed) when this goes.
class ExternalServer {
 public:
  // `stdin_path`: a file the server reads as its standard input.
  ExternalServer(std::vector<std::string> argv, const std::string& log_path,
                 const std::string& stdin_path = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdin_path.empty()) posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ExternalServer(const ExternalServer&) = delete;
  ExternalServer& operator=(const ExternalServer&) = delete;
  ~ExternalServer() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (reaped_) return;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  bool started() const { return pid_ > 0; }

  // Waits (real time: the server is another process) until something
  // listens on 127.0.0.1:port, for at most 10 s. It looks at
  // /proc/net/tcp rather than connecting: a server that serves one
  // connection at a time would spend itself on a probe.
  bool wait_for_port(uint16_t port) const {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (int i = 0; i < 1000; ++i) {
      std::ifstream table("/proc/net/tcp");
      std::string local, remote, state, skip;
      std::string line;
      std::getline(table, line);  // the heading
      while (table >> skip >> local >> remote >> state) {
        if (local == wanted && state == "0A") return true;
        std::getline(table, line);
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it gave up
        reaped_ = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  mutable bool reaped_ = false;
};

}  // namespace wire_test
