/*
 * Checks how the public IPv6 address is found: first from the local route, then by asking STUN
 * servers. Most queries go to fake servers on the IPv6 loopback address, each running on the same
 * io_context as the query. What a probe did is read back from the captured log lines and from the
 * stored address that public_ipv6_address returns. The timing tests replace the timer clock, so
 * waits of several seconds pass in virtual time. The last test skips the network and feeds edited
 * bytes straight to the response parser.
 */
#include <common/ipv6_probe.hpp>

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include <common/stun.hpp>
#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>

#include "fake_stun.hpp"
#include "wire_test_servers.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;

// wire_test::run needs a value to hand back.
zyk_common::Awaitable<bool> probe_finished(zyk_common::Awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

namespace common = libpallorin::common;
using stun_test::FakeStun;
using stun_test::StunScript;
using StunMode = StunScript::Mode;
using zyk_common::SocketAddr;

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body, ahead of the set-up that needs IPv6.
#define REQUIRE_IPV6() \
  if (!wire_test::ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback on this machine"

// Fixes both inputs of a probe, so the result does not depend on the machine's own routes. The
// local text is parsed only when the route is asked for and is dereferenced unchecked, so it must
// be a valid address with a port.
common::Ipv6ProbeDeps route_to(std::string local, std::vector<std::string> stun) {
  common::Ipv6ProbeDeps deps;
  deps.local_route = [local]() -> zyk::Result<SocketAddr> { return *SocketAddr::parse(local); };
  deps.stun_urls = std::move(stun);
  return deps;
}

// An IPv4-only STUN "server": its query fails at once, before any wait.
const std::string kIpv4Only = "stun:127.0.0.1:3478";

// Link-local, unique local and loopback addresses are dropped, and only the global one is stored.
// Its port 40000 comes back as 0, because the probe is after the address alone.
TEST(Ipv6Probe, OnlyGlobalUnicastLocalAddressesAreKept) {
  auto fakes = test_support::install_fakes();
  struct Case {
    const char* local;
    bool kept;
  };
  for (const Case c : {Case{"[fe80::1]:40000", false}, Case{"[fd00::1]:40000", false}, Case{"[::1]:1", false},
                       Case{"[2001:db8::5]:40000", true}}) {
    SCOPED_TRACE(c.local);
    // Moves past the rate limit. Without this, the second and later cases would be refused as too
    // soon and the ASSERT_TRUE below would fail.
    fakes.clock->advance(common::kIpv6ProbeInterval);
    test_support::LogCapture capture;
    asio::io_context ctx;
    ASSERT_TRUE(wire_test::run(ctx, common::local_public_ipv6(route_to(c.local, {kIpv4Only}))));
    EXPECT_EQ(capture.count_containing("Found public IPv6 address locally: [2001:db8::5]:0"),
              c.kept ? 1u : 0u);
    // The broader text also catches a rejected address being reported, which the exact line above
    // would miss.
    EXPECT_EQ(capture.count_containing("locally"), c.kept ? 1u : 0u);
    // The STUN step runs whether or not a local address was kept, so its failure is expected once
    // in each case.
    EXPECT_EQ(
        capture.count_containing(
            "Failed to get public IPv6 address: Failed to resolve STUN ipv6 server address: 127.0.0.1:3478"),
        1u);
    if (c.kept) {
      EXPECT_EQ(common::public_ipv6_address()->to_string(), "[2001:db8::5]:0");
    }
  }
}

// Starts are tried at 0, 10 and 60 seconds. The last one comes 60 seconds after the first but only
// 50 after the refused one, so it also shows that a refused call does not restart the interval.
TEST(Ipv6Probe, ProbesStartAtMostOncePerMinute) {
  auto fakes = test_support::install_fakes();
  auto run = [] {
    asio::io_context ctx;
    return wire_test::run(ctx, common::local_public_ipv6(route_to("[fe80::1]:1", {kIpv4Only})));
  };
  EXPECT_TRUE(run());
  fakes.clock->advance(std::chrono::seconds(10));
  test_support::LogCapture capture;
  EXPECT_FALSE(run());
  // A refused probe has to stay silent, not merely return false.
  EXPECT_TRUE(capture.lines().empty());
  fakes.clock->advance(std::chrono::seconds(50));
  EXPECT_TRUE(run());
}

// The IPv4-only entry comes first and fails at once; that failure must not end the search while
// another server can still answer. Both forms of the address attribute have to give the same
// result, with the port set to 0.
TEST(Ipv6Probe, AStunAnswerReplacesTheLocalFind) {
  REQUIRE_IPV6();
  test_support::install_fakes();
  for (StunMode mode : {StunMode::XorMapped, StunMode::Mapped}) {
    SCOPED_TRACE(static_cast<int>(mode));
    asio::io_context ctx;
    FakeStun stun(ctx, {mode});
    test_support::LogCapture capture;
    wire_test::run(ctx, probe_finished(common::stun_public_ipv6({kIpv4Only, "stun:" + stun.server()})));
    EXPECT_EQ(common::public_ipv6_address()->to_string(), "[2001:db8::9]:0");
    EXPECT_EQ(capture.count_containing("Found public IPv6 address via STUN server " + stun.server() +
                                       ": [2001:db8::9]:0"),
              1u);
  }
}

// Nothing in this list can give an IPv6 address. Errors are not logged one by one: a single line
// carries the error of the query that failed last, here the server that answers with an IPv4
// address, since the IPv4-only entry fails before any wait.
TEST(Ipv6Probe, FailingQueriesGiveTheLastError) {
  REQUIRE_IPV6();
  test_support::install_fakes();
  asio::io_context ctx;
  FakeStun stun(ctx, {StunMode::Ipv4});
  test_support::LogCapture capture;
  wire_test::run(ctx,
                 probe_finished(common::stun_public_ipv6({"nostun", "stun", kIpv4Only, "stun:" + stun.server()})));
  auto errors = capture.messages(zyk_common::log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "Failed to get public IPv6 address: STUN server returned non-IPv6 address: 192.0.2.1:5000");
  EXPECT_FALSE(common::public_ipv6_address());
}

// Virtual time: the STUN limit and the resend interval.
class StunTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wire_test::ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    // Has to be in place before a test body creates its servers and queries, so that their timers
    // run on the manual clock.
    zyk_common::install_timer_clock(clock_);
    test_support::install_fakes();
  }
  // Shared with the timer code through install_timer_clock; the tests keep their own handle to
  // read the time and to drive run_virtual.
  std::shared_ptr<test_support::ManualTimerClock> clock_ = std::make_shared<test_support::ManualTimerClock>();
  asio::io_context ctx_;
};

// An answer with a foreign transaction id must count as no answer at all, so both servers leave
// the query waiting until the limit.
TEST_F(StunTiming, SilenceEndsAtTheOverallLimit) {
  FakeStun silent(ctx_, {StunMode::Silent});
  FakeStun stranger(ctx_, {StunMode::WrongTransaction});
  test_support::LogCapture capture;
  auto start = clock_->now();
  wire_test::run_virtual(
      ctx_, *clock_,
      probe_finished(common::stun_public_ipv6({"stun:" + silent.server(), "stun:" + stranger.server()})));
  EXPECT_EQ(capture.count_containing("No STUN server answered for IPv6 within 5000ms"), 1u);
  auto took = clock_->now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(common::kStunLimitMs));
  // The upper bound shows that the servers share one limit: asked in turn with 5000 ms each, they
  // would take about 10000 ms.
  EXPECT_LT(took, std::chrono::milliseconds(common::kStunLimitMs + 500));
  EXPECT_GE(silent.seen().requests, 4);  // resent every second
  EXPECT_FALSE(common::public_ipv6_address());
}

// The first request is lost and the second is answered. Exactly two requests means the resending
// also stops once the answer is in.
TEST_F(StunTiming, ADroppedRequestIsResent) {
  StunScript script;
  script.drop_first = 1;
  FakeStun stun(ctx_, script);
  wire_test::run_virtual(ctx_, *clock_, probe_finished(common::stun_public_ipv6({"stun:" + stun.server()})));
  EXPECT_EQ(stun.seen().requests, 2);
  EXPECT_EQ(common::public_ipv6_address()->to_string(), "[2001:db8::9]:0");
}

// A real STUN server nobody here wrote: coturn's turnserver in STUN-only mode
// on [::1], started by the test and ended (by its own pid) after it.
TEST(Ipv6Probe, CoturnAnswersTheBindingRequest) {
  REQUIRE_IPV6();
  // The shell's exit status is non-zero when the command is not found, which skips the test
  // instead of failing it.
  if (std::system("command -v turnserver >/dev/null 2>&1") != 0) GTEST_SKIP() << "coturn is not installed";
  test_support::install_fakes();
  asio::io_context ctx;
  uint16_t port = 0;
  {
    // Binding to port 0 lets the system choose a free port. The inner block closes the socket
    // again, so that turnserver can bind the same port.
    asio::ip::udp::socket probe(ctx, asio::ip::udp::endpoint(asio::ip::make_address("::1"), 0));
    port = probe.local_endpoint().port();
  }
  const std::string port_text = std::to_string(port);
  std::vector<std::string> args = {"turnserver", "-n",  "-S", "--no-cli", "--no-tls",   "--no-dtls",
                                   "-L",         "::1", "-p", port_text,  "--log-file", "stdout"};
  // posix_spawnp wants a null-terminated array of mutable pointers. These point into the strings
  // of args, so args must stay unchanged until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 of the child go to /dev/null, which keeps the server's log out of the test
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "turnserver", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The query resends every second until the server listens.
  auto answer = wire_test::run(ctx, common::stun_query_ipv6("[::1]:" + port_text));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Checked only after the server is killed and reaped: a failing ASSERT returns at once and would
  // leave the process running.
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->first, "[::1]:" + port_text);
  EXPECT_TRUE(answer->second.is_ipv6());
  // No address translation happens on loopback, so the address the server sees is the one the
  // query was sent from.
  EXPECT_EQ(answer->second.ip_string(), "::1");
}

TEST(StunResponses, MalformedResponsesFailAndStrangersAreIgnored) {
  common::StunTransactionId id{};
  id.fill(7);
  auto request = common::stun_binding_request(id);
  // A request without attributes is just the 20-byte STUN header.
  ASSERT_EQ(request.size(), 20u);
  StunScript s;
  const auto good = stun_test::stun_answer(request, s);
  // Applies one change to a fresh copy of the good answer, so that each row differs from it in one
  // respect only.
  auto edit = [&](auto f) {
    auto v = good;
    f(v);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int outcome;  // 0 ignored, 1 address, 2 error
  };
  // The offsets follow the STUN layout: type in bytes 0-1, length in 2-3, cookie from 4,
  // transaction id in 8-19, then the first attribute with its type in 20-21, length in 22-23 and
  // family in 25. Adding 4 to byte 3, for example, keeps the length a multiple of 4 but claims
  // four bytes more than were received.
  const Case cases[] = {
      {"good", good, 1},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 19), 0},
      {"another transaction", edit([](auto& v) { v[19] ^= 1; }), 0},
      {"no magic cookie", edit([](auto& v) { v[4] = 0; }), 0},
      {"length not a multiple of 4", edit([](auto& v) { v[3] += 1; }), 2},
      {"length past the datagram", edit([](auto& v) { v[3] += 4; }), 2},
      {"attribute past the end", edit([](auto& v) { v[23] += 8; }), 2},
      {"bad family", edit([](auto& v) { v[25] = 9; }), 2},
      {"bad address length", edit([](auto& v) { v[23] = 16; }), 2},
      {"error response", edit([](auto& v) { v[1] = 0x11; }), 2},
      {"no address attribute", edit([](auto& v) { v[21] = 0x22; }), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = common::read_stun_response(c.bytes, id);
    // An empty optional means the datagram is not an answer to this request, so a query goes on
    // waiting. A held result, address or error, means it was one.
    int outcome = !r ? 0 : (r->ok() ? 1 : 2);
    EXPECT_EQ(outcome, c.outcome);
    if (outcome == 1) {
      EXPECT_EQ(r->value().to_string(), "[2001:db8::9]:5000");
    }
  }
}

}  // namespace
