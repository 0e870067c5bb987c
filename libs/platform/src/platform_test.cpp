/*
 * Tests the Linux readers of machine uid, process arguments and peer credentials against small
 * files and real descriptors, then some fakes and the process-wide service registry. The
 * file-based tests write their input under $HOME and hand its path to the reader's constructor,
 * while a path under /nonexistent plays the missing file. The registry test installs its clock
 * before it first asks for the services, because that first use freezes the set for the whole
 * process.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <platform/fake/fakes.hpp>
#include <platform/machine_uid_reader.hpp>
#include <platform/peer_credentials.hpp>
#include <platform/process_info.hpp>
#include <platform/services.hpp>
#include <zyk_common/log_time.hpp>

namespace {

// Overwrites an earlier file of the same name, so table rows can share one. HOME must be set, as
// getenv's result goes straight into a std::string.
std::string write_file(const std::string& name, const std::string& content) {
  std::string path = std::string(std::getenv("HOME")) + "/" + name;
  // The temporary stream closes at the end of the statement, so the content is written out before
  // a reader opens the path.
  std::ofstream(path) << content;
  return path;
}

TEST(LinuxMachineUidReader, FormatsMachineIdAndFallsBack) {
  struct Case {
    const char* name;
    const char* machine_id;  // nullptr: file missing
    const char* product_uuid;
    const char* expected;  // nullptr: error
  };
  // A machine-id of 32 hexadecimal digits comes back upper-cased and grouped 8-4-4-4-12. Otherwise
  // the product uuid is expected, upper-cased, even one as short as "abc".
  const Case cases[] = {
      {"machine-id", "0123456789abcdef0123456789ABCDEF\n", nullptr, "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"short machine-id uses product uuid", "0123", "4c4c4544-0035-3010-8052-b4c04f4d4e31\n",
       "4C4C4544-0035-3010-8052-B4C04F4D4E31"},
      {"missing machine-id uses product uuid", nullptr, "abc", "ABC"},
      {"neither", nullptr, nullptr, nullptr},
      {"non-hex machine-id, empty uuid", "0123456789abcdef0123456789abcdeg", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string mid = c.machine_id ? write_file("mid", c.machine_id) : "/nonexistent/mid";
    std::string uuid = c.product_uuid ? write_file("uuid", c.product_uuid) : "/nonexistent/uuid";
    platform::LinuxMachineUidReader reader(mid, uuid);
    auto r = reader.read_machine_uid();
    if (c.expected) {
      ASSERT_TRUE(r.ok()) << r.error().text;
      EXPECT_EQ(*r, c.expected);
    } else {
      EXPECT_FALSE(r.ok());
    }
  }
}

TEST(LinuxProcessInfo, SplitsCmdlineAtNuls) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A std::string rather than a C string, because the bytes hold NULs that would cut a C string
    // short.
    std::string bytes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"program and arguments", "/usr/bin/service\0--flag\0\0x\0"s, {"/usr/bin/service", "--flag", "", "x"}},
      {"last argument without its NUL", "prog\0tail"s, {"prog", "tail"}},
      {"non-UTF-8 bytes kept", "a\xff\0"s, {"a\xff"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LinuxProcessInfo info(write_file("cmdline", c.bytes));
    auto r = info.arguments();
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, c.expected);
  }
  EXPECT_FALSE(platform::LinuxProcessInfo("/nonexistent/cmdline").arguments().ok());
  // The real one names this test program first.
  auto own = platform::LinuxProcessInfo().arguments();
  ASSERT_TRUE(own.ok());
  ASSERT_FALSE(own->empty());
  // Only the program's name is looked for, as the path before it depends on how the test was
  // started.
  EXPECT_NE((*own)[0].find("platform_test"), std::string::npos);
}

TEST(FakeMachineUidReader, FailsThenSucceedsAndCounts) {
  platform::fake::FakeMachineUidReader reader;
  reader.fail_then_succeed(2, "UID");
  EXPECT_FALSE(reader.read_machine_uid().ok());
  EXPECT_FALSE(reader.read_machine_uid().ok());
  // The two ordered failures are used up, and success then repeats; failed reads count as calls
  // too, hence 4.
  EXPECT_EQ(*reader.read_machine_uid(), "UID");
  EXPECT_EQ(*reader.read_machine_uid(), "UID");
  EXPECT_EQ(reader.calls(), 4);
}

// Both ends of a socket pair are this process; a pipe is not a socket.
TEST(PeerCredentials, LinuxReadsTheKernelsRecordAndTheFakeOverridesIt) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);

  platform::LinuxPeerCredentials linux_peers;
  auto peer = linux_peers.peer_of(pair[0]);
  ASSERT_TRUE(peer.ok());
  // The kernel records the effective uid, so geteuid is the right thing to compare with.
  EXPECT_EQ(*peer, (platform::PeerIdentity{static_cast<uint32_t>(geteuid()), getpid()}));
  auto not_socket = linux_peers.peer_of(pipe_fds[0]);
  ASSERT_FALSE(not_socket.ok());
  EXPECT_EQ(not_socket.error().os_errno, ENOTSOCK);

  platform::fake::FakePeerCredentials fake;
  EXPECT_EQ(fake.peer_of(pair[1])->uid, static_cast<uint32_t>(geteuid()));  // no identity set: the kernel's
  fake.set_uid(65534);
  EXPECT_EQ(fake.peer_of(pair[1])->uid, 65534u);
  fake.fail_with(EBADF);
  // The failure set last wins over the uid set before it.
  EXPECT_EQ(fake.peer_of(pair[0]).error().os_errno, EBADF);
  // A query that failed is recorded like the others, in call order.
  EXPECT_EQ(fake.asked(), (std::vector<int>{pair[1], pair[1], pair[0]}));

  for (int fd : {pair[0], pair[1], pipe_fds[0], pipe_fds[1]}) close(fd);
}

TEST(Services, InstalledFakesServeAndDefaultsFillTheRest) {
  auto clock = std::make_shared<platform::fake::ManualClock>(5, 7);
  platform::Services replacements;
  replacements.clock = clock;
  platform::install_services(replacements);
  const auto& s = platform::services();
  EXPECT_EQ(s.clock->wall_time_ns(), 5);
  // The installed clock dates log records too.
  clock->set_wall_ns(42);
  EXPECT_EQ(zyk_common::log::record_time_ns(), 42);
  s.clock->sleep(std::chrono::milliseconds(50));
  EXPECT_EQ(clock->sleeps().size(), 1u);
  // The manual clock started at 7 ns monotonic, and a 50 ms sleep moves it on by 50,000,000 ns.
  EXPECT_EQ(s.clock->monotonic_ns(), 7 + 50'000'000);
  // Only the clock was replaced, so these two come from the defaults.
  ASSERT_NE(s.user_accounts, nullptr);
  ASSERT_NE(s.machine_uid, nullptr);
  // The death test runs its statement in a child process, so the abort does not end this one.
  EXPECT_DEATH(platform::install_services(platform::Services{}), "after first use");
}

}  // namespace
