/*
 * Checks the NAT test against a pair of fake servers on neighbouring ports, scripted to answer,
 * close, send key exchanges or send something else. The servers run on their own thread, while the
 * attempt runs on the test's thread. Results are read from the config, the captured log and what
 * the servers recorded. The retry loop is driven through a replaced sleep function, so no test
 * really pauses.
 */
#include <common/nat_test.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <common/service_hooks.hpp>
#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/socket_client.hpp>

#include "fake_nat.hpp"

namespace {

namespace asio = boost::asio;
namespace common = libpallorin::common;
namespace config = zyk_common::config;
namespace rv = zyk_common::rendezvous;
using nat_test_fake::FakeNatServer;
using nat_test_fake::PortScript;
using nat_test_fake::Seen;
using Mode = PortScript::Mode;

int32_t nat(rv::NatType t) { return static_cast<int32_t>(t); }

// The fake servers of one attempt, on a runtime and thread of their own, as
// a real server would run. Each set owns its context: the serving tasks of
// one set stay suspended in it when the set is dropped and are destroyed
// with it, never resumed against the acceptors of a later set.
class NatServers {
 public:
  // Members are set up in the order of their declaration, so the thread starts running the context
  // only after the server exists.
  NatServers(PortScript main, PortScript below)
      : server_(std::make_unique<FakeNatServer>(ctx_, std::move(main), std::move(below))),
        thread_([this] { ctx_.run(); }) {}
  // The thread's function holds this object's address, so the object must stay where it was built.
  NatServers(const NatServers&) = delete;
  NatServers& operator=(const NatServers&) = delete;
  // Stopping makes run() return even with connections still open. The join must come before the
  // members go, as the thread uses the context and a std::thread destroyed while joinable ends the
  // program.
  ~NatServers() {
    guard_.reset();
    ctx_.stop();
    thread_.join();
  }
  std::string address() const { return server_->address(); }
  // What the servers saw, read on their own thread.
  std::pair<Seen, Seen> seen() {
    std::promise<std::pair<Seen, Seen>> p;
    // Posted to the thread that serves the connections, so the records are not read while they are
    // being changed. The caller blocks until that has happened, which needs the context to be
    // still running.
    asio::post(ctx_, [&] { p.set_value({server_->main_seen(), server_->below_seen()}); });
    return p.get_future().get();
  }

 private:
  // Declared first: destroyed last, after the server whose tasks it holds.
  asio::io_context ctx_;
  // Keeps run() from returning while the context has no work. It is an optional so that the
  // destructor can let go of it early.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{
      asio::make_work_guard(ctx_)};
  std::unique_ptr<FakeNatServer> server_;
  std::thread thread_;
};

// The attempt runs on the test's thread with its own runtime.
class NatTest : public ::testing::Test {
 protected:
  void SetUp() override { fakes_ = test_support::install_fakes(); }
  // Replaces the servers of an earlier start().
  void start(PortScript main, PortScript below) {
    // The old set is taken down completely before a new one is built, so two sets never run side
    // by side.
    servers_.reset();
    servers_ = std::make_unique<NatServers>(std::move(main), std::move(below));
    config::set_option("custom-rendezvous-server", servers_->address());
  }
  std::pair<Seen, Seen> seen() { return servers_->seen(); }
  std::string address() const { return servers_->address(); }
  zyk::Result<bool> attempt() {
    asio::io_context runtime;
    return wire_test::run(runtime, common::test_nat_type());
  }

  test_support::Fakes fakes_;
  std::unique_ptr<NatServers> servers_;
};

// Each case runs one full attempt against fresh servers. The third has only one usable port; the
// fourth has two equal ones, but -1 is no valid port and must not pass for a match.
TEST_F(NatTest, PortsDecideTheTypeFromOneLocalPort) {
  struct Case {
    int32_t main_port;
    int32_t below_port;
    bool determined;
    int32_t stored;
  };
  const Case cases[] = {
      {40000, 40000, true, nat(rv::NatType::ASYMMETRIC)},
      {40000, 40001, true, nat(rv::NatType::SYMMETRIC)},
      {40000, 0, false, nat(rv::NatType::UNKNOWN_NAT)},
      {-1, -1, false, nat(rv::NatType::UNKNOWN_NAT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.main_port) + "/" + std::to_string(c.below_port));
    // The stored type outlasts a case, so without this reset the undetermined cases would still
    // see the type of the one before.
    config::set_nat_type(0);
    start({Mode::Answer, c.main_port, {}}, {Mode::Answer, c.below_port, {}});
    test_support::LogCapture capture;
    auto r = attempt();
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, c.determined);
    EXPECT_EQ(config::get_nat_type(), c.stored);
    auto [main, below] = seen();
    ASSERT_EQ(main.source_ports.size(), 1u);
    ASSERT_EQ(below.source_ports.size(), 1u);
    // The heart of the method: the second connection has to leave from the local port of the
    // first.
    EXPECT_EQ(main.source_ports[0], below.source_ports[0]);
    // Comparing with a list of one also shows that each server got a single request.
    EXPECT_EQ(main.serials, std::vector<int32_t>{config::get_serial()});
    EXPECT_EQ(below.serials, std::vector<int32_t>{config::get_serial()});
    EXPECT_EQ(config::get_option("local-ip-addr"), "127.0.0.1");
    if (c.determined) {
      auto lines = capture.messages(zyk_common::log::Level::Info);
      ASSERT_FALSE(lines.empty());
      // The measured time varies, so only the text before it and the closing unit are compared.
      EXPECT_TRUE(lines.back().starts_with(
          "Tested nat type: " + rv::nat_type_name(static_cast<rv::NatType>(c.stored)) + " in "))
          << lines.back();
      EXPECT_TRUE(lines.back().ends_with("s"));
    }
  }
}

// A connection closed without a reply is not an error: the attempt ends as undetermined.
TEST_F(NatTest, NoFirstReplyLeavesTheSecondPortUntouched) {
  start({Mode::Close, 40000, {}}, {Mode::Answer, 40000, {}});
  auto r = attempt();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(seen().second.connections, 0);
}

// The first server's report gets through after its key exchange. The second server sends two,
// which uses up both reads before any report arrives.
TEST_F(NatTest, OneKeyExchangeIsSkippedAndTwoEndTheRead) {
  start({Mode::KeyExchangeFirst, 40000, {}}, {Mode::TwoKeyExchanges, 40000, {}});
  auto r = attempt();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);  // the second port's reply never came through
  EXPECT_EQ(config::get_nat_type(), 0);
  EXPECT_EQ(seen().second.connections, 1);
}

// A readable message of another kind leaves the second port at 0, so no type is found.
TEST_F(NatTest, AnotherMessageIsNoReport) {
  start({Mode::Answer, 40000, {}}, {Mode::OtherMessage, 40000, {}});
  auto r = attempt();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
}

// The first server's update is stored. The second one's is dropped because of the space in "d 2":
// neither its good entry "c:1" nor its serial 11 may appear. Its port still counts, hence the
// ASYMMETRIC result.
TEST_F(NatTest, ConfigUpdatesAreStoredAndMalformedOnesIgnoredWhole) {
  rv::ConfigUpdate good;
  good.serial = 9;
  good.rendezvous_servers = {"a:1", "b:2"};
  rv::ConfigUpdate bad;
  bad.serial = 11;
  bad.rendezvous_servers = {"c:1", "d 2"};
  start({Mode::Answer, 40000, good}, {Mode::Answer, 40000, bad});
  test_support::LogCapture capture;
  auto r = attempt();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_EQ(config::get_option("rendezvous-servers"), "a:1,b:2");
  EXPECT_EQ(config::get_serial(), 9);
  const std::string below_address = zyk_common::socket_client::offset_port(address(), -1);
  EXPECT_EQ(capture.count_containing("Ignoring invalid config update from " + below_address), 1u);
  EXPECT_EQ(config::get_nat_type(), nat(rv::NatType::ASYMMETRIC));
}

TEST(NatReplies, ConfigUpdateGuard) {
  auto update = [](std::vector<std::string> servers) {
    rv::ConfigUpdate u;
    u.rendezvous_servers = std::move(servers);
    return u;
  };
  // The rows sit on both sides of each limit: 64 and 65 servers, 255 and 256 bytes.
  const struct {
    const char* name;
    rv::ConfigUpdate update;
    bool valid;
  } cases[] = {
      {"empty list", update({}), true},
      {"two servers", update({"a.example:21116", "[2001:db8::1]:5"}), true},
      {"64 servers", update(std::vector<std::string>(64, "a")), true},
      {"65 servers", update(std::vector<std::string>(65, "a")), false},
      {"an empty entry", update({"a", ""}), false},
      {"255 bytes", update({std::string(255, 'a')}), true},
      {"256 bytes", update({std::string(256, 'a')}), false},
      {"a comma", update({"a,b"}), false},
      {"a space", update({"a b"}), false},
      {"a control byte", update({"a\tb"}), false},
      {"DEL", update({"a\x7f"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::config_update_is_valid(c.update), c.valid);
  }
}

TEST(NatThread, ProxyOrWebsocketGiveSymmetricWithoutAConnection) {
  test_support::install_fakes();
  for (bool proxy : {true, false}) {
    SCOPED_TRACE(proxy);
    config::set_nat_type(0);
    // Cleared on the second pass, so that the websocket option alone has to bring about the result
    // there.
    config::set_socks(proxy ? std::optional(config::Socks5Server{"socks5://127.0.0.1:9", "", ""})
                            : std::nullopt);
    config::set_option("allow-websocket", proxy ? "" : "Y");
    config::set_option("custom-rendezvous-server", "127.0.0.1:1");
    test_support::LogCapture capture;
    std::vector<std::chrono::seconds> sleeps;
    common::nat_test_thread({[&](std::chrono::seconds s) { sleeps.push_back(s); }});
    EXPECT_EQ(config::get_nat_type(), nat(rv::NatType::SYMMETRIC));
    // This line is logged at the start of each attempt, so its absence shows that none was made.
    EXPECT_EQ(capture.count_containing("Testing nat"), 0u);
    EXPECT_TRUE(sleeps.empty());
  }
}

TEST(NatThread, RetriesWithGrowingPausesUntilATypeIsKnown) {
  test_support::install_fakes();
  asio::io_context ctx;
  // Nothing accepts at this address, so each attempt ends in a connection error and the loop goes
  // on to its next pause.
  config::set_option("custom-rendezvous-server", wire_test::refusing_address(ctx).to_string());
  std::vector<int64_t> sleeps;
  bool inner_start_returned = false;
  common::nat_test_thread({[&](std::chrono::seconds s) {
    sleeps.push_back(s.count());
    // Only on the first pause: the outer run is then still inside its loop with the flag set.
    if (sleeps.size() == 1) {
      // A start while a run is in progress does nothing.
      common::nat_test_thread({[](std::chrono::seconds) { ADD_FAILURE() << "a second run started"; }});
      inner_start_returned = true;
    }
    // Ends the loop, which would otherwise go on for good. One more attempt fails before the
    // stored type is noticed, but no pause follows it.
    if (sleeps.size() == 10) config::set_nat_type(nat(rv::NatType::ASYMMETRIC));
  }});
  EXPECT_TRUE(inner_start_returned);
  // Each pause is twice the last plus one, until 511 would follow 255 and the cap of 300 takes
  // over.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{1, 3, 7, 15, 31, 63, 127, 255, 300, 300}));
  EXPECT_EQ(config::get_nat_type(), nat(rv::NatType::ASYMMETRIC));
}

// The failure is logged before the stored type is looked at, so one error line appears but no
// pause. A failed attempt must also leave the stored type as it was.
TEST(NatThread, AStoredTypeEndsTheRunAfterOneFailedAttempt) {
  test_support::install_fakes();
  asio::io_context ctx;
  config::set_option("custom-rendezvous-server", wire_test::refusing_address(ctx).to_string());
  config::set_nat_type(nat(rv::NatType::SYMMETRIC));
  test_support::LogCapture capture;
  int sleeps = 0;
  common::nat_test_thread({[&](std::chrono::seconds) { ++sleeps; }});
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(capture.count_containing("Testing nat ..."), 1u);
  EXPECT_EQ(capture.count_containing("test nat: "), 1u);
  EXPECT_EQ(config::get_nat_type(), nat(rv::NatType::SYMMETRIC));
}

}  // namespace
