// The peer checks of protected channels, on fakes: who the peer is, who
// owns the console, and what the peer runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <boost/asio/io_context.hpp>

#include <platform/fake/fake_process_info.hpp>
#include <platform/fake/fake_service_stand_ins.hpp>
#include <platform/fake/fakes.hpp>
#include <service/ipc_auth.hpp>
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>

namespace {

namespace fs = std::filesystem;
using libpallorin::service::authorize_ipc_peer;
using libpallorin::service::peer_exe_path;
using libpallorin::service::same_path;

constexpr pid_t kPeerPid = 777;
constexpr pid_t kOwnPid = 4242;

// Creates the missing parent folders first, since ofstream would not. The canonical result has no
// symbolic links left in it, so it can be compared with the paths that the check resolves and
// logs.
std::string make_file(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
  return fs::canonical(path).string();
}

// The fakes decide each outcome: peers_ tells who is connected, console_ who owns the console (501
// unless a test changes it), and processes_ what a pid runs.
class PeerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_ = test_support::install_fakes();
    bundle_ = test_support::test_home() + "/Tessaly.app/Contents/MacOS";
    service_ = make_file(bundle_ + "/service");
    // The service's own executable. A peer given the same path passes the executable check, which
    // leaves the user check to decide.
    processes_->set_own(kOwnPid, service_);
    context_.peer_credentials = peers_;
    context_.console_owner = console_;
    context_.process_info = processes_;
  }

  // The peer: its uid, and (pid kPeerPid) the executable it runs.
  void peer(uint32_t uid, const std::string& exe) {
    peers_->set_identity(platform::PeerIdentity{uid, kPeerPid});
    processes_->set_process(kPeerPid, exe, "peer");
  }
  bool check(std::string_view postfix = "_service") { return authorize_ipc_peer(context_, 9, postfix); }

  test_support::Fakes fakes_;
  std::string bundle_;
  std::string service_;
  boost::asio::io_context io_;
  std::shared_ptr<platform::fake::FakePeerCredentials> peers_ =
      std::make_shared<platform::fake::FakePeerCredentials>();
  std::shared_ptr<platform::fake::FakeConsoleOwner> console_ =
      std::make_shared<platform::fake::FakeConsoleOwner>(501);
  std::shared_ptr<platform::fake::FakeProcessInfo> processes_ =
      std::make_shared<platform::fake::FakeProcessInfo>();
  // Declared after io_, which it refers to from its construction on.
  zyk::ServiceContext context_{.io = io_};
  test_support::LogCapture log_;
};

// The peer runs service_, which would be accepted, so only the uid can reject it. The empty query
// list shows that the user check comes first and ends the matter.
TEST_F(PeerCheck, ForeignUserIsRejectedBeforeAnyProcessLookup) {
  peer(65534, service_);
  EXPECT_FALSE(check());
  EXPECT_TRUE(processes_->exe_queries().empty());
  EXPECT_EQ(log_.count_containing("Rejected unauthorized connection on protected service-scoped IPC channel: "
                                  "postfix=_service, peer_uid=Some(65534), active_uid=Some(501)"),
            1u);
}

// Each peer runs the service's own file, so uid and console owner alone decide. Root passes even
// when the console owner is unknown; uid 501 passes only while the console is known to be 501.
TEST_F(PeerCheck, UsersThatPass) {
  struct Case {
    const char* name;
    uint32_t uid;
    std::optional<uint32_t> console;
    bool accepted;
  };
  const Case cases[] = {
      {"root", 0, 501, true},
      {"console owner", 501, 501, true},
      {"root with an unreadable console", 0, std::nullopt, true},
      {"user with an unreadable console", 501, std::nullopt, false},
      {"another user", 502, 501, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_->set(c.console);
    peer(c.uid, service_);
    EXPECT_EQ(check(), c.accepted);
  }
  // Two cases have no console owner, but root is accepted there, so the one line comes from uid
  // 501.
  EXPECT_EQ(log_.count_containing("active_uid=None"), 1u);
  // A peer whose credentials cannot be read is rejected as uid None.
  peers_->fail_with(EBADF);
  EXPECT_FALSE(check());
}

// The uid is 501, the console owner, in every case here, so the user check passes and the
// executable decides.
TEST_F(PeerCheck, ExecutablesThatPass) {
  // Same name and same content as the service but another folder: what the file holds does not
  // count.
  std::string copy = make_file(test_support::test_home() + "/elsewhere/service");
  std::string link = test_support::test_home() + "/link-to-service";
  // The link has another name and folder, yet it resolves to service_ and is therefore accepted.
  fs::create_symlink(service_, link);
  std::string app = make_file(bundle_ + "/Tessaly");
  // On a case-sensitive file system this is a file of its own, so it is accepted for its name and
  // folder and not for being the same file.
  std::string upper = make_file(bundle_ + "/SERVICE");
  std::string other = make_file(bundle_ + "/helper");
  // Linux adds this suffix to the path in /proc/<pid>/exe once the file has been removed. No file
  // of that name exists, so resolving the path fails, which the log check below expects.
  std::string deleted = service_ + " (deleted)";
  struct Case {
    const char* name;
    std::string exe;
    std::string postfix;
    bool accepted;
  };
  const Case cases[] = {
      {"the same file", service_, "_service", true},
      {"a link to it", link, "_service", true},
      {"the application beside it", app, "_service", true},
      {"upper-case service beside it", upper, "_service", true},
      {"the application on a uinput channel", app, "_uinput_x", false},
      {"another program beside it", other, "_service", false},
      {"a copy elsewhere", copy, "_service", false},
      {"a replaced binary", deleted, "_service", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer(501, c.exe);
    EXPECT_EQ(check(c.postfix), c.accepted);
  }
  EXPECT_EQ(log_.count_containing("Peer executable path mismatch on ipc channel '_service': peer_pid=777, "
                                  "peer_exe='" +
                                  copy + "', current_exe='" + service_ + "'"),
            1u);
  EXPECT_EQ(log_.count_containing("err=Failed to canonicalize peer executable path '" + deleted + "': "), 1u);
  EXPECT_EQ(
      log_.count_containing("Rejected unauthorized connection on protected service-scoped IPC channel due to "
                            "executable mismatch: postfix=_uinput_x, peer_pid=Some(777)"),
      1u);

  // No pid, or a process gone: rejected with their own texts.
  peers_->set_identity(platform::PeerIdentity{501, 0});
  // A pid of 0 counts as unknown and is logged as None.
  EXPECT_FALSE(check());
  EXPECT_EQ(log_.count_containing("peer_pid=None, err=Failed to resolve peer pid on ipc channel '_service'"),
            1u);
  // processes_ was never told of this pid, so the path query fails as it would for a process that
  // has ended.
  peers_->set_identity(platform::PeerIdentity{501, 31337});
  EXPECT_FALSE(check());
  EXPECT_EQ(log_.count_containing("err=Failed to query peer process path from pid 31337"), 1u);
}

TEST_F(PeerCheck, UserRejectionsShareOneLinePerFiveSeconds) {
  peer(65534, service_);
  for (int i = 0; i < 10; ++i) {
    // The postfix alternates between two channels, so a single line for the whole loop means that
    // the limit is shared by both.
    EXPECT_FALSE(check(i % 2 ? "_service" : "_uinput_a"));
    fakes_.clock->advance(std::chrono::milliseconds(100));
  }
  // The ten rejections fall at 0 to 900 ms, inside one window: the first is logged and nine are
  // held back.
  EXPECT_EQ(log_.count_containing("Rejected unauthorized connection"), 1u);
  fakes_.clock->advance(std::chrono::seconds(5));
  EXPECT_FALSE(check());
  auto lines = log_.messages();
  // An assertion, because lines.back() below needs at least one line.
  ASSERT_EQ(log_.count_containing("Rejected unauthorized connection"), 2u);
  // The clock now stands at 6 s, past the window. The count covers the nine held back and this
  // one: 9 + 1 = 10.
  EXPECT_TRUE(lines.back().ends_with(" (x10)")) << lines.back();
}

TEST(SamePath, ComponentsOrTheSameFile) {
  std::string a = make_file(test_support::test_home() + "/a");
  std::string b = make_file(test_support::test_home() + "/b");
  std::filesystem::create_hard_link(a, test_support::test_home() + "/hard");
  EXPECT_TRUE(same_path(a, a));
  // Neither path exists, so only the comparison of components can make them equal.
  EXPECT_TRUE(same_path("/no/such/x", "/no/such/x"));
  // Two names for one inode: the components differ and the file itself decides.
  EXPECT_TRUE(same_path(a, test_support::test_home() + "/hard"));
  EXPECT_TRUE(same_path(a, test_support::test_home() + "/./a"));
  EXPECT_FALSE(same_path(a, b));
  // A missing file equals no existing one, and the failed lookup gives false.
  EXPECT_FALSE(same_path(a, "/no/such/x"));
}

}  // namespace
