#include "zyk_common/socket_client.hpp"

#include "zyk_common/config.hpp"
#include "zyk_common/config/keys.hpp"
#include "zyk_common/config/rendezvous.hpp"

#include <re2/re2.h>

#include <initializer_list>
#include <vector>

namespace zyk_common::socket_client {

namespace {

// A bare IPv6 address of hexadecimal groups, or one in brackets with a
// port. An address that begins with "::" does not match.
constexpr const char* kIpv6Pattern =
    R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)";
// A dotted-quad IPv4 address with an optional port.
constexpr const char* kIpv4Pattern =
    R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)";

// Each call allocates a new RE2, so callers keep the result in a function-local static, which C++
// initializes once even when threads race.
const RE2& compiled(const char* pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // bytes, whatever the text holds
  options.set_log_errors(false);
  // Never freed: the patterns live as long as the process.
  return *new RE2(pattern, options);
}

bool is_ipv6_text(std::string_view text) {
  static const RE2& re = compiled(kIpv6Pattern);
  return RE2::FullMatch(text, re);
}

bool is_ipv4_text(std::string_view text) {
  static const RE2& re = compiled(kIpv4Pattern);
  return RE2::FullMatch(text, re);
}

// Yields one piece more than there are separators, so an empty text gives one empty piece. The
// pieces are views into text and must not outlive it. An empty sep would loop forever, as start
// would not advance.
std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// A signed 32-bit decimal number with an optional sign; nothing on any
// other text or on overflow.
std::optional<int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Lets one past INT32_MAX through so that "-2147483648" still parses. Leaving here also keeps
    // a long run of digits from overflowing the 64-bit value.
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Sets no limit at 65535: "70000" is accepted, and websocket_url checks the range where it
// matters.
std::optional<int32_t> parse_port(std::string_view text) {
  auto v = parse_i32(text);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

// Two's-complement addition without signed overflow.
int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Joins pieces into one text (GCC 12 at -O3 warns wrongly about chains of
// string operator+ that begin with a literal).
std::string concat(std::initializer_list<std::string_view> pieces) {
  size_t n = 0;
  for (auto p : pieces) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : pieces) out.append(p);
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Stricter than parse_port: no sign and nothing above kMaxTcpPort. The limit is tested after each
// digit, so value cannot overflow. Leading zeros pass: "0080" gives 80.
std::optional<uint16_t> parse_tcp_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMaxTcpPort) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<HostPort> split_host_port(std::string_view endpoint) {
  // Must come before the plain colon split. "cafe:8080" matches as two hexadecimal groups and so
  // has no port here; "cafe:21116" does not match, since a group holds at most four digits, and is
  // split below.
  if (is_ipv6_text(endpoint)) {
    if (!starts_with(endpoint, "[")) return std::nullopt;
    auto pieces = split_all(endpoint, "]:");
    if (pieces.size() != 2) return std::nullopt;
    auto port = parse_port(pieces[1]);
    if (!port) return std::nullopt;
    // The split consumed the "]", so it is put back and the host stays "[2001:db8::5]".
    return HostPort{concat({pieces[0], "]"}), *port};
  }
  if (endpoint.find(':') == std::string_view::npos) return std::nullopt;
  auto pieces = split_all(endpoint, ":");
  if (pieces.size() != 2) return std::nullopt;
  auto port = parse_port(pieces[1]);
  if (!port) return std::nullopt;
  return HostPort{std::string(pieces[0]), *port};
}

std::string offset_port(std::string_view endpoint, int32_t amount) {
  auto parts = split_host_port(endpoint);
  if (!parts) return std::string(endpoint);
  return concat({parts->host, ":", std::to_string(wrapping_add(parts->port, amount))});
}

std::string add_default_port(std::string_view address, int32_t port) {
  if (is_ipv6_text(address)) {
    if (starts_with(address, "[")) return std::string(address);
    // "host:port" whose host happens to be hexadecimal ("db:5432") is not
    // an IPv6 address: it keeps its port.
    auto pieces = split_all(address, ":");
    // "cafe::80" splits into three pieces, "cafe:beef" has letters after the colon and "cafe:0" is
    // out of range, so all three fall through and get brackets.
    if (pieces.size() == 2 && !pieces[1].empty() &&
        pieces[1].find_first_not_of("0123456789") == std::string_view::npos) {
      auto p = parse_i32(pieces[1]);
      if (p && *p >= 1 && *p <= 65535) return std::string(address);
    }
    return concat({"[", address, "]:", std::to_string(port)});
  }
  if (address.find(':') != std::string_view::npos) return std::string(address);
  return concat({address, ":", std::to_string(port)});
}

std::string websocket_url(std::string_view endpoint, const WebSocketUrlInputs& inputs) {
  // Tested first, so the rendezvous server is not read unless the option is exactly "Y".
  if (inputs.get_option(std::string(config::keys::kAllowWebsocket)) != "Y") return std::string(endpoint);
  if (endpoint.empty()) return {};
  if (starts_with(endpoint, "ws://") || starts_with(endpoint, "wss://")) return std::string(endpoint);
  auto parts = split_host_port(endpoint);
  if (!parts) return std::string(endpoint);

  auto server = split_host_port(inputs.get_rendezvous_server());
  int32_t rendezvous_port = server ? server->port : kRendezvousPort;
  int32_t port = parts->port;
  // Computed in 64 bits because a parsed port can be as large as INT32_MAX, where adding 2 would
  // overflow.
  int64_t ws_port = int64_t{port} + 2;
  std::string_view path = "/ws/relay";
  if (port == rendezvous_port) {
    path = "/ws/id";
  } else if (port == wrapping_add(rendezvous_port, -1)) {
    // The port below the rendezvous port leads to the same service: with 21116 as the rendezvous
    // port, 21115 + 3 and 21116 + 2 both give 21118.
    ws_port = int64_t{port} + 3;
    path = "/ws/id";
  }

  if (is_ipv4_text(endpoint) || is_ipv6_text(endpoint)) {
    // No WebSocket service can listen past the last TCP port: the server is
    // reached over TCP then.
    if (ws_port > kMaxTcpPort) return std::string(endpoint);
    return concat({"ws://", parts->host, ":", std::to_string(ws_port)});
  }
  const std::string api_server = inputs.get_option(std::string(config::keys::kApiServer));
  std::string_view scheme = starts_with(api_server, "https") ? "wss://" : "ws://";
  return concat({scheme, parts->host, path});
}

WebSocketUrlInputs store_websocket_url_inputs() {
  WebSocketUrlInputs inputs;
  inputs.get_option = [](const std::string& key) { return config::get_option(key); };
  inputs.get_rendezvous_server = [] { return config::get_rendezvous_server(); };
  return inputs;
}

std::string websocket_url(std::string_view endpoint) {
  return websocket_url(endpoint, store_websocket_url_inputs());
}

}  // namespace zyk_common::socket_client
