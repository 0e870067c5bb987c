#pragma once

// The rendezvous server latency test: how quickly each configured server
// accepts a connection; update_latency makes the fastest the stored
// rendezvous server. A run takes place on a thread of its own with a private
// runtime; runs are not serialised (two overlapping runs share the latency
// map, and the first to finish empties it). Asynchronous code only: this
// header brings in Boost.Asio.

#include <cstdint>
#include <functional>
#include <string>

#include <result/result.hpp>
#include <zyk_common/lib_time.hpp>

namespace libpallorin::common {

inline constexpr uint64_t kLatencyConnectLimitMs = 18000;

// Opens (and closes) a connection to an address within a limit; the seam
// tests use to control timing. Default: connect_stream.
using LatencyConnector =
    std::function<zyk_common::Awaitable<zyk::Result<void>>(std::string address, uint64_t limit_ms)>;

struct LatencyTestDeps {
  LatencyConnector connect;  // empty: connect_stream
};

// The latency of an interval in microseconds: 0 when not positive.
int64_t latency_us(int64_t start_ns, int64_t end_ns);

// One measurement, reported with update_latency under the server's own text.
zyk_common::Awaitable<void> measure_server_latency(std::string server, LatencyTestDeps deps = {});

// One run: nothing with fewer than two servers; the map emptied after.
zyk_common::Awaitable<void> test_rendezvous_latencies(LatencyTestDeps deps = {});

// The thread body: a private runtime for one run.
void run_latency_test(LatencyTestDeps deps = {});

// Starts run_latency_test on a new thread (the service hooks' spawner) and
// returns at once.
void start_latency_test();

}  // namespace libpallorin::common
