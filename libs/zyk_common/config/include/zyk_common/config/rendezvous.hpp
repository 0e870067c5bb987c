#pragma once

// Which rendezvous server to use, and the latency table of a test run.
//
// The choice, first that is not empty: the production override, the option
// "custom-rendezvous-server" (the build's override map comes first inside
// get_option), Config2.rendezvous_server (the fastest server of the last
// latency test), then the first of get_rendezvous_servers(). A latency test
// records each measured server with update_latency, which stores the
// fastest one so far, and ends its run with clear_server_latencies.
//
// Locks: Config2 before server_latencies; the choice never holds two locks.

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zyk_common::config {

// The port added to a server address that has none.
inline constexpr int kRendezvousPort = 21116;

// A process-wide server address that wins over every other source when it
// is not empty. Created empty; nothing in the service sets it. Readers take
// the read lock.
struct ProductionRendezvousOverride {
  std::shared_mutex mutex;
  std::string text;
};
ProductionRendezvousOverride& production_rendezvous_override();

// The server to use as host:port (":21116" appended to a text without ":").
std::string get_rendezvous_server();

// The candidate servers, never empty, each as given (with or without port):
// the production override or the custom server alone; with a stored serial
// above 3 the pieces of "rendezvous-servers" that contain a "."; else the
// build's rendezvous host alone.
std::vector<std::string> get_rendezvous_servers();

// Records `latency_us` (-1: failed) for `server` and stores the server
// with the smallest positive latency as Config2.rendezvous_server when it
// differs from the stored one.
void update_latency(const std::string& server, int64_t latency_us);

// Empties the latency table (at the end of every test run).
void clear_server_latencies();

// The largest latency in the table (failed ones included), 0 when empty.
int64_t get_online_state();

}  // namespace zyk_common::config
