#include <zyks_http/http_client.hpp>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <url/url_parts.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/proxy_settings.hpp>
#include <zyk_common/redact.hpp>

namespace libpallorin::zyks_http {

namespace {

const zyk_common::log::Target kHttpClientLog{"libpallorin::zyks_http::http_client"};
const zyk_common::log::Target kCurlLog{"ext::http"};

constexpr const char* kAcceptEncoding = "gzip, zstd";
constexpr long kMaxRedirects = 10;

std::atomic<int64_t> g_blocking_limit_ms{kBlockingRequestLimit.count()};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Whether libcurl's code, met before any status line, is a failure to send
// the request.
bool is_send_failure_code(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return true;
    default:
      return false;
  }
}

struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  bool status_checked = false;
  HttpResponse response;
  bool sink_stopped = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view chunk(data, n);
  if (t->request->status_check && !t->status_checked) {
    t->status_checked = true;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!t->request->status_check(static_cast<uint16_t>(status))) {
      t->sink_stopped = true;
      return 0;
    }
  }
  if (t->request->body_sink) {
    if (!t->request->body_sink(chunk)) {
      t->sink_stopped = true;
      return 0;
    }
    return n;
  }
  t->response.body.append(chunk);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim one) replaces the headers.
    t->response.headers.clear();
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return n;
}

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_TEXT) return 0;
  std::string_view text(data, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  ZLOG_DEBUG(kCurlLog, "{}", zyk_common::redact_url_user_info(text));
  return 0;
}

// curl_slist with an owner.
struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

HttpFailure failure_of(CURLcode code, const char* errbuf, bool send_failure) {
  HttpFailure f;
  f.send_failure = send_failure;
  f.text = curl_easy_strerror(code);
  f.detailed = f.text;
  if (errbuf[0] != '\0' && f.text != errbuf) f.detailed += std::string(": ") + errbuf;
  f.text = zyk_common::redact_url_user_info(f.text);
  f.detailed = zyk_common::redact_url_user_info(f.detailed);
  return f;
}

}  // namespace

HttpOutcome HttpClient::perform(const HttpRequest& request) const {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  HttpOutcome out;
  if (!curl) {
    out.failure = {false, "failed to create a transfer", "failed to create a transfer"};
    return out;
  }
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.request = &request;
  t.handle = h;
  const ClientSettings& s = settings_;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (kCurlLog.enabled(zyk_common::log::Level::Debug)) {
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }
  if (s.limit.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.limit.count()));

  // Trusted roots, each a PEM blob rendered per transfer by the connection
  // layer: the in-process root set for BuiltinTls, the platform's CA store
  // for NativeTls, Plain and the default client. libcurl's own CA file and
  // folder are cleared so that nothing else is trusted.
  const zyk_common::verifier::TlsTrust trust = tls_trust();
  const bool builtin = !s.is_default && s.tls == TlsType::BuiltinTls;
  auto roots =
      builtin ? zyk_common::verifier::client_root_pem(trust) : zyk_common::verifier::native_root_pem(trust);
  std::string pem;
  if (roots.ok()) {
    pem = std::move(*roots);
  } else {
    ZLOG_WARN(kHttpClientLog, "Failed to load the trusted roots of {}: {}", builtin ? "built-in TLS" : "platform TLS",
              roots.error().text);
  }
  curl_blob blob{pem.data(), pem.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  bool verify = s.is_default || s.tls == TlsType::Plain || !s.accept_invalid;
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  if (!verify) {
    ZLOG_WARN(kHttpClientLog, "TLS certificate verification is off for {}", url::log_safe_url(request.url));
  }

  // Proxy: the configured one, or none at all (the empty text also keeps
  // libcurl from the environment's); only the default client uses the
  // environment's.
  if (!s.is_default) {
    if (s.proxy) {
      curl_easy_setopt(h, CURLOPT_PROXY, s.proxy->url.c_str());
      if (!s.proxy->username.empty() || !s.proxy->password.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, s.proxy->username.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, s.proxy->password.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      }
      if (s.proxy->url.starts_with("https://")) {
        // An HTTPS proxy is verified against the platform's CA store; libcurl
        // copies this blob when it is set.
        std::string proxy_pem;
        if (builtin) {
          auto native = zyk_common::verifier::native_root_pem(trust);
          if (native.ok()) {
            proxy_pem = std::move(*native);
          } else {
            ZLOG_WARN(kHttpClientLog, "Failed to load the trusted roots of platform TLS: {}", native.error().text);
          }
        } else {
          proxy_pem = pem;
        }
        curl_blob proxy_blob{proxy_pem.data(), proxy_pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &proxy_blob);
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
      }
    } else {
      curl_easy_setopt(h, CURLOPT_PROXY, "");
    }
  }

  SList headers;
  for (const auto& header : request.headers) headers.add(header.name + ": " + header.value);
  headers.add("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  SList connect_to;
  for (const auto& entry : request.connect_to) connect_to.add(entry);
  if (connect_to.list) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.list);

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK || (status > 0 && status <= 0xFFFF)) {
    t.response.status = static_cast<uint16_t>(status);
    if (code != CURLE_OK) {
      t.response.body_error =
          t.sink_stopped ? std::string("the body reader stopped") : failure_of(code, errbuf, false).detailed;
    }
    out.response = std::move(t.response);
    return out;
  }
  out.failure = failure_of(code, errbuf, is_send_failure_code(code));
  return out;
}

// Not a coroutine: the initiation owns copies of the settings and the
// request, so the client that made the awaitable may be gone by the time it
// is first awaited (and g++ 12 mishandles such captures inside co_await).
boost::asio::awaitable<HttpOutcome> HttpClient::send(HttpRequest request) const {
  namespace asio = boost::asio;
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpOutcome)>(
      [settings = settings_, request = std::move(request)](auto handler) mutable {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        std::thread([settings = std::move(settings), request = std::move(request),
                     handler = std::move(handler), guard = std::move(guard)]() mutable {
          HttpOutcome outcome = HttpClient(settings).perform(request);
          // The awaiting side may end the process as soon as it has the
          // outcome; this thread's OpenSSL state (libcurl's TLS and error
          // queue) is released first rather than by a thread-exit handler
          // racing with that end.
          OPENSSL_thread_stop();
          // The work guard goes along with the outcome and ends on the
          // awaiting side: once the outcome is posted, that side may run it
          // and drop its context, so this thread touches nothing of it.
          auto ex = guard.get_executor();
          asio::post(ex, [handler = std::move(handler), outcome = std::move(outcome),
                          guard = std::move(guard)]() mutable { std::move(handler)(std::move(outcome)); });
        }).detach();
      },
      asio::use_awaitable);
}

HttpClient default_http_client(bool blocking) {
  ClientSettings s;
  s.tls = TlsType::NativeTls;
  s.is_default = true;
  s.blocking = blocking;
  if (blocking) s.limit = blocking_request_limit();
  return HttpClient(s);
}

namespace {

// The parsed proxy as libcurl's proxy URL and separate credentials: the
// address the connection layer would open (a SOCKS5 name already resolved),
// and the record's username and password in place of the URL's when both
// are non-empty.
CurlProxy curl_proxy_of(const zyk_common::proxy::Proxy& proxy,
                        const zyk_common::config::Socks5Server& record) {
  using zyk_common::proxy::ProxyKind;
  CurlProxy out;
  const char* scheme = proxy.kind == ProxyKind::Socks5  ? "socks5://"
                       : proxy.kind == ProxyKind::Https ? "https://"
                                                        : "http://";
  out.url = scheme + zyk_common::proxy::proxy_address_text(proxy);
  if (proxy.auth) {
    out.username = proxy.auth->username;
    out.password = proxy.auth->password;
  }
  if (!record.username.empty() && !record.password.empty()) {
    out.username = record.username;
    out.password = record.password;
  }
  return out;
}

HttpClient make_client(TlsType tls, bool accept_invalid, bool blocking) {
  ClientSettings s;
  s.tls = tls;
  s.accept_invalid = tls != TlsType::Plain && accept_invalid;
  s.blocking = blocking;
  if (blocking) s.limit = blocking_request_limit();
  auto record = zyk_common::config::get_socks();
  if (!record) return HttpClient(s);
  auto parsed = zyk_common::proxy::Proxy::from_url(record->proxy, 0);
  if (const auto* error = std::get_if<zyk_common::proxy::ProxyError>(&parsed)) {
    // message() already shows a URL's user info as "user:***@".
    ZLOG_INFO(kHttpClientLog, "Failed to configure proxy: {}", error->message());
    return default_http_client(blocking);
  }
  s.proxy = curl_proxy_of(std::get<zyk_common::proxy::Proxy>(parsed), *record);
  return HttpClient(s);
}

}  // namespace

HttpClient create_http_client(TlsType tls, bool accept_invalid) {
  return make_client(tls, accept_invalid, false);
}

HttpClient create_blocking_http_client(TlsType tls, bool accept_invalid) {
  return make_client(tls, accept_invalid, true);
}

std::chrono::milliseconds blocking_request_limit() {
  return std::chrono::milliseconds(g_blocking_limit_ms.load(std::memory_order_relaxed));
}

void set_blocking_request_limit(std::chrono::milliseconds limit) {
  g_blocking_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

HttpClient probe_server_with_tls_fallback(const std::string& url, const std::string& tls_url, TlsType tls,
                                          bool tls_cached, AcceptChoice accept, AcceptChoice accept_first) {
  HttpClient client = create_blocking_http_client(tls, accept == AcceptChoice::Yes);
  if (tls_cached && accept_first != AcceptChoice::Undecided) return client;
  HttpRequest head;
  head.method = "HEAD";
  head.url = url;
  HttpOutcome outcome = client.perform(head);
  const std::string safe = zyk_common::redact_url_user_info(tls_url);
  if (outcome.ok()) {
    ZLOG_INFO(kHttpClientLog, "Successfully connected to server {} with {}", safe, tls_type_name(tls));
    update_tls_cache(tls_url, tls, accept == AcceptChoice::Yes);
    return client;
  }
  const HttpFailure& f = outcome.failure;
  if (!f.send_failure) {
    ZLOG_WARN(kHttpClientLog, "Failed to connect to server {} with {}, err: {}.", safe, tls_type_name(tls), f.text);
    return client;
  }
  if (tls == TlsType::BuiltinTls && accept == AcceptChoice::Undecided) {
    ZLOG_WARN(kHttpClientLog, "Failed to connect to server {} with {}, err: {}, trying accept invalid cert", safe,
              kBuiltinTlsLabel, f.detailed);
    return probe_server_with_tls_fallback(url, tls_url, TlsType::BuiltinTls, tls_cached, AcceptChoice::Yes,
                                          accept_first);
  }
  if (tls == TlsType::BuiltinTls && !tls_cached) {
    ZLOG_WARN(kHttpClientLog, "Failed to connect to server {} with {}, err: {}, trying {}", safe, kBuiltinTlsLabel,
              f.detailed, kPlatformTlsLabel);
    return probe_server_with_tls_fallback(url, tls_url, TlsType::NativeTls, false, accept_first,
                                          accept_first);
  }
  if (tls == TlsType::NativeTls && accept == AcceptChoice::Undecided) {
    ZLOG_WARN(kHttpClientLog, "Failed to connect to server {} with {}, err: {}, trying accept invalid cert", safe,
              kPlatformTlsLabel, f.detailed);
    return probe_server_with_tls_fallback(url, tls_url, TlsType::NativeTls, tls_cached, AcceptChoice::Yes,
                                          accept_first);
  }
  ZLOG_ERROR(kHttpClientLog, "Failed to connect to server {} with {}, err: {}.", safe, tls_type_name(tls), f.detailed);
  return client;
}

}  // namespace libpallorin::zyks_http
