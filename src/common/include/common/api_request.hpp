#pragma once

// POST requests to the API server: over HTTP(S) first, with the TLS
// fallbacks of post_json, then, for the API server's host, relayed over the
// rendezvous connection when HTTP fails or answers 5xx. Asynchronous code
// only: this header brings in Boost.Asio.
//
// The one caller treats the body as the answer, so a final status of 400 or
// more is the error "HTTP status <code>": a 4xx at once, a 5xx after the
// relay failed too. A relayed answer with a status of 400 or more counts as
// a failed relay.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <result/result.hpp>
#include <zyk_common/lib_time.hpp>
#include <zyks_http/http_client.hpp>

namespace libpallorin::common {

// The deepest JSON nesting an answer from a server may have.
inline constexpr int kMaxJsonDepth = 64;

// The most a whole-body reader keeps, decoded.
inline constexpr size_t kMaxResponseBody = 8 * 1024 * 1024;

// A body sink that keeps at most kMaxResponseBody bytes and stops the
// transfer past that.
class CappedBody {
 public:
  std::function<bool(std::string_view)> sink();
  bool overflowed() const { return *overflowed_; }
  const std::string& text() const { return *text_; }

 private:
  std::shared_ptr<std::string> text_ = std::make_shared<std::string>();
  std::shared_ptr<bool> overflowed_ = std::make_shared<bool>(false);
};

// The error of a body above the cap: "response body exceeds 8388608 bytes".
zyk::Error body_too_large_error();

// The TLS URL of a request: the URL itself, or the proxy's address for a
// plain URL sent through a proxy whose address begins "https://".
std::string tls_url_of(const std::string& url);

// One POST with the TLS fallbacks (at most four attempts); remembers the
// choice that got an answer. `body_sink` receives the answer's body.
zyk_common::Awaitable<zyk::Result<zyks_http::HttpResponse>> post_json(
    std::string body, std::string url, std::string header, std::string tls_url,
    std::optional<zyks_http::TlsType> tls, zyks_http::AcceptChoice accept,
    zyks_http::AcceptChoice accept_first, std::function<bool(std::string_view)> body_sink);

// (status, body as lossy UTF-8) of the HTTP attempt.
zyk_common::Awaitable<zyk::Result<std::pair<uint16_t, std::string>>> post_request_http(std::string url,
                                                                                       std::string body,
                                                                                       std::string header);

// The relayed body as lossy UTF-8; "TCP proxy error: " + the relay's error
// text, or "HTTP status <code>" for a relayed status of 400 or more.
zyk_common::Awaitable<zyk::Result<std::string>> post_request_tcp_proxy(std::string url, std::string body,
                                                                       std::string header);

zyk_common::Awaitable<zyk::Result<std::string>> post_request(std::string url, std::string body,
                                                             std::string header);

// Err("...") form of an error text: '"', '\' and control bytes escaped
// (\n, \r, \t, else \u{XX}).
std::string quoted_error(std::string_view text);

}  // namespace libpallorin::common
