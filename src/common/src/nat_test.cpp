/*
 * Finds out the NAT type by connecting to two ports of the rendezvous server from the same local
 * port and comparing the source ports the server reports. An attempt stores the type in the
 * config, along with a new server list if a reply carries a valid one. nat_test_thread blocks its
 * caller and repeats the attempt, each on a private runtime, with growing pauses until a type is
 * known. A process-wide flag keeps a second run from starting meanwhile.
 */
#include <common/nat_test.hpp>

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <common/service_hooks.hpp>
#include <platform/services.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/rendezvous.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/proxy.hpp>
#include <zyk_common/socket_client.hpp>

namespace libpallorin::common {

namespace {

namespace rv = zyk_common::rendezvous;
namespace config = zyk_common::config;

const zyk_common::log::Target kNatTestLog{"libpallorin::common"};

// True while a run is in progress. Each path out of nat_test_thread after setting it must clear it
// again, or no later run could start.
std::atomic<bool> g_nat_test_running{false};

// Runs `task` to its end on a private single-threaded runtime.
template <typename T>
T run_private(zyk_common::Awaitable<T> task) {
  boost::asio::io_context runtime;
  std::optional<T> result;
  // The result travels as an optional, so a task that ends with an exception leaves it empty and
  // the check after run() catches it.
  boost::asio::co_spawn(runtime, zyk_common::detail::as_optional(std::move(task)),
                        [&result](std::exception_ptr, std::optional<T> r) { result = std::move(r); });
  runtime.run();
  ZYK_CHECK(result.has_value(), "a private runtime's task ended without a result");
  return std::move(*result);
}

}  // namespace

// Gives nothing on a timeout, a closed or failed stream, an unreadable message, or two key
// exchanges in a row. The limit applies to each read, so the whole wait can be twice as long.
zyk_common::Awaitable<std::optional<rv::RendezvousMessage>> next_message_skipping_key_exchange(
    zyk_common::stream::Stream& stream, std::optional<uint64_t> limit_ms) {
  uint64_t limit = limit_ms.value_or(kNatReadLimitMs);
  for (int i = 0; i < 2; ++i) {
    auto frame = co_await stream.next_timeout(limit);
    if (!frame || !frame->ok()) co_return std::nullopt;
    auto msg = rv::parse_rendezvous_message(frame->value().span());
    if (!msg.ok()) co_return std::nullopt;
    if (rv::get_body<rv::body_field::kKeyExchange>(*msg)) continue;
    co_return std::move(msg).value();
  }
  co_return std::nullopt;
}

// The entries are later joined with commas into one option, so a comma inside an entry would turn
// it into two servers. One bad entry rejects the whole update; an empty list passes.
bool config_update_is_valid(const rv::ConfigUpdate& update) {
  if (update.rendezvous_servers.size() > kMaxConfigUpdateServers) return false;
  for (const auto& server : update.rendezvous_servers) {
    if (server.empty() || server.size() > kMaxServerTextBytes) return false;
    for (char c : server) {
      // Where char is signed, bytes from 0x80 up would be negative and fail the < 0x20 test. As
      // unsigned values they pass.
      auto b = static_cast<unsigned char>(c);
      if (c == ',' || c == ' ' || b < 0x20 || b == 0x7F) return false;
    }
  }
  return true;
}

// An invalid update is only flagged; the reported port is kept, so the reply still counts for the
// NAT type.
NatReply read_nat_reply(const rv::RendezvousMessage& reply) {
  NatReply out;
  const rv::TestNatResponse* response = rv::get_body<rv::body_field::kTestNatResponse>(reply);
  if (!response) return out;
  out.port = response->port;
  if (response->config_update) {
    if (config_update_is_valid(*response->config_update)) {
      out.update = *response->config_update;
    } else {
      out.invalid_update = true;
    }
  }
  return out;
}

// True means a type was found and stored, false that a usable port report was missing, and an
// error that connecting or sending failed.
zyk_common::Awaitable<zyk::Result<bool>> test_nat_type() {
  ZLOG_INFO(kNatTestLog, "Testing nat ...");
  int64_t start_ns = platform::services().clock->monotonic_ns();
  // Both addresses are settled before the first connection, so a server list arriving with the
  // first reply cannot redirect the second one.
  std::string server = config::get_rendezvous_server();
  std::string second = zyk_common::socket_client::offset_port(server, -1);
  rv::RendezvousMessage request;
  rv::set_body<rv::body_field::kTestNatRequest>(request).serial = config::get_serial();
  int32_t ports[2] = {0, 0};
  std::optional<zyk_common::SocketAddr> local;
  const std::string addresses[2] = {server, second};
  for (int i = 0; i < 2; ++i) {
    const std::string& address = addresses[i];
    // The local address is empty on the first pass, which leaves the port to the system. The
    // second pass binds to the address of the first, as the reported ports can only be compared if
    // both connections leave from one port.
    auto connected = co_await zyk_common::proxy::connect_tcp_via_proxy(address, local, kNatConnectLimitMs);
    if (!connected.ok()) co_return connected.error();
    zyk_common::stream::Stream stream(std::move(connected).value());
    if (i == 0) {
      local = stream.local_addr();
      config::set_option("local-ip-addr", local->ip_string());
    }
    auto sent = co_await stream.send(request);
    if (!sent.ok()) co_return sent.error();
    auto reply = co_await next_message_skipping_key_exchange(stream);
    // A missing reply leaves its port at 0, so the attempt ends undetermined. If it was the first
    // reply, the second port is not contacted.
    if (!reply) break;
    if (rv::get_body<rv::body_field::kTestNatResponse>(*reply)) {
      NatReply r = read_nat_reply(*reply);
      ZLOG_DEBUG(kNatTestLog, "Got nat response from {}: port={}", address, r.port);
      ports[i] = r.port;
      if (r.invalid_update) {
        ZLOG_WARN(kNatTestLog, "Ignoring invalid config update from {}", address);
      } else if (r.update) {
        std::string joined;
        for (const auto& s : r.update->rendezvous_servers) joined += (joined.empty() ? "" : ",") + s;
        config::set_option("rendezvous-servers", joined);
        config::set_serial(r.update->serial);
      }
    }
  }
  if (ports[0] > 0 && ports[1] > 0) {
    // Reports of 40000 and 40000 give ASYMMETRIC, 40000 and 40001 give SYMMETRIC.
    rv::NatType type = ports[0] == ports[1] ? rv::NatType::ASYMMETRIC : rv::NatType::SYMMETRIC;
    config::set_nat_type(static_cast<int32_t>(type));
    double secs = static_cast<double>(platform::services().clock->monotonic_ns() - start_ns) / 1e9;
    ZLOG_INFO(kNatTestLog, "Tested nat type: {} in {:.6f}s", rv::nat_type_name(type), secs);
    co_return true;
  }
  co_return false;
}

void nat_test_thread(NatTestDeps deps) {
  // The exchange tests and sets in one step, so of two threads arriving together only one goes on.
  if (g_nat_test_running.exchange(true)) return;
  if (!deps.sleep) {
    deps.sleep = [](std::chrono::seconds s) { platform::services().clock->sleep(s); };
  }
  (void)service_hooks().get_socks_ws_async();
  // With a proxy or websocket in use, the type is set without any connection being made.
  if (config::get_socks() || config::get_option("allow-websocket") == "Y") {
    config::set_nat_type(static_cast<int32_t>(rv::NatType::SYMMETRIC));
    g_nat_test_running.store(false);
    return;
  }
  uint64_t delay = 0;
  while (true) {
    auto result = run_private(test_nat_type());
    if (result.ok() && *result) break;
    if (!result.ok()) ZLOG_ERROR(kNatTestLog, "test nat: {}", result.error().text);
    // A type already stored ends the run even though this attempt found none. One set during a
    // pause is noticed only after the next attempt has failed too.
    if (config::get_nat_type() != static_cast<int32_t>(rv::NatType::UNKNOWN_NAT)) break;
    // The pauses run 1, 3, 7 and so on up to 255; the next would be 511 and is capped at 300.
    delay = std::min(delay * 2 + 1, kNatMaxRetryDelaySecs);
    deps.sleep(std::chrono::seconds(delay));
  }
  g_nat_test_running.store(false);
}

}  // namespace libpallorin::common
