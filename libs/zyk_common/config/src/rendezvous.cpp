/*
 * Chooses the rendezvous server to use and keeps the latencies measured for the candidates.
 * Latencies live in one process-wide map behind a mutex; each update picks the fastest server
 * again and stores it in Config2 when it changed. The lookup functions then read that stored
 * choice, but an override or a custom server option takes precedence over it.
 */
#include <zyk_common/config/rendezvous.hpp>

#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/keys.hpp>
#include <zyk_common/log.hpp>

namespace zyk_common::config {

namespace {

const log::Target kRendezvousLog{"zyk_common::config"};

// The results of the latency test run in progress.
struct ServerLatencies {
  std::mutex mutex;
  std::map<std::string, int64_t> map;
};

ServerLatencies& server_latencies() {
  // Created on first use and deliberately not deleted, so it stays valid for threads or
  // destructors still running at exit.
  static auto* latencies = new ServerLatencies();
  return *latencies;
}

std::string production_override_text() {
  ProductionRendezvousOverride& over = production_rendezvous_override();
  // The text is copied while the shared lock is held, so the caller can use the result after a
  // later change.
  std::shared_lock lock(over.mutex);
  return over.text;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// {"host:1": 5000, "host:2": -1}
std::string debug_form(const std::map<std::string, int64_t>& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [server, latency] : map) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, server);
    fmt::format_to(std::back_inserter(out), ": {}", latency);
  }
  return out + "}";
}

}  // namespace

ProductionRendezvousOverride& production_rendezvous_override() {
  static auto* over = new ProductionRendezvousOverride();
  return *over;
}

std::string get_rendezvous_server() {
  std::string candidate = production_override_text();
  if (candidate.empty()) candidate = get_option(keys::kCustomRendezvousServer);
  // The temporary lock lasts until the end of this statement, long enough for the string to be
  // copied.
  if (candidate.empty()) candidate = Config2ReadLock().config().rendezvous_server;
  // front() is valid because get_rendezvous_servers returns at least one entry on every path.
  if (candidate.empty()) candidate = get_rendezvous_servers().front();
  if (candidate.find(':') == std::string::npos) candidate += fmt::format(":{}", kRendezvousPort);
  return candidate;
}

std::vector<std::string> get_rendezvous_servers() {
  if (std::string over = production_override_text(); !over.empty()) return {over};
  if (std::string custom = get_option(keys::kCustomRendezvousServer); !custom.empty()) return {custom};
  // The serial as stored: get_serial's floor of 3 would hide a stored 0..3.
  if (Config2ReadLock().config().serial > 3) {
    // The read lock taken in the condition is already released here, so get_option runs without
    // it.
    const std::string list = get_option(keys::kRendezvousServers);
    std::vector<std::string> servers;
    size_t start = 0;
    while (start <= list.size()) {
      // Without a further comma the piece runs to the end of the list; start then becomes size +
      // 1, which ends the loop.
      size_t comma = std::min(list.find(',', start), list.size());
      std::string_view piece = std::string_view(list).substr(start, comma - start);
      // Pieces without a dot are dropped, empty ones included: `a.example,,local` yields only
      // `a.example`.
      if (piece.find('.') != std::string_view::npos) servers.emplace_back(piece);
      start = comma + 1;
    }
    if (!servers.empty()) return servers;
  }
  return {std::string(build_settings::rendezvous_host())};
}

void update_latency(const std::string& server, int64_t latency_us) {
  ServerLatencies& latencies = server_latencies();
  {
    std::lock_guard lock(latencies.mutex);
    latencies.map[server] = latency_us;
  }
  std::optional<std::string> best;
  {
    std::lock_guard lock(latencies.mutex);
    int64_t best_latency = 0;
    for (const auto& [name, latency] : latencies.map) {
      // Only positive latencies compete, so 0 and negative values never win. With a: 5000, b: -1
      // and c: 3000 the choice is c; on a tie the first name in map order stays.
      if (latency > 0 && (!best || latency < best_latency)) {
        best = name;
        best_latency = latency;
      }
    }
  }
  if (!best || best->empty()) return;
  Config2WriteLock write;
  // An unchanged winner returns before store(), so repeated measurements do not rewrite the
  // configuration.
  if (*best == write.config().rendezvous_server) return;
  ZLOG_DEBUG(kRendezvousLog, "Update rendezvous_server in config to {}", *best);
  if (kRendezvousLog.enabled(log::Level::Debug)) {
    // Taken while the config write lock is held. Code that holds this mutex must therefore not
    // wait for the config lock, or the two could deadlock.
    std::lock_guard lock(latencies.mutex);
    ZLOG_DEBUG(kRendezvousLog, "{}", debug_form(latencies.map));
  }
  write.config().rendezvous_server = std::move(*best);
  write.store();
}

// Forgets the measurements only; the server already stored in Config2 stays.
void clear_server_latencies() {
  ServerLatencies& latencies = server_latencies();
  std::lock_guard lock(latencies.mutex);
  latencies.map.clear();
}

// Returns the largest latency, so one reachable server is enough for a positive result: 5000 and
// -1 give 5000. If all are -1 the result is -1, and with no measurements it is 0.
int64_t get_online_state() {
  ServerLatencies& latencies = server_latencies();
  std::lock_guard lock(latencies.mutex);
  std::optional<int64_t> largest;
  for (const auto& [name, latency] : latencies.map) {
    if (!largest || latency > *largest) largest = latency;
  }
  return largest.value_or(0);
}

}  // namespace zyk_common::config
