// What the service does as a client of the main channel (the option fetch)
// and the close sequence, which ends the process.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <platform/peer_credentials.hpp>
#include <service/option_reactions.hpp>
#include <service/options_fetch.hpp>
#include <test_support/app_names.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>

#include "server_harness.hpp"

namespace {

namespace fs = std::filesystem;
namespace data = libpallorin::ipc::data;
namespace cfg = zyk_common::config;
using service_test::Data;

// The folder name ends in the real effective uid, matching the uids that OptionFetch gives to the
// fake accounts.
std::string main_folder() {
  return test_support::test_home() + "/tmp/Tessaly-" + std::to_string(::geteuid());
}

// A main channel that answers one Options request with `answer`.
class MainChannel {
 public:
  // The socket is bound and listening before the constructor returns. A fetch that connects before
  // the serve coroutine has run waits in the backlog and is not refused.
  MainChannel(boost::asio::io_context& io, std::optional<std::map<std::string, std::string>> answer) {
    fs::create_directories(main_folder());
    ::chmod(main_folder().c_str(), 0700);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = main_folder() + "/ipc";
    std::strcpy(addr.sun_path, path.c_str());
    ::unlink(path.c_str());
    // bind fails on a path that already exists, hence the unlink just before it.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    boost::asio::co_spawn(io, serve(io, fd_, std::move(answer)), boost::asio::detached);
  }
  ~MainChannel() { ::close(fd_); }

 private:
  static zyk_common::Awaitable<void> serve(boost::asio::io_context& io, int fd,
                                           std::optional<std::map<std::string, std::string>> answer) {
    boost::asio::local::stream_protocol::acceptor acceptor(io);
    // The acceptor owns a duplicate and closes it itself, while fd_ stays with the destructor.
    // Sharing one descriptor would close it twice.
    acceptor.assign(boost::asio::local::stream_protocol(), ::dup(fd));
    auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
    // release() detaches the accepted descriptor from the asio socket, so the connection is its
    // only owner.
    libpallorin::ipc::IpcConnection connection(io, zyk_common::UniqueFd(socket.release()));
    auto request = co_await connection.next();
    // Ends the connection without a reply, which the fetching side sees as a failed read.
    if (!request.ok()) co_return;
    // The request is not examined: the first message that can be read gets the prepared answer.
    const Data reply = data::Options{answer};
    (void)co_await connection.send(reply);
  }
  int fd_ = -1;
};

class OptionFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_ = test_support::install_fakes();
    // The folder and the socket are real, and LinuxPeerCredentials reads the uid from the real
    // connection, so the fake accounts must report the uid this process actually has.
    fakes_.accounts->set_uids(::geteuid(), ::geteuid());
    test_support::set_tmp_root(test_support::test_home() + "/tmp");
    h_.context().user_accounts = fakes_.accounts;
    h_.context().peer_credentials = std::make_shared<platform::LinuxPeerCredentials>();
  }
  cfg::OptionMap fetch() { return h_.run(libpallorin::service::get_options_async(h_.context())); }

  test_support::Fakes fakes_;
  service_test::Harness h_;
};

// No MainChannel is made, so the connection fails and get_options_async returns the local map.
TEST_F(OptionFetch, NobodyListeningGivesTheLocalOptions) {
  cfg::set_option("fetch-key", "local");
  EXPECT_EQ(fetch().at("fetch-key"), "local");
}

TEST_F(OptionFetch, AMapAnswerIsStored) {
  MainChannel channel(h_.io(), std::map<std::string, std::string>{{"fetch-key", "remote"}});
  EXPECT_EQ(fetch().at("fetch-key"), "remote");
  // Checks the stored configuration as well as the returned map.
  EXPECT_EQ(cfg::get_option("fetch-key"), "remote");
}

// The channel is listening and would answer "remote". The mode is loosened only after the
// constructor, which sets 0700, so the folder alone explains why the local value is kept.
TEST_F(OptionFetch, AFolderOpenToOthersIsNotBelieved) {
  cfg::set_option("fetch-key", "local");
  MainChannel channel(h_.io(), std::map<std::string, std::string>{{"fetch-key", "remote"}});
  ::chmod(main_folder().c_str(), 0777);
  EXPECT_EQ(fetch().at("fetch-key"), "local");
  EXPECT_EQ(cfg::get_option("fetch-key"), "local");
}

// An Options reply arrives but carries no map, so set_options is not reached and the local options
// are returned.
TEST_F(OptionFetch, AnAnswerWithoutMapStoresNothing) {
  cfg::set_option("fetch-key", "local");
  MainChannel channel(h_.io(), std::nullopt);
  EXPECT_EQ(fetch().at("fetch-key"), "local");
}

TEST(OptionReactions, EachWatchedChangeReactsOnce) {
  test_support::install_fakes();
  test_support::LogCapture log;
  using libpallorin::service::apply_option_changes;
  int resets = 0;
  auto reset = [&] { ++resets; };
  auto before = libpallorin::common::watched_option_values();
  // Nothing has changed since the snapshot, so no reaction runs and the log stays empty.
  apply_option_changes(before, reset);
  EXPECT_EQ(log.messages().size(), 0u);

  // Two watched options change, but they share one branch, so the restart is logged once. The TLS
  // option is unchanged, so the reset function is not called.
  cfg::set_option("allow-websocket", "Y");
  cfg::set_option("api-server", "https://api.example");
  apply_option_changes(before, reset);
  EXPECT_EQ(log.count_containing("server restart"), 1u);
  EXPECT_EQ(resets, 0);
  EXPECT_TRUE(libpallorin::service::rendezvous_restart_requested());

  // With the old snapshot the two earlier changes would count again and request another restart.
  before = libpallorin::common::watched_option_values();
  cfg::set_option("voice-call-input", "mic");
  apply_option_changes(before, reset);
  EXPECT_EQ(libpallorin::service::get_voice_call_input(), "mic");
  EXPECT_EQ(log.count_containing("restart the audio service, freezing now..."), 1u);
  // The same device again: nothing.
  libpallorin::service::set_voice_call_input(std::string("mic"));
  EXPECT_EQ(log.count_containing("restart the audio service, freezing now..."), 1u);
}

// Gives Harness::run a coroutine with a result to wait for. The references must stay valid until
// it ends, which holds because the caller waits in run.
zyk_common::Awaitable<zyk::Result<void>> close_then_return(libpallorin::service::IpcHandler& handler,
                                                           libpallorin::ipc::IpcConnection& connection) {
  co_await handler.handle_ipc_message(connection, data::Close{});
  co_return zyk::Result<void>();
}

// The close sequence ends the process: it runs in a child.
TEST(CloseSequence, RemovesTheMainSocketOpensTheAppAndExits255) {
  // Both paths are worked out before the fork, so parent and child use the same ones.
  std::string home = test_support::test_home();
  std::string record = home + "/launched";
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    auto fakes = test_support::install_fakes();
    test_support::set_tmp_root(home + "/tmp");
    fs::create_directories(home + "/tmp/Tessaly-501");
    std::ofstream(home + "/tmp/Tessaly-501/ipc") << "";
    std::ofstream(home + "/tmp/Tessaly-501/ipc_test") << "";
    service_test::Harness h("_test");
    auto hooks = h.recording_hooks();
    // The child's memory is lost to the parent, so the calls that the fakes recorded go out
    // through a file.
    hooks.exit_process = [&](int status) {
      std::ofstream out(record);
      for (const auto& path : h.launcher_->launched()) out << path << "\n";
      out << "terminated " << h.terminator_->calls() << "\n";
      // _exit runs no destructors and flushes no streams, so the text would be lost without this
      // close.
      out.close();
      ::_exit(status);
    };
    libpallorin::service::IpcHandler handler(h.context(), hooks);
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    libpallorin::ipc::IpcConnection connection(h.io(), zyk_common::UniqueFd(fds[0]));
    (void)h.run(close_then_return(handler, connection));
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status));
  // If the handler returned without ending the process, the child would exit with 0, so 255 also
  // shows that the exit hook ran.
  EXPECT_EQ(WEXITSTATUS(status), 255);
  // Timing starts before the fork and includes the child's setup, so the child's own wait can only
  // be shorter than what is measured.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1800));
  EXPECT_FALSE(fs::exists(home + "/tmp/Tessaly-501/ipc"));
  // The harness uses the postfix "_test". The sequence removes the main socket and leaves this one
  // alone.
  EXPECT_TRUE(fs::exists(home + "/tmp/Tessaly-501/ipc_test"));
  std::ifstream in(record);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The whole text is compared, so a second launch or another terminate count would fail too.
  EXPECT_EQ(text, "/Applications/Tessaly.app\nterminated 1\n");
}

}  // namespace
