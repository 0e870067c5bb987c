// A stand-in for the application's executables inside a fake bundle, for
// the update tests. Copied into <bundle>/Contents/MacOS as both the main
// executable and "service"; what it does follows its name and arguments:
//   service --write-plists  writes the launch definitions under
//                           $FAKE_SYSTEM_ROOT, or hangs or fails when
//                           Contents/Resources/write-plists says so
//   service                 the daemon: serves <tmp>/<app>-service/ipc_service,
//                           or exits at once when Contents/Resources/exit-at-once exists,
//                           or runs without ever serving when .../never-serves exists
//   <app> --server          the agent: serves <tmp>/<app>-<euid>/ipc
//   <app>                   a graphical process: waits to be killed
// Served channels answer HasNoActiveConns with $FAKE_ANSWER ("true",
// "false", "null", "other", "silent"; default "true") and SyncConfig with an
// empty SyncConfig.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <updater/launch_definitions.hpp>

namespace {

// A variable set to empty text counts as unset, so an empty FAKE_ANSWER still means "true".
std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// A missing file reads as empty text, which selects normal behaviour. Trailing newlines and spaces
// are dropped so that "hang\n" still equals "hang".
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

// A stream socket may deliver fewer bytes than asked, hence the loop. End of stream and errors
// both give false; a length of zero succeeds without reading.
bool read_exact(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The length is stored shifted left by two, and the low two bits tell how many header bytes follow
// the first. A payload of 33 bytes gets the single header byte 132.
void write_frame(int fd, const std::string& payload) {
  std::string frame;
  uint64_t n = payload.size();
  if (n < 64) {
    frame.push_back(static_cast<char>(n << 2));
  } else {
    // For 100 bytes this gives 400 | 1 = 401, sent low byte first as 0x91 0x01. Two bytes leave 14
    // bits for the length, so this form reaches 16383.
    uint32_t h = static_cast<uint32_t>(n << 2) | 1;
    frame.push_back(static_cast<char>(h & 0xff));
    frame.push_back(static_cast<char>(h >> 8));
  }
  frame += payload;
  (void)!::write(fd, frame.data(), frame.size());
}

// Answers frames on one connection until the peer closes it or a read fails.
void serve_one(int fd, const std::string& answer) {
  for (;;) {
    unsigned char first = 0;
    if (!read_exact(fd, reinterpret_cast<char*>(&first), 1)) return;
    // The reverse of write_frame: 0x91 has low bits 1, so two header bytes are read, and 401 >> 2
    // gives back 100.
    size_t head = (first & 3) + 1;
    uint64_t value = first;
    for (size_t i = 1; i < head; ++i) {
      unsigned char b = 0;
      if (!read_exact(fd, reinterpret_cast<char*>(&b), 1)) return;
      value |= static_cast<uint64_t>(b) << (8 * i);
    }
    std::string payload(static_cast<size_t>(value >> 2), '\0');
    if (!read_exact(fd, payload.data(), payload.size())) return;
    if (payload.find("\"HasNoActiveConns\"") != std::string::npos) {
      // The question is recorded before the answer is chosen, so even a silent process leaves one
      // line per request under its uid.
      std::ofstream(env("FAKE_STATE", "/tmp") + "/asked-" + std::to_string(::geteuid()), std::ios::app)
          << "asked\n";
      // The connection stays open without a reply, leaving the caller to its own time limit.
      if (answer == "silent") continue;
      if (answer == "other") {
        write_frame(fd, R"({"t":"ClickTime","c":0})");
      } else {
        // The answer is inserted without quotes, so true, false and null become JSON literals.
        write_frame(fd, R"({"t":"HasNoActiveConns","c":)" + answer + "}");
      }
    } else if (payload.find("\"SyncConfig\"") != std::string::npos) {
      write_frame(fd, R"({"t":"SyncConfig","c":null})");
    }
  }
}

// The folder may already exist, so a failed mkdir is ignored. An old socket file must be unlinked
// first, because bind refuses a path that exists.
[[noreturn]] void serve(const std::string& folder, const std::string& path) {
  ::mkdir(folder.c_str(), 0700);
  ::unlink(path.c_str());
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
    std::perror("fake_app: bind");
    std::exit(2);
  }
  const std::string answer = env("FAKE_ANSWER", "true");
  for (;;) {
    int c = ::accept(s, nullptr, nullptr);
    if (c < 0) continue;
    // One connection is served at a time; others wait in the listen queue until this peer closes.
    serve_one(c, answer);
    ::close(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  char exe[PATH_MAX] = {};
  // The executable's real path locates the bundle whatever argv[0] says. For
  // .../Tessaly.app/Contents/MacOS/service the steps below give the name "service" and the app
  // "Tessaly".
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 2;
  std::string self(exe, static_cast<size_t>(n));
  std::string name = self.substr(self.rfind('/') + 1);
  std::string macos = self.substr(0, self.rfind('/'));
  std::string contents = macos.substr(0, macos.rfind('/'));
  std::string bundle = contents.substr(0, contents.rfind('/'));
  std::string app = bundle.substr(bundle.rfind('/') + 1);
  if (app.size() > 4 && app.ends_with(".app")) app.resize(app.size() - 4);
  const std::string tmp_root = env("FAKE_TMP_ROOT", "/tmp");
  std::string first = argc > 1 ? argv[1] : "";

  if (name == "service") {
    if (first == "--write-plists") {
      std::string knob = read_text(contents + "/Resources/write-plists");
      if (knob == "hang") {
        std::fputs("starting to write\n", stderr);
        std::fflush(stderr);
        // The pid is left behind so that a test can check that the process was killed.
        std::ofstream(env("FAKE_STATE", "/tmp") + "/write-plists.pid") << ::getpid();
        for (;;) ::pause();
      }
      if (knob == "fail") {
        std::fputs("cannot write: disk on fire\n", stderr);
        return 3;
      }
      return libpallorin::updater::write_plists_main(env("FAKE_SYSTEM_ROOT", ""), app, std::nullopt);
    }
    // These checks come after --write-plists, so a bundle can write its definitions and still fail
    // as a daemon.
    if (::access((contents + "/Resources/exit-at-once").c_str(), F_OK) == 0) return 1;
    if (::access((contents + "/Resources/never-serves").c_str(), F_OK) == 0) {
      for (;;) ::pause();
    }
    serve(tmp_root + "/" + app + "-service", tmp_root + "/" + app + "-service/ipc_service");
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--server") {
      // The effective uid names the folder, so agents of different users do not share a socket.
      std::string folder = tmp_root + "/" + app + "-" + std::to_string(::geteuid());
      serve(folder, folder + "/ipc");
    }
  }
  for (;;) ::pause();
}
