#pragma once

// The HTTP clients of the service (libcurl underneath, kept out of this
// header). Every client follows the three settings of the service: the TLS
// back-end for the server, whether invalid certificates are accepted, and
// the configured proxy (never the environment's, except for the default
// client of the failure paths). Requests announce "gzip, zstd" and bodies
// arrive decoded.
//
// A client is a small value: it holds only its settings, and each request
// runs a transfer of its own. perform() blocks its thread; send() runs the
// transfer on a thread of its own and resumes the awaiting task on its
// executor, so libcurl never blocks an Asio runtime thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <zyks_http/tls_choice.hpp>

namespace libpallorin::zyks_http {

// The limit of a blocking client's request (each request, whole).
inline constexpr std::chrono::milliseconds kBlockingRequestLimit{30'000};

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  std::string method = "GET";  // "HEAD" asks for no body
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // When set, the decoded body goes here chunk by chunk and is not kept;
  // returning false stops the transfer (the response then carries
  // body_error). Readers that keep the body whole put their cap here.
  std::function<bool(std::string_view chunk)> body_sink;
  // When set, called once with the final response's status before its
  // first body byte is taken; returning false stops the transfer (the
  // response then carries body_error), so a sink never sees the body of a
  // status it does not want.
  std::function<bool(uint16_t status)> status_check;
  // libcurl CONNECT_TO entries ("host:port:connect-host:connect-port").
  std::vector<std::string> connect_to;
};

struct HttpResponse {
  uint16_t status = 0;
  std::vector<HttpHeader> headers;  // of the final response
  std::string body;                 // empty when body_sink took it
  // Set when the status and headers arrived but the body did not come
  // whole (a stopped sink, a broken or undecodable body): the error text.
  std::optional<std::string> body_error;
};

struct HttpFailure {
  // A failure to send the request: resolving the host or proxy, connecting,
  // the proxy handshake, TLS or the certificate, the time limit, or a send
  // or receive error before a status line. Anything else is false.
  bool send_failure = false;
  std::string text;      // the error's own text
  std::string detailed;  // the text, then each cause, joined by ": "
};

struct HttpOutcome {
  std::optional<HttpResponse> response;
  HttpFailure failure;  // when there is no response
  bool ok() const { return response.has_value(); }
};

// A proxy for libcurl: its URL without credentials ("http://host:port",
// "https://host:port", "socks5://address:port") and the credentials given
// separately.
struct CurlProxy {
  std::string url;
  std::string username;
  std::string password;
  friend bool operator==(const CurlProxy&, const CurlProxy&) = default;
};

struct ClientSettings {
  TlsType tls = TlsType::NativeTls;
  bool accept_invalid = false;  // effective: never with Plain
  bool blocking = false;
  // The HTTP client's own default: platform TLS verifying certificates and
  // the environment's proxies.
  bool is_default = false;
  std::optional<CurlProxy> proxy;
  std::chrono::milliseconds limit{0};  // 0: none
};

class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings) : settings_(std::move(settings)) {}
  const ClientSettings& settings() const { return settings_; }

  // Runs the request to its end on the calling thread.
  HttpOutcome perform(const HttpRequest& request) const;
  // The same on a thread of its own; the task resumes on its executor.
  boost::asio::awaitable<HttpOutcome> send(HttpRequest request) const;

 private:
  ClientSettings settings_;
};

// The default client of the failure paths.
HttpClient default_http_client(bool blocking);

// The asynchronous client with the service's settings (see the header
// comment); falls back to the default client, with an info line, when the
// configured proxy cannot be used. Never fails.
HttpClient create_http_client(TlsType tls, bool accept_invalid);
// The same for blocking use, each request limited to the blocking limit.
HttpClient create_blocking_http_client(TlsType tls, bool accept_invalid);

// The blocking limit in force (kBlockingRequestLimit unless a test shrank it).
std::chrono::milliseconds blocking_request_limit();
void set_blocking_request_limit(std::chrono::milliseconds limit);

// Finds by HEAD requests which TLS back-end reaches `url` and whether invalid
// certificates must be accepted, remembers a success for `tls_url`, and
// returns the blocking client of the last attempt. With `tls_cached` and a
// decided `accept_first` it asks nothing. Blocking; never fails.
HttpClient probe_server_with_tls_fallback(const std::string& url, const std::string& tls_url, TlsType tls,
                                          bool tls_cached, AcceptChoice accept, AcceptChoice accept_first);

// The probe's labels of the two TLS kinds in its warnings.
inline constexpr std::string_view kBuiltinTlsLabel = "built-in TLS";
inline constexpr std::string_view kPlatformTlsLabel = "platform TLS";

}  // namespace libpallorin::zyks_http
