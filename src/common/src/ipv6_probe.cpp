/*
 * Finds this machine's public IPv6 address and keeps it in one process-wide record.
 * local_public_ipv6 first lets a minimum interval pass between probes, then asks the kernel for
 * its outgoing address and stores that if it is global unicast. It goes on to query the STUN
 * servers in parallel, and the first good answer replaces the stored address. A mutex guards the
 * record and is not held across a co_await, so public_ipv6_address can read from another thread
 * during a probe.
 */
#include <common/ipv6_probe.hpp>

#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <common/stun.hpp>
#include <platform/services.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/posix_file.hpp>

namespace libpallorin::common {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using zyk::ErrorKind;
using zyk::make_error;
// Makes asynchronous calls return their error code in a tuple, so a network failure becomes an
// error result and not an exception.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

const zyk_common::log::Target kIpv6ProbeLog{"libpallorin::common"};

// address stays empty until a probe succeeds, and a later failed probe leaves the old value in
// place. last_probe_ns is monotonic time, so changes to the wall clock do not affect the interval.
struct PublicIpv6Record {
  std::mutex mutex;
  std::optional<zyk_common::SocketAddr> address;
  std::optional<int64_t> last_probe_ns;
};

// Created on first use and not destroyed, so threads still running at process exit can use it.
PublicIpv6Record& record() {
  static auto* r = new PublicIpv6Record();
  return *r;
}

// The port belongs to the socket used for probing and says nothing about the host, so
// [2001:db8::1]:40000 is kept with port 0.
zyk_common::SocketAddr with_port_zero(const zyk_common::SocketAddr& a) {
  return *zyk_common::SocketAddr::from_ip(a.ip_string(), 0);
}

void store(const zyk_common::SocketAddr& a) {
  std::lock_guard lock(record().mutex);
  record().address = a;
}

// Asks the kernel which source address it would use towards the target. The socket closes itself
// on every return path.
zyk::Result<zyk_common::SocketAddr> system_local_route() {
  zyk_common::UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return zyk::os_error(errno, std::strerror(errno));
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    return zyk::os_error(errno, std::strerror(errno));
  }
  auto target = zyk_common::SocketAddr::from_ip(zyk_common::build_settings::ipv6_route_target(), 53);
  if (!target) return make_error(ErrorKind::InvalidInput, "bad route target");
  // Connecting a UDP socket sends no packet. It makes the kernel choose a route and a source
  // address, which getsockname then reads; before this step the socket has just the wildcard
  // address.
  if (::connect(fd.get(), target->data(), target->size()) != 0)
    return zyk::os_error(errno, std::strerror(errno));
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return zyk::os_error(errno, std::strerror(errno));
  }
  auto addr = zyk_common::SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&local), len);
  if (!addr) return make_error(ErrorKind::InvalidData, "unreadable local address");
  return *addr;
}

// Accepts 2000::/3, that is a first byte from 0x20 to 0x3F. 2001:db8::1 starts with 0x20 and
// passes; fe80::1 (link-local) and fd00::1 (unique local) do not. The family check comes first
// because the cast holds for IPv6 alone.
bool is_global_unicast(const zyk_common::SocketAddr& a) {
  if (!a.is_ipv6()) return false;
  const auto* sa = reinterpret_cast<const sockaddr_in6*>(a.data());
  uint8_t first = sa->sin6_addr.s6_addr[0];
  return first >= 0x20 && first <= 0x3F;
}

// "host:port" or "[v6]:port" split; the host without brackets.
std::optional<std::pair<std::string, std::string>> split_host_port(const std::string& server) {
  // The last colon separates the port, since an IPv6 host has colons of its own:
  // "[2001:db8::1]:3478" gives "2001:db8::1" and "3478". An empty host is refused.
  size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = server.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair(host, server.substr(colon + 1));
}

}  // namespace

std::optional<zyk_common::SocketAddr> public_ipv6_address() {
  std::lock_guard lock(record().mutex);
  return record().address;
}

// Returns the server with the address it saw, so the caller can log which one answered. The name
// is taken by value because the coroutine outlives the caller's string.
zyk_common::Awaitable<zyk::Result<std::pair<std::string, zyk_common::SocketAddr>>> stun_query_ipv6(
    std::string server) {
  auto ex = co_await asio::this_coro::executor;
  udp::socket socket(ex);
  boost::system::error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(udp::v6(), 0), ec);
  if (ec) co_return make_error(ErrorKind::Other, ec.message());
  auto parts = split_host_port(server);
  if (!parts)
    co_return make_error(ErrorKind::InvalidInput, "Failed to resolve STUN ipv6 server address: " + server);
  std::optional<udp::endpoint> target;
  boost::system::error_code numeric_ec;
  auto numeric = asio::ip::make_address(parts->first, numeric_ec);
  char* port_end = nullptr;
  unsigned long port = std::strtoul(parts->second.c_str(), &port_end, 10);
  // Both parts must be numeric; otherwise the resolver gets them as text. A numeric IPv4 address
  // leaves target empty and fails below without a lookup.
  if (!numeric_ec && port_end && *port_end == '\0' && port <= 65535) {
    // An address needs no lookup (the system resolver would answer it as is).
    if (numeric.is_v6()) target = udp::endpoint(numeric, static_cast<uint16_t>(port));
  } else {
    udp::resolver resolver(ex);
    auto [rec, results] = co_await resolver.async_resolve(parts->first, parts->second, kNoThrow);
    if (rec) co_return make_error(ErrorKind::Other, rec.message());
    for (const auto& entry : results) {
      if (entry.endpoint().address().is_v6()) {
        target = entry.endpoint();
        break;
      }
    }
  }
  if (!target)
    co_return make_error(ErrorKind::Other, "Failed to resolve STUN ipv6 server address: " + server);
  // One random id serves all resends, so a late answer to an earlier request still counts, while
  // unrelated datagrams are told apart by it.
  StunTransactionId id{};
  randombytes_buf(id.data(), id.size());
  auto request = stun_binding_request(id);
  std::array<uint8_t, kStunBufferSize> buffer{};
  // UDP may lose the request or the answer. The outer loop sends again until this limit, and the
  // inner loop reads until the next resend is due.
  auto give_up = zyk_common::deadline_after(kStunQueryLimit);
  while (zyk_common::timer_clock().now() < give_up) {
    auto [sec, sent] = co_await socket.async_send_to(asio::buffer(request), *target, kNoThrow);
    if (sec) co_return make_error(ErrorKind::Other, sec.message());
    // Cut to the overall limit, so the last wait does not run past it.
    auto resend = std::min(give_up, zyk_common::deadline_after(kStunResend));
    while (true) {
      udp::endpoint from;
      auto received = co_await zyk_common::race_deadline(
          resend, socket.async_receive_from(asio::buffer(buffer), from, kNoThrow));
      if (!received) break;  // resend
      auto [rerr, n] = *received;
      if (rerr) co_return make_error(ErrorKind::Other, rerr.message());
      auto answer = read_stun_response(std::span<const uint8_t>(buffer.data(), n), id);
      // Reading goes on under the same resend time, so a stream of foreign datagrams cannot delay
      // the next resend.
      if (!answer) continue;  // not ours
      if (!answer->ok()) co_return answer->error();
      const zyk_common::SocketAddr& mapped = answer->value();
      if (!mapped.is_ipv6()) {
        co_return make_error(ErrorKind::InvalidData,
                             "STUN server returned non-IPv6 address: " + mapped.to_string());
      }
      co_return std::pair(server, mapped);
    }
  }
  co_return make_error(ErrorKind::TimedOut, "STUN request to " + server + " timed out");
}

zyk_common::Awaitable<void> stun_public_ipv6(std::vector<std::string> stun_urls) {
  // Set once, before the queries start: it bounds the whole round, not a single server.
  auto deadline = zyk_common::deadline_after_ms(kStunLimitMs);
  std::vector<std::string> servers;
  for (const auto& url : stun_urls) {
    // The scheme is five characters long, so "stun:host.example:3478" becomes "host.example:3478".
    // Entries with another scheme are skipped silently.
    if (url.size() < 5 || !url.starts_with("stun:")) continue;
    servers.push_back(url.substr(5));
  }
  auto ex = co_await asio::this_coro::executor;
  using Outcome = zyk::Result<std::pair<std::string, zyk_common::SocketAddr>>;
  // Shared ownership is needed because this coroutine may return while cancelled queries are still
  // finishing, and their handlers write here.
  auto results = std::make_shared<std::vector<std::optional<Outcome>>>(servers.size());
  // With one slot for each server and one send for each query, try_send does not find the channel
  // full.
  auto ready = std::make_shared<asio::experimental::channel<void(boost::system::error_code, size_t)>>(
      ex, servers.size());
  // The signals live as long as any query that listens to them.
  auto stops = std::make_shared<std::vector<std::unique_ptr<asio::cancellation_signal>>>();
  for (size_t i = 0; i < servers.size(); ++i) {
    stops->push_back(std::make_unique<asio::cancellation_signal>());
    asio::co_spawn(
        ex, zyk_common::detail::as_optional(stun_query_ipv6(servers[i])),
        asio::bind_cancellation_slot(
            stops->back()->slot(), [results, ready, stops, i](std::exception_ptr, std::optional<Outcome> r) {
              (*results)[i] = std::move(r);
              // The result is stored before its index is sent, so the receiver finds the slot
              // filled.
              ready->try_send(boost::system::error_code{}, i);
            }));
  }
  auto stop_all = [stops] {
    for (auto& s : *stops) s->emit(asio::cancellation_type::terminal);
  };
  std::optional<zyk::Error> last_error;
  // Takes results in order of completion, not of the list. Failures use up a turn too, so the loop
  // ends once every query has reported.
  for (size_t done = 0; done < servers.size(); ++done) {
    auto next = co_await zyk_common::race_deadline(deadline, ready->async_receive(kNoThrow));
    if (!next) {
      stop_all();
      ZLOG_WARN(kIpv6ProbeLog, "No STUN server answered for IPv6 within {}ms", kStunLimitMs);
      co_return;
    }
    size_t i = std::get<1>(*next);
    const auto& outcome = (*results)[i];
    if (outcome && outcome->ok()) {
      // The first success wins and the remaining queries are cancelled. outcome stays valid
      // because they write to other slots.
      stop_all();
      auto found = with_port_zero(outcome->value().second);
      store(found);
      ZLOG_DEBUG(kIpv6ProbeLog, "Found public IPv6 address via STUN server {}: {}", outcome->value().first,
                 found.to_string());
      co_return;
    }
    // An empty slot means that the query ended with an exception. Just the latest failure is kept
    // for the log.
    last_error = outcome ? outcome->error() : make_error(ErrorKind::Other, "STUN query ended abnormally");
  }
  // Reached when every query failed, or at once when no usable URL was given; last_error is empty
  // in the second case.
  ZLOG_ERROR(kIpv6ProbeLog, "Failed to get public IPv6 address: {}",
             last_error ? last_error->text : std::string("no STUN server configured"));
}

// Returns false if the previous probe was too recent. True means that a probe ran, not that an
// address was found.
zyk_common::Awaitable<bool> local_public_ipv6(Ipv6ProbeDeps deps) {
  {
    std::lock_guard lock(record().mutex);
    int64_t now = platform::services().clock->monotonic_ns();
    if (record().last_probe_ns &&
        now - *record().last_probe_ns < std::chrono::nanoseconds(kIpv6ProbeInterval).count()) {
      co_return false;
    }
    // Stamped before the work and under the same lock as the check, so of two simultaneous callers
    // one probes and the other leaves. A failed probe waits out the interval as well.
    record().last_probe_ns = now;
  }
  auto local = deps.local_route ? deps.local_route() : system_local_route();
  if (!local.ok()) {
    ZLOG_WARN(kIpv6ProbeLog, "Failed to bind IPv6 socket: {}", local.error().text);
  } else if (is_global_unicast(*local)) {
    auto found = with_port_zero(*local);
    // Stored right away, so readers have an address while the STUN round runs. It also remains if
    // no server answers.
    store(found);
    ZLOG_DEBUG(kIpv6ProbeLog, "Found public IPv6 address locally: {}", found.to_string());
  }
  // Named first: g++ 12 destroys a temporary made by ?: inside co_await twice.
  std::vector<std::string> urls = deps.stun_urls;
  if (urls.empty()) {
    auto defaults = zyk_common::build_settings::default_stun_urls();
    urls.assign(defaults.begin(), defaults.end());
  }
  co_await stun_public_ipv6(std::move(urls));
  co_return true;
}

// Blocks the calling thread on a private io_context. run() returns when no work is left, cancelled
// queries included; the outcome and any exception are dropped, and a found address is read through
// public_ipv6_address.
void probe_public_ipv6_blocking(Ipv6ProbeDeps deps) {
  asio::io_context runtime;
  asio::co_spawn(runtime, local_public_ipv6(std::move(deps)), [](std::exception_ptr, bool) {});
  runtime.run();
}

}  // namespace libpallorin::common
