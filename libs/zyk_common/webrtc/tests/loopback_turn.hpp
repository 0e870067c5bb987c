/*
 * Runs a TURN server as a child process for the lifetime of one object. The constructor asks the
 * kernel for an unused loopback UDP port, puts it on the server's command line and spawns it
 * without waiting. A caller then uses `ready()`, which polls by trying to bind that same port,
 * before connecting to `port()`. The pid is the shared state: a positive value means a child that
 * still has to be reaped.
 */
#pragma once

// Debian's coturn on 127.0.0.1 for the tests with real peers: one long-term
// user "u" / "p", relays on loopback allowed, no TLS. The server is a child
// process of the test, ended (by its pid) when the object goes.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zyk_common::webrtc::test_peers {

// A UDP port of 127.0.0.1 that nothing uses now, or 0.
inline uint16_t free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  // With `sin_port` left at 0, bind makes the kernel pick a free port, and getsockname reads it
  // back into `a`.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

inline bool udp_port_taken(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // Any bind failure counts as taken, not just an address in use.
  bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  close(fd);
  return taken;
}

inline bool coturn_installed() { return access("/usr/bin/turnserver", X_OK) == 0; }

class Coturn {
 public:
  Coturn() {
    port_ = free_udp_port();
    std::vector<std::string> args = {"turnserver",
                                     "-n",
                                     "--listening-ip=127.0.0.1",
                                     "--relay-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port_),
                                     "--min-port=49152",
                                     "--max-port=65535",
                                     "--lt-cred-mech",
                                     "--user=u:p",
                                     "--realm=test",
                                     "--allow-loopback-peers",
                                     "--no-tls",
                                     "--no-dtls",
                                     "--no-cli",
                                     "--log-file=stdout",
                                     "--pidfile=/dev/null"};
    std::vector<char*> argv;
    // These pointers refer to the strings in `args`, which must stay unchanged until the spawn;
    // the list must end in a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp returns an error number and may leave the pid unspecified on failure, so it is
    // reset to -1.
    if (posix_spawnp(&pid_, "turnserver", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Coturn() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Blocks until the child has exited and reaps it, so no zombie remains.
      waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would signal and wait for the same pid twice.
  Coturn(const Coturn&) = delete;
  Coturn& operator=(const Coturn&) = delete;

  // Whether it listens, waiting up to 10 s for it.
  bool ready() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (udp_port_taken(port_)) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // The child is already reaped here, so its pid may be reused; -1 keeps the destructor from
        // signalling it.
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zyk_common::webrtc::test_peers
