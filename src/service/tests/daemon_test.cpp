// The built service and its client, run as processes in a temporary root.

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <test_support/home.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The daemon and its client in one folder, the client under the
// application's name, as in the bundle.
struct Bundle {
  std::string dir;
  std::string service;
  std::string client;
};

// A folder every user may traverse (the test's HOME is private), for the
// bundle and the temporary root that switched users reach.
std::string& shared_base() {
  // Daemon::SetUp fills this in, and the path helpers below build on it. It stays empty when SetUp
  // skips, which TearDown checks before it removes anything.
  static std::string base;
  return base;
}

Bundle make_bundle(const std::string& name) {
  Bundle b;
  b.dir = shared_base() + "/" + name;
  fs::create_directories(b.dir);
  b.service = b.dir + "/service";
  b.client = b.dir + "/Tessaly";
  // Copies, so that both programs really lie in one folder as the daemon's peer check demands.
  // copy_file carries the permission bits over, which keeps them executable.
  fs::copy_file(SERVICE_BIN, b.service, fs::copy_options::overwrite_existing);
  fs::copy_file(IPCCTL_BIN, b.client, fs::copy_options::overwrite_existing);
  return b;
}

std::string tmp_root() { return shared_base() + "/tmp"; }
std::string service_folder() { return tmp_root() + "/Tessaly-service"; }
std::string socket_path() { return service_folder() + "/ipc_service"; }
std::string log_file() {
  return test_support::test_home() + "/Library/Logs/Tessaly/service/service_rCURRENT.log";
}

// A missing file gives an empty string, so callers may poll for a log that has not been created
// yet.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // the child's standard output, when captured
};

// Starts `argv` with the test environment; `uid` switches user first;
// `close_stdout` starts it with descriptor 1 closed.
Child spawn(const std::vector<std::string>& argv, std::optional<uid_t> uid = std::nullopt,
            bool close_stdout = false, bool capture = false) {
  int pipe_fds[2] = {-1, -1};
  if (capture) {
    EXPECT_EQ(::pipe(pipe_fds), 0);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TESSALY_TMP_ROOT", tmp_root().c_str(), 1);
    ::setenv("TESSALY_TEST_CONSOLE_UID", "501", 1);
    // Descriptor 1 becomes the write end, and the two original descriptors are closed. A leftover
    // write end would be inherited by the program and could delay the end of file that drain waits
    // for.
    if (capture) {
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
    }
    if (close_stdout) ::close(1);
    // Sets the real, effective and saved ids together, so the program cannot return to root.
    // Status 126 marks a failed switch and 127 a failed exec.
    if (uid && ::setresuid(*uid, *uid, *uid) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer as the end mark.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Child c{pid, -1};
  // The parent must give up its own write end, or drain would never see the end of file.
  if (capture) {
    ::close(pipe_fds[1]);
    c.out_fd = pipe_fds[0];
  }
  return c;
}

// Polls so that a hanging child cannot block the test. An exit gives its status, a signal 128 plus
// its number (SIGKILL, 9, gives 137). At the limit the child is killed and reaped, and the result
// is -1.
int wait_exit(pid_t pid, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Reads the whole log again on each pass, so it also finds lines written before the call.
bool wait_for_log(const std::string& needle, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (read_all(log_file()).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The shared libraries an ELF file needs: the DT_NEEDED entries of its
// dynamic section. Empty when the file is no 64-bit ELF file with one.
std::vector<std::string> needed_libraries(const std::string& path) {
  const std::string bytes = read_all(path);
  // Subtracts where offset + size could overflow. With 100 bytes, offset 90 and size 20 fail
  // because 20 is more than the 10 left.
  auto fits = [&bytes](uint64_t offset, uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
  };
  Elf64_Ehdr header;
  if (!fits(0, sizeof header)) return {};
  // Copied out because the bytes of a string need not be aligned for the struct.
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr)) {
    return {};
  }
  // Fails for an index past the section count or a header outside the file; the loop over the
  // sections uses that failure as its end.
  auto section = [&](size_t index, Elf64_Shdr& out) {
    uint64_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
    if (index >= header.e_shnum || !fits(at, sizeof out)) return false;
    std::memcpy(&out, bytes.data() + at, sizeof out);
    return true;
  };
  std::vector<std::string> needed;
  Elf64_Shdr dynamic, strings;
  for (size_t i = 0; section(i, dynamic); ++i) {
    // sh_link of a dynamic section is the index of the string table that holds its names.
    if (dynamic.sh_type != SHT_DYNAMIC || !section(dynamic.sh_link, strings)) continue;
    for (uint64_t at = dynamic.sh_offset;
         at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size && fits(at, sizeof(Elf64_Dyn));
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::memcpy(&entry, bytes.data() + at, sizeof entry);
      // DT_NULL ends the entries, even when the section has room after it.
      if (entry.d_tag == DT_NULL) break;
      // For DT_NEEDED the value is an offset into the string table, so it must lie below the
      // table's size.
      if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= strings.sh_size) continue;
      uint64_t name_at = strings.sh_offset + entry.d_un.d_val;
      if (!fits(name_at, 1)) continue;
      // The name runs to its null byte. One cut off by the end of the file still stops at the
      // terminator that c_str() guarantees.
      needed.emplace_back(bytes.c_str() + name_at);
    }
  }
  return needed;
}

TEST(ServiceProgram, LoadsNothingOfTheWebRtcStack) {
  const auto needed = needed_libraries(SERVICE_BIN);
  // Without this, an unreadable file would give an empty list and the loop below would pass
  // without checking anything.
  ASSERT_TRUE(std::any_of(needed.begin(), needed.end(), [](const std::string& lib) {
    return lib.starts_with("libc.so");
  })) << "the dynamic section was not read";
  for (const auto& lib : needed) {
    SCOPED_TRACE(lib);
    for (const char* stack : {"libnice", "libglib", "libgobject", "libgio", "libusrsctp"}) {
      // Compares prefixes, so a version suffix such as in "libglib-2.0.so.0" makes no difference.
      EXPECT_FALSE(lib.starts_with(stack));
    }
  }
}

long vm_rss_kib(pid_t pid) {
  std::istringstream status(read_all("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of "VmRSS:"; strtol passes over the padding and stops before the
    // unit. When the process is gone there is no such line and the result is -1.
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon's folder rules and user switches need root";
    char templ[] = "/tmp/service-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    // mkdtemp makes the folder with mode 0700. The chmod that follows opens it, so that the
    // switched users 501 and 65534 can reach the bundle.
    shared_base() = templ;
    ::chmod(templ, 0755);
    // The mode is set separately because the umask applies to folders made by create_directories.
    // 01777 is the usual mode of /tmp: everyone may write, but only owners may remove.
    fs::create_directories(tmp_root());
    ::chmod(tmp_root().c_str(), 01777);
    bundle_ = make_bundle("bundle");
  }
  void TearDown() override {
    // SIGKILL also ends a daemon that a test left stopped. Each one is reaped before its folder is
    // removed.
    for (pid_t p : started_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    // googletest runs TearDown after a skipped SetUp too, and then there is no folder.
    if (!shared_base().empty()) fs::remove_all(shared_base());
  }
  pid_t start_daemon(std::vector<std::string> args = {}, bool close_stdout = false) {
    args.insert(args.begin(), bundle_.service);
    Child c = spawn(args, std::nullopt, close_stdout);
    // Recorded before the wait, so TearDown also ends a daemon that never logs its start.
    started_.push_back(c.pid);
    EXPECT_TRUE(wait_for_log("Started protected ipc service server: postfix=_service"));
    return c.pid;
  }
  // Runs the client; its exit status and output.
  std::pair<int, std::string> sync_config(const std::string& client,
                                          std::optional<uid_t> uid = std::nullopt) {
    Child c = spawn({client, "sync-config"}, uid, false, true);
    // Drained before the wait: a client with more output than the pipe holds would block on
    // writing and never exit.
    std::string out = drain(c.out_fd);
    return {wait_exit(c.pid), out};
  }

  Bundle bundle_;
  std::vector<pid_t> started_;
};

TEST_F(Daemon, ServesItsFolderSocketAndPidFile) {
  pid_t pid = start_daemon();
  struct stat st {};
  ASSERT_EQ(::stat(service_folder().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits. With 0711 other
  // users can reach the socket by its name but cannot list the folder.
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Any user may connect to the socket; the peer checks decide afterwards who is served.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  ASSERT_EQ(::stat((socket_path() + ".pid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // An exact comparison: the file holds the digits of the pid and no line end.
  EXPECT_EQ(read_all(socket_path() + ".pid"), std::to_string(pid));

  std::string log = read_all(log_file());
  EXPECT_NE(log.find("Username: root"), std::string::npos);
  EXPECT_NE(log.find("[root-update] Auto-update scheduler thread started."), std::string::npos);

  // The bundle's client, several times: the records with every secret masked.
  for (int i = 0; i < 2; ++i) {
    auto [status, out] = sync_config(bundle_.client);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("\"t\": \"SyncConfig\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"password\": \"***\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"key_pair\": \"***\""), std::string::npos) << out;
  }
}

TEST_F(Daemon, RefusesOtherExecutablesAndForeignUsers) {
  start_daemon();
  // The same client outside the service's folder.
  auto [status, out] = sync_config(IPCCTL_BIN);
  // This client runs as root, so the user check passes and the refusal is due to its location.
  EXPECT_NE(status, 0);
  EXPECT_TRUE(wait_for_log("Peer executable path mismatch on ipc channel '_service'"));

  // A user who is neither root nor the console owner (501).
  auto [nobody_status, nobody_out] = sync_config(bundle_.client, 65534);
  // Here the executable is the right one and only the uid is refused. The console owner 501 comes
  // from the environment that spawn sets.
  EXPECT_NE(nobody_status, 0);
  EXPECT_TRUE(
      wait_for_log("Rejected unauthorized connection on protected service-scoped IPC channel: "
                   "postfix=_service, peer_uid=Some(65534), active_uid=Some(501)"));
  // The console owner running the bundle's client is served.
  auto [owner_status, owner_out] = sync_config(bundle_.client, 501);
  EXPECT_EQ(owner_status, 0) << owner_out;
}

TEST_F(Daemon, ASecondDaemonLeavesTheFirstOneServing) {
  start_daemon();
  Child second = spawn({bundle_.service});
  // Failing to get the socket is logged but still ends the program with status 0.
  EXPECT_EQ(wait_exit(second.pid), 0);
  EXPECT_TRUE(wait_for_log("Failed to start ipc_service: Address already in use"));
  EXPECT_EQ(sync_config(bundle_.client).first, 0);

  // Stopped, it cannot answer the probe; its socket still stays.
  ::kill(started_.front(), SIGSTOP);
  Child third = spawn({bundle_.service});
  // Waited for while the first daemon is still stopped; after SIGCONT it could answer and the case
  // would be lost.
  EXPECT_EQ(wait_exit(third.pid), 0);
  ::kill(started_.front(), SIGCONT);
  EXPECT_EQ(sync_config(bundle_.client).first, 0);
}

TEST_F(Daemon, ArgumentsThatStartTheDaemon) {
  // Near misses of the one flag that is_write_plists_mode accepts: another flag, the wrong case,
  // the second position and an empty argument. The daemon must start with each of them.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--check-hwcodec-config"}, {"--WRITE-PLISTS"}, {"x", "--write-plists"}, {""}}) {
    SCOPED_TRACE(args.front());
    // Otherwise the line from the previous round would satisfy the wait in start_daemon at once.
    fs::remove(log_file());
    pid_t pid = start_daemon(args);
    EXPECT_EQ(sync_config(bundle_.client).first, 0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Already killed and reaped above, so TearDown must not signal this pid, which the system may
    // have given to another process.
    started_.clear();
  }
  // The exact flag in first position does not start the daemon: the program ends by itself.
  Child plists = spawn({bundle_.service, "--write-plists"});
  EXPECT_EQ(wait_exit(plists.pid), 1);
}

TEST_F(Daemon, GivesTheMemoryOfABurstBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator holds on to what is freed";
#endif
  // The burst client is the bundle's application, which the peer checks admit.
  fs::copy_file(BURST_CLIENT_BIN, bundle_.client, fs::copy_options::overwrite_existing);
  pid_t pid = start_daemon();
  auto burst = [&](int clients, int round_trips) {
    Child c = spawn({bundle_.client, socket_path(), std::to_string(clients), std::to_string(round_trips)});
    // 400 clients with 5 round trips make 2000 requests, hence a longer limit than the default 20
    // s.
    return wait_exit(c.pid, 60s);
  };
  ASSERT_EQ(burst(1, 1), 0);  // the records loaded, the first reply made
  const long idle = vm_rss_kib(pid);
  ASSERT_GT(idle, 0);
  ASSERT_EQ(burst(400, 5), 0);
  // Without giving back, 400 connections leave the daemon some 8 MiB
  // larger; the last close, soon after the client's exit, returns all but
  // about 2 MiB of it.
  const long bound = idle + 4 * 1024;
  long rss = vm_rss_kib(pid);
  // The daemon handles the last closes after the client has exited, so the size is polled for up
  // to 5 s. The bound, idle plus 4096 KiB, lies between the 2 MiB expected to stay and the 8 MiB
  // of a daemon that gives nothing back.
  for (auto end = std::chrono::steady_clock::now() + 5s;
       rss > bound && std::chrono::steady_clock::now() < end; rss = vm_rss_kib(pid)) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(rss, bound) << "idle " << idle << " KiB";
}

TEST_F(Daemon, ServesWithStandardOutputClosed) {
  // With descriptor 1 free, the first file the daemon opens may receive that number, so serving
  // must not depend on what standard output is.
  start_daemon({}, /*close_stdout=*/true);
  EXPECT_EQ(sync_config(bundle_.client).first, 0);
}

}  // namespace
