/*
 * Carries an HTTP request to the rendezvous server inside one message over TCP and hands back the
 * HTTP answer that the server returns. tcp_proxy_request first has prepare_request check the
 * server setting and the URL and build the message, so bad input fails before a connection is
 * opened. Then relay connects, runs the key exchange where it applies, sends the message and reads
 * a single frame, all under one time limit. Failures come back as error results with their own
 * texts.
 */
#include <common/http_relay.hpp>

#include <optional>

#include <boost/url/parse.hpp>

#include <common/log_throttle.hpp>
#include <common/rendezvous_kx.hpp>
#include <url/url_parts.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/rendezvous.hpp>
#include <zyk_common/connect_stream.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/socket_client.hpp>

namespace libpallorin::common {

namespace {

namespace rv = zyk_common::rendezvous;
using zyk::ErrorKind;
using zyk::make_error;

const zyk_common::log::Target kHttpRelayLog{"libpallorin::common"};

// Folds ASCII letters only and ignores the locale, which suits header names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Created on first use and shared by all heartbeat requests. It is not destroyed, so a request
// that runs during process exit can still use it.
LogThrottle& heartbeat_send_throttle() {
  static auto* t = new LogThrottle(kHeartbeatThrottleInterval);
  return *t;
}

// The parameters are taken by value because the caller is a plain function whose locals are gone
// before this coroutine finishes.
zyk_common::Awaitable<zyk::Result<rv::HttpProxyResponse>> relay(std::string server,
                                                                rv::RendezvousMessage request) {
  zyk_common::socket_client::ConnectStreamInputs inputs;
  auto connected = co_await zyk_common::socket_client::connect_stream(server, kRelayConnectLimitMs, inputs);
  if (!connected.ok()) co_return connected.error();
  zyk_common::stream::Stream stream = std::move(connected).value();
  std::string key = get_rendezvous_key(true);
  // When the key exchange runs, it has to finish before the request is sent on the same stream.
  if (zyk_common::config::get_option("allow-websocket") != "Y") {
    auto secured = co_await secure_tcp(stream, std::move(key), false);
    if (!secured.ok()) co_return secured.error();
  }
  auto sent = co_await stream.send(request);
  if (!sent.ok()) co_return sent.error();
  auto frame = co_await stream.next();
  // Two layers: an empty optional means the peer closed the stream, an error inside it means the
  // read failed.
  if (!frame) co_return make_error(ErrorKind::Other, "TCP proxy connection closed without response");
  if (!frame->ok()) co_return make_error(ErrorKind::Other, "TCP proxy read error: " + frame->error().text);
  auto msg = rv::parse_rendezvous_message(frame->value().span());
  if (!msg.ok()) co_return msg.error();
  // The pointer is null when the message carries another body. Otherwise it points into msg, so
  // the response is moved out before msg goes away.
  auto* response = rv::get_body<rv::body_field::kHttpProxyResponse>(*msg);
  if (!response) co_return make_error(ErrorKind::Other, "Unexpected response from TCP proxy");
  co_return std::move(*response);
}

// Lets the plain function tcp_proxy_request return an early error as the same awaitable type that
// relay gives.
zyk_common::Awaitable<zyk::Result<rv::HttpProxyResponse>> failed(zyk::Error error) { co_return error; }

// Why `url` is not sent, or nothing: the URL grammar's own error; "empty
// host" for an http(s) or ws(s) URL without one (parse_url takes none);
// "invalid port" for a port other than 1 to 65535 in decimal digits (an
// empty one is the scheme's default). The generic grammar (Boost 1.81)
// takes any run of digits as a port and leaves what follows them to the
// path ("h:-1/x" has the path "-1/x").
std::optional<std::string> relay_url_error(std::string_view url, bool parse_url_took_it) {
  // The grammar is checked first so that its own text wins. "api.example/api/x" has no scheme and
  // ends here, not as "empty host".
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return parsed.error().message();
  if (!parse_url_took_it) return std::string("empty host");
  if (parsed->has_port()) {
    std::string_view path = parsed->encoded_path();
    bool path_cut = !path.empty() && path.front() != '/';
    bool bad_number = !parsed->port().empty() && !zyk_common::socket_client::parse_tcp_port(parsed->port());
    if (path_cut || bad_number) return std::string("invalid port");
  }
  return std::nullopt;
}

// The server address and the request, or why there is none; logs the send.
zyk::Result<std::pair<std::string, rv::RendezvousMessage>> prepare_request(
    std::vector<rv::HeaderEntry> headers, std::string method, const std::string& url,
    std::vector<uint8_t> body) {
  std::string server = zyk_common::config::get_rendezvous_server();
  if (server.empty()) return make_error(ErrorKind::Other, "No rendezvous server configured for TCP proxy");
  server = zyk_common::socket_client::add_default_port(server, kRendezvousPort);
  auto parts = url::parse_url(url);
  // This must come before parts is used: when parse_url gave nothing, relay_url_error returns at
  // least "empty host", so parts holds a value from here on.
  if (auto error = relay_url_error(url, parts.has_value())) return make_error(ErrorKind::InvalidInput, *error);
  // The flag decides, not the length of the query, so an empty query that is flagged as present
  // keeps its "?". Host, port and fragment are left out.
  std::string path = parts->path + (parts->has_query ? "?" + parts->query : "");
  // Heartbeat lines pass through the throttle, and the suffix is built from its count. Both log
  // forms print the path without its query.
  if (parts->path.ends_with("/api/heartbeat")) {
    auto d = log_throttle(heartbeat_send_throttle());
    if (d.emit) {
      ZLOG_DEBUG(kHttpRelayLog, "Sending {} {} via TCP proxy to {}{}", method, parts->path, server,
                 throttle_suffix(d.count));
    }
  } else {
    ZLOG_DEBUG(kHttpRelayLog, "Sending {} {} via TCP proxy to {}", method, parts->path, server);
  }
  rv::RendezvousMessage request;
  auto& r = rv::set_body<rv::body_field::kHttpProxyRequest>(request);
  // method and server are moved from here on, so the log lines above have to stay above.
  r.method = std::move(method);
  r.path = std::move(path);
  r.headers = std::move(headers);
  r.body = zyk_common::Bytes::copy_from(std::span<const uint8_t>(body));
  return std::pair<std::string, rv::RendezvousMessage>(std::move(server), std::move(request));
}

}  // namespace

// Splits at the first ": " and trims nothing, so "X-Id: a: b" gives the value "a: b". A line
// without that separator is dropped. The result holds a Content-Type in every case.
std::vector<rv::HeaderEntry> build_proxy_headers(std::string_view header) {
  std::vector<rv::HeaderEntry> headers;
  if (!header.empty()) {
    size_t sep = header.find(": ");
    if (sep != std::string_view::npos) {
      rv::HeaderEntry entry;
      entry.name = std::string(header.substr(0, sep));
      entry.value = std::string(header.substr(sep + 2));
      headers.push_back(std::move(entry));
      // entry has been moved from, so the name is read from the stored copy.
      if (iequals(headers.back().name, "Content-Type")) return headers;
    }
  }
  rv::HeaderEntry json;
  json.name = "Content-Type";
  json.value = "application/json";
  // The default goes in front of the caller's header; the order is part of what the tests compare.
  headers.insert(headers.begin(), std::move(json));
  return headers;
}

// Not a coroutine: the checks and the log line run at the call itself, before the result is
// awaited.
zyk_common::Awaitable<zyk::Result<rv::HttpProxyResponse>> tcp_proxy_request(
    std::vector<rv::HeaderEntry> headers, std::string method, std::string url, std::vector<uint8_t> body) {
  auto request = prepare_request(std::move(headers), std::move(method), url, std::move(body));
  if (!request.ok()) return failed(request.error());
  return zyk_common::with_time_limit_ms(kRelayLimitMs,
                                        relay(std::move(request->first), std::move(request->second)));
}

}  // namespace libpallorin::common
