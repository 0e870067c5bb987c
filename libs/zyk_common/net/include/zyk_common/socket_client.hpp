#pragma once

// Endpoint texts: "host:port", "[IPv6]:port", a bare host or IPv6 address,
// a "ws://"/"wss://" URL or a "webrtc://" endpoint. These functions never
// fail: a text that cannot be taken apart has no port, or comes back
// unchanged. offset_port's arithmetic wraps at 32 bits; websocket_url never
// writes a port above kMaxTcpPort.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zyk_common::socket_client {

// The rendezvous server's TCP port.
inline constexpr int32_t kRendezvousPort = 21116;
// The last TCP port.
inline constexpr int32_t kMaxTcpPort = 65535;

// A TCP port in decimal digits (leading zeros allowed) from 1 to
// kMaxTcpPort, or nothing: no sign, no space, nothing after the digits.
std::optional<uint16_t> parse_tcp_port(std::string_view digits);

struct HostPort {
  std::string host;  // brackets kept for an IPv6 address
  int32_t port = 0;  // above 0; not checked against 65535
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// Host and port of an endpoint, or nothing when it carries no usable port.
// A text of hexadecimal groups with a port of up to four digits
// ("cafe:8080") reads as a bare IPv6 address and has none.
std::optional<HostPort> split_host_port(std::string_view endpoint);

// The endpoint with its port moved by `amount`, or unchanged without one.
std::string offset_port(std::string_view endpoint, int32_t amount);

// The address with `port` appended when it has none: a bare IPv6 address is
// bracketed ("fe80::1" -> "[fe80::1]:21116"); a text with exactly one colon
// followed by a port from 1 to 65535 ("db:5432", "cafe:80") and any other
// text with a colon come back unchanged.
std::string add_default_port(std::string_view address, int32_t port);

// What websocket_url reads from the configuration.
struct WebSocketUrlInputs {
  // A service option's value ("allow-websocket", "api-server").
  std::function<std::string(const std::string& key)> get_option;
  // The current rendezvous server ("host:port").
  std::function<std::string()> get_rendezvous_server;
};

// With allow-websocket "Y", the WebSocket URL of the server at `endpoint`:
// the rendezvous port and the port below it map to port + 2 and + 3 and
// path "/ws/id", any other port to port + 2 and "/ws/relay". An IP address
// gives "ws://" with the port and no path; a host name gives the path and
// no port, over "wss" when api-server begins with "https". Otherwise, for a
// text without a usable port, or for an address whose WebSocket port would
// pass kMaxTcpPort, the endpoint unchanged (a TCP endpoint).
std::string websocket_url(std::string_view endpoint, const WebSocketUrlInputs& inputs);

// The inputs as the configuration store gives them: config::get_option and
// config::get_rendezvous_server.
WebSocketUrlInputs store_websocket_url_inputs();

// websocket_url over the configuration store.
std::string websocket_url(std::string_view endpoint);

}  // namespace zyk_common::socket_client
