/*
 * Checks the latency test with a scripted connector on the manual clock, and once with real
 * loopback connections. The scripted connector advances the clock by a set time for each address,
 * so the measured latencies are exact. The outcome is read from the config, as the rendezvous
 * server chosen after the run.
 */
#include <common/latency_test.hpp>

#include <gtest/gtest.h>

#include <map>

#include <test_support/fakes.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/rendezvous.hpp>

#include "wire_test_servers.hpp"

namespace {

namespace asio = boost::asio;

// wire_test::run needs a value to hand back.
zyk_common::Awaitable<bool> finished(zyk_common::Awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

namespace common = libpallorin::common;
namespace config = zyk_common::config;
using namespace std::chrono_literals;

void configure_servers(const std::string& list) {
  config::set_option("rendezvous-servers", list);
  config::set_serial(4);
}

// A connector that takes a scripted time per address (on the manual clock),
// or fails.
common::LatencyTestDeps scripted(test_support::Fakes& fakes,
                                 std::map<std::string, std::chrono::nanoseconds> delays,
                                 std::vector<std::string>* asked) {
  common::LatencyTestDeps deps;
  // The returned function keeps a copy of the delays but only refers to the fakes and the list, so
  // both must outlive the run.
  deps.connect = [&fakes, delays, asked](std::string address,
                                         uint64_t limit_ms) -> zyk_common::Awaitable<zyk::Result<void>> {
    EXPECT_EQ(limit_ms, common::kLatencyConnectLimitMs);
    asked->push_back(address);
    auto it = delays.find(address);
    // An address without a delay plays a server that refuses, which is measured as -1.
    if (it == delays.end()) co_return zyk::make_error(zyk::ErrorKind::Other, "refused");
    // The connector never waits, so the advance falls within this server's own measurement and
    // does not lengthen the others.
    fakes.clock->advance(it->second);
    co_return zyk::Result<void>{};
  };
  return deps;
}

// The times come out as 5000 for the slow server, 1500 for the fast one and -1 for the dead one.
// The -1 must not win although it is the smallest number.
TEST(LatencyTest, TheFastestServerIsStoredAndTheMapEmptiedAfter) {
  auto fakes = test_support::install_fakes();
  configure_servers("slow.example:5000,fast.example,dead.example");
  std::vector<std::string> asked;
  auto deps = scripted(fakes, {{"slow.example:5000", 5ms}, {"fast.example:21116", 1500us}}, &asked);
  asio::io_context ctx;
  wire_test::run(ctx, finished(common::test_rendezvous_latencies(deps)));
  // A port given in the list is kept and the default 21116 is added to the rest. The order is that
  // of the list, as the tasks start in turn.
  EXPECT_EQ(asked,
            (std::vector<std::string>{"slow.example:5000", "fast.example:21116", "dead.example:21116"}));
  EXPECT_EQ(config::get_rendezvous_server(), "fast.example:21116");
  // The map was emptied: a lone slower report now wins.
  config::update_latency("slow.example:5000", 9000);
  EXPECT_EQ(config::get_rendezvous_server(), "slow.example:5000");
}

TEST(LatencyTest, OneServerMeasuresNothing) {
  auto fakes = test_support::install_fakes();
  configure_servers("only.example");
  std::vector<std::string> asked;
  asio::io_context ctx;
  wire_test::run(ctx, finished(common::test_rendezvous_latencies(scripted(fakes, {}, &asked))));
  EXPECT_TRUE(asked.empty());
}

// The remainder is cut off, not rounded: 10 to 1009 is 999 ns and gives 0, and the trailing 999 ns
// of the last case vanish as well.
TEST(LatencyTest, IntervalsInMicroseconds) {
  EXPECT_EQ(common::latency_us(0, 1'500'000), 1500);
  EXPECT_EQ(common::latency_us(10, 1009), 0);
  EXPECT_EQ(common::latency_us(10, 10), 0);
  EXPECT_EQ(common::latency_us(10, 5), 0);
  EXPECT_EQ(common::latency_us(0, 2'000'001'999), 2'000'001);
}

TEST(LatencyTest, ARealRunOverLoopbackPicksTheOpenPort) {
  // The real clocks: a loopback connection takes a measurable time on them.
  asio::io_context ctx;
  // The context is never run: the system completes a loopback connection to a listening socket
  // without an accept.
  auto open = wire_test::listen_on(ctx, "127.0.0.1");
  const std::string closed = wire_test::refusing_address(ctx).to_string();
  const std::string reachable = wire_test::endpoint_text(open);
  // The closed address goes first, so a choice that simply took the first entry would fail the
  // test.
  configure_servers(closed + "," + reachable);
  std::thread runner([] { common::run_latency_test(); });
  runner.join();
  EXPECT_EQ(config::get_rendezvous_server(), reachable);
}

}  // namespace
