/*
 * Times how long a connection to each configured rendezvous server takes and reports the times to
 * the config. The measurements run side by side as tasks on one private single-threaded runtime,
 * and the collecting coroutine waits for all of them before it clears the stored latencies.
 * start_latency_test puts the whole run on a thread of its own, as run_latency_test blocks until
 * it is over.
 */
#include <common/latency_test.hpp>

#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <common/http_relay.hpp>
#include <common/service_hooks.hpp>
#include <platform/services.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/rendezvous.hpp>
#include <zyk_common/connect_stream.hpp>
#include <zyk_common/socket_client.hpp>

namespace libpallorin::common {

namespace {

zyk_common::Awaitable<zyk::Result<void>> connect_and_close(std::string address, uint64_t limit_ms) {
  zyk_common::socket_client::ConnectStreamInputs inputs;
  auto stream = co_await zyk_common::socket_client::connect_stream(address, limit_ms, inputs);
  if (!stream.ok()) co_return stream.error();
  co_return zyk::Result<void>{};
}

int64_t now_ns() { return platform::services().clock->monotonic_ns(); }

}  // namespace

// Whole microseconds, rounded down: 999 ns gives 0. An end at or before the start also gives 0, so
// a clock oddity cannot yield a negative value, which would look like the -1 of a failed
// connection.
int64_t latency_us(int64_t start_ns, int64_t end_ns) {
  if (end_ns <= start_ns) return 0;
  return (end_ns - start_ns) / 1000;
}

// Both parameters are taken by value, because the spawned task runs on after the loop that started
// it has moved to the next server.
zyk_common::Awaitable<void> measure_server_latency(std::string server, LatencyTestDeps deps) {
  int64_t start = now_ns();
  std::string address = zyk_common::socket_client::add_default_port(server, kRendezvousPort);
  auto connect = deps.connect ? deps.connect : LatencyConnector(connect_and_close);
  auto opened = co_await connect(address, kLatencyConnectLimitMs);
  int64_t latency = opened.ok() ? latency_us(start, now_ns()) : -1;
  // Reported under the name as configured, not under the address with the default port added.
  zyk_common::config::update_latency(server, latency);
}

zyk_common::Awaitable<void> test_rendezvous_latencies(LatencyTestDeps deps) {
  std::vector<std::string> servers = zyk_common::config::get_rendezvous_servers();
  // With fewer than two servers there is nothing to choose between.
  if (servers.size() < 2) co_return;
  auto executor = co_await boost::asio::this_coro::executor;
  // Every measurement runs as a task of its own; each reports on the
  // channel when it ends, however it ends.
  boost::asio::experimental::channel<void(boost::system::error_code)> done(executor, servers.size());
  for (const auto& server : servers) {
    // The channel has room for one message per server, so try_send finds space even before anyone
    // receives. The handler refers to the channel in this coroutine's frame, which is why the loop
    // below must collect one message per task before returning.
    boost::asio::co_spawn(executor, measure_server_latency(server, deps),
                          [&done](std::exception_ptr) { done.try_send(boost::system::error_code{}); });
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    co_await done.async_receive(boost::asio::use_awaitable);
  }
  zyk_common::config::clear_server_latencies();
}

void run_latency_test(LatencyTestDeps deps) {
  boost::asio::io_context runtime;
  // The empty handler drops an exception of the task, so it does not come out of run().
  boost::asio::co_spawn(runtime, test_rendezvous_latencies(std::move(deps)), [](std::exception_ptr) {});
  runtime.run();
}

void start_latency_test() {
  service_hooks().spawn_thread("latency-test", [] { run_latency_test(); });
}

}  // namespace libpallorin::common
