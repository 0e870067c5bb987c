// The socket folder and listener, run in-process as root in a fresh root.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <platform/fake/fakes.hpp>
#include <platform/peer_credentials.hpp>
#include <platform/process_info.hpp>
#include <service/ipc_fs.hpp>
#include <test_support/app_names.hpp>
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>

namespace {

namespace fs = std::filesystem;
using libpallorin::service::bind_ipc_listener;
using libpallorin::service::read_pid_file;
using libpallorin::service::remove_entry_at;

std::string home() { return test_support::test_home(); }

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can already read it. An existing file is cut to zero first, so a short text leaves no
// tail of a longer one.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(PidFile, ReadsOnlyADecimalPid) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<uint64_t> pid;
  };
  // 18446744073709551616 is 2^64, one more than a uint64_t holds. In the 64-byte case "12" and 62
  // spaces fill the window exactly, so "34" starts at offset 64 and is never seen. In the last
  // case 63 spaces leave room for one digit, so "12" reads as 1. The invalid UTF-8 literal is
  // split because "\xff2" would be taken as a single hex escape.
  const Case cases[] = {
      {"plain", "12", 12},
      {"plus sign", "+12", 12},
      {"white space around", " 12\n", 12},
      {"zero", "0", 0},
      {"empty", "", std::nullopt},
      {"u64 overflow", "18446744073709551616", std::nullopt},
      {"invalid UTF-8",
       "1\xff"
       "2",
       std::nullopt},
      {"minus", "-12", std::nullopt},
      {"two numbers", "12 13", std::nullopt},
      // "12 … 34" would be no number; the "34" lies past the first 64 bytes.
      {"only the first 64 bytes", "12" + std::string(62, ' ') + "34", 12},
      {"cut inside the number", std::string(63, ' ') + "12", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = home() + "/pid";
    write_file(path, c.bytes);
    EXPECT_EQ(read_pid_file(path), c.pid);
  }
  // Not a regular file, or not there: no pid (a FIFO without a writer
  // must not block the reader).
  std::string fifo = home() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_pid_file(fifo), std::nullopt);
  fs::create_directory(home() + "/dir");
  EXPECT_EQ(read_pid_file(home() + "/dir"), std::nullopt);
  write_file(home() + "/target", "12");
  // The target holds a valid "12", so the missing pid can only come from refusing the link, not
  // from the content behind it.
  fs::create_symlink(home() + "/target", home() + "/link");
  EXPECT_EQ(read_pid_file(home() + "/link"), std::nullopt);
  EXPECT_EQ(read_pid_file(home() + "/missing"), std::nullopt);
}

TEST(RemoveEntryAt, RemovesOneEntryWithoutFollowingLinks) {
  std::string dir = home() + "/d";
  fs::create_directories(dir + "/full");
  write_file(dir + "/full/x", "x");
  fs::create_directory(dir + "/empty");
  write_file(dir + "/file", "x");
  write_file(home() + "/outside", "keep");
  fs::create_symlink(home() + "/outside", dir + "/link");
  // Entries are named relative to this descriptor. The path goes along as well and shows up in the
  // error texts below.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  EXPECT_TRUE(remove_entry_at(fd, dir, "file").ok());
  EXPECT_TRUE(remove_entry_at(fd, dir, "link").ok());
  // Removing "link" must take away the link itself and leave the file it points to.
  EXPECT_TRUE(fs::exists(home() + "/outside"));
  EXPECT_TRUE(remove_entry_at(fd, dir, "empty").ok());
  // An entry that is already gone counts as success, so a caller need not check for it first.
  EXPECT_TRUE(remove_entry_at(fd, dir, "never-there").ok());
  // Removal is not recursive: a folder that still holds "x" is an error. Finding the text at
  // position 0 with rfind(…, 0) tests a prefix, which leaves the system's wording after "err="
  // open.
  auto full = remove_entry_at(fd, dir, "full");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(
      full.error().text.rfind(
          "failed to remove preexisting ipc parent dir entry by fd: parent=" + dir + ", entry=full, err=", 0),
      0u)
      << full.error().text;
  // "full/x" exists, yet the name is refused as invalid input, so an entry name cannot reach below
  // the parent folder.
  auto slash = remove_entry_at(fd, dir, "full/x");
  ASSERT_FALSE(slash.ok());
  EXPECT_EQ(slash.error().kind, zyk::ErrorKind::InvalidInput);
  EXPECT_EQ(slash.error().text,
            "invalid ipc parent entry name (contains '/'): parent=" + dir + ", entry=full/x");
  // The explicit length 3 keeps the zero byte in the string. Taken as a C string the name would
  // end after "a" and mean another entry.
  EXPECT_FALSE(remove_entry_at(fd, dir, std::string("a\0b", 3)).ok());
  ::close(fd);
}

// bind_ipc_listener for "_service" as root, in a fresh temporary root.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, which matters because the bodies
    // change owners and user ids.
    if (::geteuid() != 0) GTEST_SKIP() << "the service folder's owner rules need root";
    fakes_ = test_support::install_fakes();
    fakes_.accounts->set_uids(0, 0);
    test_support::set_tmp_root(home() + "/tmp");
    fs::create_directories(home() + "/tmp");
    context_.user_accounts = fakes_.accounts;
    // Only the accounts are fake. Peer credentials and process info are the Linux ones, as the
    // tests work with real sockets, pids and forked children.
    context_.peer_credentials = std::make_shared<platform::LinuxPeerCredentials>();
    context_.process_info = std::make_shared<platform::LinuxProcessInfo>();
  }

  // Runs the coroutine to its end on the calling thread. Once run() is out of work the context
  // stays stopped, so without restart() a second bind() in the same test would return from run()
  // at once with no result.
  zyk::Result<zyk_common::UniqueFd> bind() {
    std::optional<zyk::Result<zyk_common::UniqueFd>> result;
    boost::asio::co_spawn(io_, zyk_common::detail::as_optional(bind_ipc_listener(context_, "_service")),
                          [&](std::exception_ptr, std::optional<zyk::Result<zyk_common::UniqueFd>> r) {
                            result = std::move(*r);
                          });
    io_.run();
    io_.restart();
    return std::move(*result);
  }

  // Tests plant entries under these two paths before bind(), so they have to match the paths the
  // listener works out for "_service".
  std::string folder() const { return home() + "/tmp/Tessaly-service"; }
  std::string socket() const { return folder() + "/ipc_service"; }

  // A socket file with nobody listening, as a crashed server leaves it.
  void leave_stale_socket() {
    // Closing a bound Unix socket does not remove its file, so the path stays behind while a
    // connect to it is refused. The path and its final zero byte must fit into sun_path.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  test_support::Fakes fakes_;
  boost::asio::io_context io_;
  // An io_context cannot be copied, so the context refers to io_, which has to be declared before
  // it.
  zyk::ServiceContext context_{.io = io_};
  test_support::LogCapture log_;
};

TEST_F(Listener, RepairsModeAndOwnerAndScrubsBothEntries) {
  for (uid_t owner : {uid_t{0}, uid_t{1234}}) {
    SCOPED_TRACE(owner);
    // The round before left its own socket, pid file and repaired folder; each owner must start
    // from the bad state again.
    fs::remove_all(folder());
    fs::create_directory(folder());
    ::chmod(folder().c_str(), 0777);
    ::chown(folder().c_str(), owner, 0);
    write_file(socket(), "planted");
    write_file(socket() + ".pid", "1");  // names init: a live process of another name
    auto listener = bind();
    ASSERT_TRUE(listener.ok()) << listener.error().text;
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    // With 0711 other users can pass through the folder to a name they know but cannot list it,
    // and 0666 on the socket lets them connect.
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    EXPECT_EQ(st.st_uid, 0u);
    // lstat looks at the entry itself, so a link to a socket would not pass.
    ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    std::ifstream pid(socket() + ".pid");
    std::string text((std::istreambuf_iterator<char>(pid)), {});
    EXPECT_EQ(text, std::to_string(::getpid()));
  }
}

TEST_F(Listener, RefusesALinkOrAFileInTheFoldersPlace) {
  fs::create_directory(home() + "/elsewhere");
  fs::create_directory_symlink(home() + "/elsewhere", folder());
  auto linked = bind();
  ASSERT_FALSE(linked.ok());
  const std::string expected =
      "failed to open ipc parent dir (no-follow): postfix=_service, parent=" + folder() + ", err=";
  EXPECT_EQ(linked.error().text.rfind(expected, 0), 0u) << linked.error().text;
  // An empty target shows that nothing was created through the link before the failure.
  EXPECT_TRUE(fs::is_empty(home() + "/elsewhere"));

  // This removes the link, not the folder behind it, and frees the name for the plain file.
  fs::remove(folder());
  write_file(folder(), "a file");
  auto file = bind();
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().text.rfind(expected, 0), 0u) << file.error().text;
}

TEST_F(Listener, StaleSocketOfADeadServerIsReplaced) {
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0711);
  leave_stale_socket();
  // The child gives a pid that was real and has ended. It must be reaped first, since a zombie
  // still holds its pid. _exit skips the exit handlers and buffers copied from the test process.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  write_file(socket() + ".pid", std::to_string(dead));
  auto listener = bind();
  ASSERT_TRUE(listener.ok()) << listener.error().text;
}

TEST_F(Listener, AFolderInTheSocketsPlace) {
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0711);
  fs::create_directory(socket());
  ASSERT_TRUE(bind().ok());  // an empty one is removed

  fs::remove_all(folder());
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0711);
  fs::create_directories(socket() + "/inside");
  auto blocked = bind();
  // The inner folder makes the removal fail, and the bind then meets a taken path. Both counts
  // span the whole test, so 1 also shows that the first bind() logged neither line.
  EXPECT_FALSE(blocked.ok());
  EXPECT_EQ(
      log_.count_containing("Failed to remove stale ipc socket via secure parent fd: postfix=_service, err="),
      1u);
  EXPECT_EQ(log_.count_containing("Failed to start ipc_service server at path " + socket()), 1u);
}

TEST_F(Listener, APidFileThatIsALinkOrAFolderIsReportedAndServed) {
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0711);
  write_file(home() + "/victim", "keep");
  fs::create_symlink(home() + "/victim", socket() + ".pid");
  auto listener = bind();
  ASSERT_TRUE(listener.ok()) << listener.error().text;
  EXPECT_EQ(log_.count_containing("Failed to write pid file for postfix '_service', path='" + socket() +
                                  ".pid', err=failed to open pid file with no-follow"),
            1u);
  std::ifstream victim(home() + "/victim");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(victim)), {}), "keep");

  // Lets go of the first listener, so the second bind() finds a socket file that nobody serves.
  listener = zyk::Result<zyk_common::UniqueFd>(zyk_common::UniqueFd());
  fs::remove(socket() + ".pid");
  fs::create_directory(socket() + ".pid");
  ASSERT_TRUE(bind().ok());
  // The count is cumulative: one line for the link and one for the folder.
  EXPECT_EQ(log_.count_containing("Failed to write pid file for postfix '_service'"), 2u);
}

TEST_F(Listener, ASocketServedByAnotherUserIsNotBelieved) {
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0711);
  int ready[2];
  // The pipe holds the parent back until the child listens; otherwise bind() could run before
  // there is a socket to find.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t other = ::fork();
  if (other == 0) {
    // Bound as root, listening as 1234: the kernel reports the listener's
    // credentials as of listen().
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket().c_str());
    // The bind has to come before the change of user, because only root may create entries in the
    // 0711 folder.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
    // The child never accepts. The backlog is enough for a connect to succeed, so the socket looks
    // served.
    if (::setresuid(1234, 1234, 1234) != 0 || ::listen(fd, 8) != 0) ::_exit(2);
    char c = 1;
    (void)::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto listener = bind();
  EXPECT_TRUE(listener.ok()) << (listener.ok() ? "" : listener.error().text);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

}  // namespace
