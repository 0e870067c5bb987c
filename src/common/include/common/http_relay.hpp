#pragma once

// HTTP over the rendezvous connection: one HttpProxyRequest sent on a
// connection of its own (secured by the signed key exchange unless the
// WebSocket carrier is on), one HttpProxyResponse read back. The caller
// interprets the answer. Asynchronous code only: this header brings in
// Boost.Asio.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>
#include <zyk_common/lib_time.hpp>
#include <zyk_common/rendezvous.hpp>

namespace libpallorin::common {

inline constexpr int32_t kRendezvousPort = 21116;
inline constexpr uint64_t kRelayConnectLimitMs = 18000;
inline constexpr uint64_t kRelayLimitMs = 36000;

// The caller's one header line as the request's header list: split at the
// first ": "; a content type alone stands, anything else (or nothing) gets
// "Content-Type: application/json" in front; a text without ": " is
// dropped. Names and values are not trimmed.
std::vector<zyk_common::rendezvous::HeaderEntry> build_proxy_headers(std::string_view header);

// Sends the request to the current rendezvous server and returns its
// answer, all within kRelayLimitMs. Fails with "No rendezvous server
// configured for TCP proxy", the URL parser's error, the connection or key
// exchange error, "TCP proxy connection closed without response", "TCP
// proxy read error: ...", the decoding error, "Unexpected response from TCP
// proxy" or "deadline has elapsed".
zyk_common::Awaitable<zyk::Result<zyk_common::rendezvous::HttpProxyResponse>> tcp_proxy_request(
    std::vector<zyk_common::rendezvous::HeaderEntry> headers, std::string method, std::string url,
    std::vector<uint8_t> body);

}  // namespace libpallorin::common
