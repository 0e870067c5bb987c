#pragma once

// The public IPv6 probe: the source address the system would use towards a
// public IPv6 address, then what public STUN servers see over IPv6. A find
// is kept in the process-wide record (a STUN find replaces a local one);
// probes start at most once per 60 s. Runs on a thread of its own with a
// private runtime. Asynchronous code only: this header brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <result/result.hpp>
#include <zyk_common/lib_time.hpp>
#include <zyk_common/net.hpp>

namespace libpallorin::common {

inline constexpr std::chrono::seconds kIpv6ProbeInterval{60};
inline constexpr uint64_t kStunLimitMs = 5000;
inline constexpr std::chrono::seconds kStunResend{1};
inline constexpr std::chrono::seconds kStunQueryLimit{10};

struct Ipv6ProbeDeps {
  // The local address of a UDP socket on [::]:0 connected to the route
  // target; default: a real socket towards the build's target, port 53.
  std::function<zyk::Result<zyk_common::SocketAddr>()> local_route;
  // The STUN URLs to ask; default: build_settings::default_stun_urls().
  std::vector<std::string> stun_urls;
};

// The address the probes found last (port 0), if any.
std::optional<zyk_common::SocketAddr> public_ipv6_address();

// One STUN query over IPv6: the server text and the mapped address.
zyk_common::Awaitable<zyk::Result<std::pair<std::string, zyk_common::SocketAddr>>> stun_query_ipv6(
    std::string server);

zyk_common::Awaitable<void> stun_public_ipv6(std::vector<std::string> stun_urls);

// The local method; true when the probe ran (and its STUN part with it),
// false when the 60 s gate skipped it.
zyk_common::Awaitable<bool> local_public_ipv6(Ipv6ProbeDeps deps);

// The thread body.
void probe_public_ipv6_blocking(Ipv6ProbeDeps deps = {});

}  // namespace libpallorin::common
