// Load on the real service process (run by scripts/bench, not by ctest):
// a burst of 1,000 authorized clients x 20 SyncConfig round trips, after
// which the daemon should give its memory back; then 1,000 clients connected
// at once, 100 round trips each; then 1,000 connects of a refused identity
// while the authorized clients run again. Prints the rates, the refusals and
// the daemon's VmRSS (idle, 5 s after the burst, peak); exits non-zero when a
// reply is missing or wrong, a client is refused or dropped, or the daemon
// died.
//
// The service and this program are copied side by side into a temporary
// bundle folder, this program under the application's name, so that the
// daemon's peer checks admit it; the refused identity is this program run
// from outside that folder. Needs root (the service folder's rules).
//
//   ipc_service_load <path of the built service>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <ipc/data.hpp>
#include <zyk_common/bytes_codec.hpp>

namespace {

namespace fs = std::filesystem;
namespace ipc = libpallorin::ipc;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 1000;
constexpr int kRoundTrips = 100;
constexpr int kBurstRoundTrips = 20;

std::string frame_of(const ipc::Data& message) {
  std::string text = ipc::write_data_message(message).value();
  zyk_common::bytes_codec::FrameCodec codec;
  auto out = zyk_common::BytesMut::with_capacity(text.size() + 4);
  (void)codec.encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
  return std::string(out.view());
}

bool read_exact(int fd, char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buf + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One reply frame: a filled SyncConfig is the only right answer.
bool read_sync_reply(int fd) {
  unsigned char head[4] = {};
  if (!read_exact(fd, reinterpret_cast<char*>(head), 1)) return false;
  size_t header = (head[0] & 3u) + 1;
  if (header > 1 && !read_exact(fd, reinterpret_cast<char*>(head + 1), header - 1)) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < header; ++i) value |= uint64_t{head[i]} << (8 * i);
  std::string payload(static_cast<size_t>(value >> 2), '\0');
  if (!read_exact(fd, payload.data(), payload.size())) return false;
  auto message = ipc::parse_data_message(payload);
  auto* sync = message ? std::get_if<ipc::data::SyncConfig>(&*message) : nullptr;
  return sync != nullptr && sync->value.has_value();
}

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (errno != EAGAIN) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
  return -1;
}

// Client mode: all connections at once, then the round trips on each in
// turn, many clients interleaved by threads. Exit 0 when all went well.
int run_clients(const std::string& socket_path, int clients, int round_trips) {
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) {
    int fd = connect_to(socket_path);
    if (fd < 0) {
      std::fprintf(stderr, "client %d could not connect: %s\n", i, std::strerror(errno));
      return 1;
    }
    fds.push_back(fd);
  }
  const std::string request = frame_of(ipc::data::SyncConfig{});
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  const int threads = 16;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int r = 0; r < round_trips; ++r) {
        for (size_t i = static_cast<size_t>(t); i < fds.size(); i += threads) {
          if (::send(fds[i], request.data(), request.size(), MSG_NOSIGNAL) !=
                  static_cast<ssize_t>(request.size()) ||
              !read_sync_reply(fds[i])) {
            ++failures;
            return;
          }
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int fd : fds) ::close(fd);
  return failures.load() == 0 ? 0 : 1;
}

// Refused mode: connects and expects the daemon to close without a word.
int run_refused(const std::string& socket_path, int connects) {
  int served = 0;
  for (int i = 0; i < connects; ++i) {
    int fd = connect_to(socket_path);
    if (fd < 0) continue;
    const std::string request = frame_of(ipc::data::SyncConfig{});
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (read_sync_reply(fd)) ++served;
    ::close(fd);
  }
  return served == 0 ? 0 : 1;
}

long vm_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& tmp_root) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TESSALY_TMP_ROOT", tmp_root.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--clients") {
    return run_clients(argv[2], kClients, std::atoi(argv[3]));
  }
  if (argc == 3 && std::string(argv[1]) == "--refused") return run_refused(argv[2], kClients);
  if (argc != 2) {
    std::fprintf(stderr, "usage: ipc_service_load <service executable>\n");
    return 2;
  }
  if (::geteuid() != 0) {
    std::printf("ipc_service_load: skipped (needs root)\n");
    return 0;
  }
  // Room for 1,000 connections on both sides (children inherit it).
  rlimit limit{8192, 8192};
  ::setrlimit(RLIMIT_NOFILE, &limit);

  char templ[] = "/tmp/ipc-service-load-XXXXXX";
  std::string base = ::mkdtemp(templ);
  std::string bundle = base + "/bundle", tmp = base + "/tmp";
  fs::create_directories(bundle);
  fs::create_directories(tmp);
  ::setenv("HOME", base.c_str(), 1);
  fs::copy_file(argv[1], bundle + "/service");
  fs::copy_file("/proc/self/exe", bundle + "/Tessaly");
  const std::string socket_path = tmp + "/Tessaly-service/ipc_service";

  pid_t daemon = spawn({bundle + "/service"}, tmp);
  for (int i = 0; i < 500 && !fs::exists(socket_path + ".pid"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  long idle_rss = vm_rss_kib(daemon);

  std::atomic<long> peak{idle_rss};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      long rss = vm_rss_kib(daemon);
      if (rss > peak) peak = rss;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // The burst: what the daemon holds once it is over and has settled.
  int burst_status = wait_status(
      spawn({bundle + "/Tessaly", "--clients", socket_path, std::to_string(kBurstRoundTrips)}, tmp));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  long rss_after_burst = vm_rss_kib(daemon);

  // 1,000 round trips (one per client).
  int warm_status = wait_status(spawn({bundle + "/Tessaly", "--clients", socket_path, "1"}, tmp));
  long rss_after_1k = vm_rss_kib(daemon);

  auto start = Clock::now();
  int clients_status = wait_status(spawn({bundle + "/Tessaly", "--clients", socket_path, "100"}, tmp));
  long rss_after_100k = vm_rss_kib(daemon);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double rate = kClients * kRoundTrips / seconds;

  // The refused identity (this program outside the bundle) during a second run.
  start = Clock::now();
  pid_t again = spawn({bundle + "/Tessaly", "--clients", socket_path, "100"}, tmp);
  int refused_status = wait_status(spawn({"/proc/self/exe", "--refused", socket_path}, tmp));
  int again_status = wait_status(again);
  double rate_during = kClients * kRoundTrips / std::chrono::duration<double>(Clock::now() - start).count();

  sampling = false;
  sampler.join();
  bool alive = ::kill(daemon, 0) == 0;
  std::ifstream log(base + "/Library/Logs/Tessaly/service/service_rCURRENT.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  size_t rejection_lines = 0;
  for (size_t pos = 0; (pos = text.find("due to executable mismatch", pos)) != std::string::npos; ++pos) {
    ++rejection_lines;
  }
  ::kill(daemon, SIGKILL);
  ::waitpid(daemon, nullptr, 0);
  fs::remove_all(base);

  std::printf("authorized: %d clients x %d round trips: %s, %.0f round trips/s\n", kClients, kRoundTrips,
              clients_status == 0 ? "all replies complete" : "FAILED", rate);
  std::printf(
      "during %d refused connects: %s, %.0f round trips/s (%.2fx of before); refused: %s, %zu lines\n",
      kClients, again_status == 0 ? "all replies complete" : "FAILED", rate_during, rate_during / rate,
      refused_status == 0 ? "none served" : "SOME SERVED", rejection_lines);
  std::printf(
      "burst: %d clients x %d round trips: %s; daemon VmRSS idle %ld KiB, 5 s after it %ld KiB (%+ld KiB)\n",
      kClients, kBurstRoundTrips, burst_status == 0 ? "all replies complete" : "FAILED", idle_rss,
      rss_after_burst, rss_after_burst - idle_rss);
  std::printf(
      "daemon VmRSS: idle %ld KiB, after 1,000 round trips %ld KiB, after 100,000 more %ld KiB, "
      "peak %ld KiB; %s\n",
      idle_rss, rss_after_1k, rss_after_100k, peak.load(), alive ? "alive" : "DIED");
  bool ok = burst_status == 0 && warm_status == 0 && clients_status == 0 && again_status == 0 &&
            refused_status == 0 && alive && rejection_lines == static_cast<size_t>(kClients) &&
            rate_during * 2 >= rate;
  return ok ? 0 : 1;
}
