/*
 * Carries one JSON POST through a chain of attempts and reduces the result to body text or an
 * error. post_request chooses the route: it calls post_request_http, which takes the remembered
 * TLS choice and lets post_json call itself again with looser settings, and post_request_tcp_proxy
 * takes over when that gives no usable answer. The body arrives through a CappedBody sink, so its
 * text is read after the transfer and not from the response object. Warnings about heartbeat
 * requests share process-wide throttles; those about other requests are written each time.
 */
#include <common/api_request.hpp>

#include <common/api_server.hpp>
#include <common/builtin_settings.hpp>
#include <common/http_relay.hpp>
#include <common/log_throttle.hpp>
#include <url/url_parts.hpp>
#include <fmt/format.h>
#include <zyk_common/config.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/redact.hpp>
#include <zyk_common/utf8.hpp>

namespace libpallorin::common {

namespace {

namespace zh = libpallorin::zyks_http;
namespace rv = zyk_common::rendezvous;
using zyk::ErrorKind;
using zyk::make_error;

const zyk_common::log::Target kApiRequestLog{"libpallorin::common"};

// The array is allocated once and never freed, so the counts last as long as the process. `which`
// is not range-checked and must be 0 to 3.
LogThrottle& throttle(int which) {
  // post_json: 0 accept-invalid retry, 1 platform-TLS retry; post_request:
  // 2 fallback taken, 3 fallback failed.
  static auto* throttles =
      new LogThrottle[4]{LogThrottle(kHeartbeatThrottleInterval), LogThrottle(kHeartbeatThrottleInterval),
                         LogThrottle(kHeartbeatThrottleInterval), LogThrottle(kHeartbeatThrottleInterval)};
  return throttles[which];
}

bool is_heartbeat(const std::string& url) {
  // Compares the parsed path, so a query string does not hide a heartbeat. A URL that does not
  // parse counts as no heartbeat, and its warnings are not throttled.
  auto parts = url::parse_url(url);
  return parts && parts->path.ends_with("/api/heartbeat");
}

// Writes a warning, through throttle `which` for heartbeat requests.
void warn(bool heartbeat, int which, const std::string& line) {
  if (!heartbeat) {
    ZLOG_WARN(kApiRequestLog, "{}", line);
    return;
  }
  // Each occurrence is counted even when nothing is written: after 40 held-back lines the next one
  // written ends in " (x41)".
  auto d = log_throttle(throttle(which));
  if (d.emit) ZLOG_WARN(kApiRequestLog, "{}{}", line, throttle_suffix(d.count));
}

zyk::Error status_error(int status) {
  return make_error(ErrorKind::Other, "HTTP status " + std::to_string(status));
}

}  // namespace

std::function<bool(std::string_view)> CappedBody::sink() {
  // The lambda shares ownership of the text and the flag instead of capturing `this`, so it stays
  // valid wherever the HTTP client keeps it.
  return [text = text_, overflowed = overflowed_](std::string_view chunk) {
    // The subtraction cannot wrap, since the text never grows past the cap. A chunk that does not
    // fit is dropped whole: with 8388600 bytes held, 8 more are kept but 9 stop the transfer.
    if (chunk.size() > kMaxResponseBody - text->size()) {
      *overflowed = true;
      return false;
    }
    text->append(chunk);
    return true;
  };
}

zyk::Error body_too_large_error() {
  return make_error(ErrorKind::InvalidData,
                    "response body exceeds " + std::to_string(kMaxResponseBody) + " bytes");
}

std::string quoted_error(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", b);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string tls_url_of(const std::string& url) {
  if (url.starts_with("ws://") || url.starts_with("http://")) {
    auto socks = zyk_common::config::get_socks();
    if (socks && socks->proxy.size() >= 8 && socks->proxy.starts_with("https://")) return socks->proxy;
  }
  return url;
}

// Calls itself with changed settings until an answer comes or no choice is left. With nothing
// remembered the order is built-in TLS strict, built-in accepting invalid certificates, platform
// TLS strict, platform TLS accepting them. With both choices already known there is a single
// attempt.
zyk_common::Awaitable<zyk::Result<zh::HttpResponse>> post_json(
    std::string body, std::string url, std::string header, std::string tls_url,
    std::optional<zh::TlsType> tls, zh::AcceptChoice accept, zh::AcceptChoice accept_first,
    std::function<bool(std::string_view)> body_sink) {
  zh::TlsType used = tls.value_or(zh::TlsType::BuiltinTls);
  zh::HttpClient client = zh::create_http_client(used, accept == zh::AcceptChoice::Yes);
  zh::HttpRequest request;
  request.method = "POST";
  request.url = url;
  if (!header.empty()) {
    // Split at every ": "; exactly two parts make a header.
    size_t sep = header.find(": ");
    if (sep != std::string::npos && header.find(": ", sep + 2) == std::string::npos) {
      request.headers.push_back({header.substr(0, sep), header.substr(sep + 2)});
    }
  }
  request.headers.push_back({"Content-Type", "application/json"});
  // Copied, not moved, because a retry below sends the same body to the same sink.
  request.body = body;
  request.body_sink = body_sink;
  zh::HttpOutcome outcome = co_await client.send(std::move(request));
  // Any HTTP answer counts here, a 500 included, since it proves that the TLS settings work.
  // Judging the status is left to the callers.
  if (outcome.ok()) {
    zh::update_tls_cache(tls_url, used, accept == zh::AcceptChoice::Yes);
    co_return std::move(*outcome.response);
  }
  bool heartbeat = is_heartbeat(url);
  if (outcome.failure.send_failure && (!tls || accept == zh::AcceptChoice::Undecided)) {
    if (accept == zh::AcceptChoice::Undecided) {
      warn(heartbeat, 0,
           "HTTP request failed: " + outcome.failure.detailed + ", try again, danger accept invalid cert");
      co_return co_await post_json(std::move(body), std::move(url), std::move(header), std::move(tls_url),
                                   tls, zh::AcceptChoice::Yes, accept_first, std::move(body_sink));
    }
    warn(heartbeat, 1,
         "HTTP request failed: " + outcome.failure.detailed + ", try again with " +
             std::string(zh::kPlatformTlsLabel));
    // Going back to `accept_first` makes the platform TLS start with the certificate choice the
    // first attempt had. As `tls` is now set, this branch cannot be taken twice.
    co_return co_await post_json(std::move(body), std::move(url), std::move(header), std::move(tls_url),
                                 zh::TlsType::NativeTls, accept_first, accept_first, std::move(body_sink));
  }
  co_return make_error(ErrorKind::Other, outcome.failure.detailed);
}

zyk_common::Awaitable<zyk::Result<std::pair<uint16_t, std::string>>> post_request_http(std::string url,
                                                                                       std::string body,
                                                                                       std::string header) {
  // The key and both cache lookups must come before the call below, which moves `url` and
  // `tls_url` away.
  std::string tls_url = tls_url_of(url);
  std::optional<zh::TlsType> tls = zh::get_cached_tls_type(tls_url);
  zh::AcceptChoice accept = zh::cached_accept_choice(tls_url);
  CappedBody capped;
  auto answer = co_await post_json(std::move(body), std::move(url), std::move(header), std::move(tls_url),
                                   tls, accept, accept, capped.sink());
  if (!answer.ok()) co_return answer.error();
  // Tested before `body_error`, so an oversized body reports the cap even if the cut transfer also
  // left an error.
  if (capped.overflowed()) co_return body_too_large_error();
  if (answer->body_error) co_return make_error(ErrorKind::Other, *answer->body_error);
  co_return std::pair<uint16_t, std::string>(answer->status, zyk_common::utf8_lossy(capped.text()));
}

zyk_common::Awaitable<zyk::Result<std::string>> post_request_tcp_proxy(std::string url, std::string body,
                                                                       std::string header) {
  auto headers = build_proxy_headers(header);
  std::vector<uint8_t> bytes(body.begin(), body.end());
  auto answer = co_await tcp_proxy_request(std::move(headers), "POST", std::move(url), std::move(bytes));
  if (!answer.ok()) co_return answer.error();
  if (!answer->error.empty()) co_return make_error(ErrorKind::Other, "TCP proxy error: " + answer->error);
  if (answer->status >= 400) co_return status_error(answer->status);
  auto span = answer->body.span();
  co_return zyk_common::utf8_lossy(std::string_view(reinterpret_cast<const char*>(span.data()), span.size()));
}

zyk_common::Awaitable<zyk::Result<std::string>> post_request(std::string url, std::string body,
                                                             std::string header) {
  bool websocket = zyk_common::config::get_option("allow-websocket") == "Y";
  // With this setting HTTP is not tried at all, and a relay failure goes straight to the caller.
  if (get_builtin_option("use-raw-tcp-for-api") == "Y" && !websocket && is_api_server_host(url)) {
    co_return co_await post_request_tcp_proxy(std::move(url), std::move(body), std::move(header));
  }
  // Passed as copies because the relay may need all three again.
  auto http = co_await post_request_http(url, body, header);
  // A status below 500 settles the request: 404 returns "HTTP status 404" without trying the
  // relay, while 503 goes on to it.
  if (http.ok() && http->first < 500) {
    if (http->first >= 400) co_return status_error(http->first);
    co_return std::move(http->second);
  }
  if (!websocket && is_api_server_host(url)) {
    // Worked out now because `url` is moved into the relay call before the second warning needs
    // it.
    bool heartbeat = is_heartbeat(url);
    std::string outcome =
        http.ok() ? "Ok(" + std::to_string(http->first) + ")"
                  : "Err(" + quoted_error(zyk_common::redact_url_user_info(http.error().text)) + ")";
    warn(heartbeat, 2,
         "HTTP POST to " + url::log_safe_url(url) + " failed or 5xx (result: " + outcome +
             "), trying TCP proxy fallback");
    auto relayed = co_await post_request_tcp_proxy(std::move(url), std::move(body), std::move(header));
    if (relayed.ok()) co_return std::move(relayed).value();
    warn(heartbeat, 3,
         "TCP proxy fallback also failed: " + zyk_common::redact_url_user_info(relayed.error().text));
  }
  // When the relay was not allowed or failed too, the caller gets the HTTP result; the relay's own
  // error appears just in the log.
  if (!http.ok()) co_return http.error();
  co_return status_error(http->first);
}

}  // namespace libpallorin::common
