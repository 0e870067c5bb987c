#pragma once

// The proxy setting as a value: the parsed `Proxy`, its address texts, the
// HTTP CONNECT request and `ProxyError`, the error of the whole proxy
// module. No asynchronous runtime here: the HTTP clients of the service
// parse the same setting.
//
// Credentials never reach a text: every ProxyError message and debug form
// shows a URL's user info as "user:***@" (redact_url_user_info).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <result/result.hpp>

#include "zyk_common/net.hpp"

namespace zyk_common::proxy {

struct ProxyError {
  enum class Kind {
    IoError,
    TargetParseError,
    HttpParseError,
    MaximumResponseHeaderLengthExceeded,
    EndOfFile,
    UrlBadScheme,
    UrlParseScheme,
    NoHttpCode,
    HttpCode200,
    AddressResolutionFailed,
    NativeTlsError,
  };

  Kind kind = Kind::IoError;
  // IoError: the I/O error (its kind, text and errno are kept). The text
  // kinds (TargetParseError, HttpParseError, UrlBadScheme, UrlParseScheme,
  // AddressResolutionFailed) and NativeTlsError (OpenSSL's message) carry
  // `text`; MaximumResponseHeaderLengthExceeded the length, HttpCode200 the
  // status and NativeTlsError the code in `number`.
  zyk::Error io;
  std::string text;
  int64_t number = 0;

  static ProxyError io_error(zyk::Error error);
  static ProxyError with_text(Kind kind, std::string text);
  static ProxyError with_number(Kind kind, int64_t number);
  static ProxyError native_tls(int code, std::string message);
  static ProxyError plain(Kind kind);

  // The display form, e.g. "The HTTP code is not equal 200: 407".
  std::string message() const;
  // The variant name with its payload, e.g. `HttpCode200(407)` or
  // `UrlBadScheme("ftp")`, for error log lines.
  std::string debug_form() const;
  // The general error value carrying message(); an IoError keeps the I/O
  // error's kind and errno.
  zyk::Error to_error() const;

  friend bool operator==(const ProxyError&, const ProxyError&) = default;
};

// The name of a ProxyError kind ("HttpCode200").
std::string_view kind_name(ProxyError::Kind kind);

struct ProxyAuth {
  std::string username;
  std::string password;
  friend bool operator==(const ProxyAuth&, const ProxyAuth&) = default;
};

enum class ProxyKind { Http, Https, Socks5 };

struct Proxy {
  ProxyKind kind = ProxyKind::Http;
  // Http and Https: the URL's host as written (IPv6 in brackets), with ":"
  // and the port when the URL names one other than the scheme's default.
  std::string host;
  // Socks5: resolved once, when the setting was parsed.
  SocketAddr addr;
  std::optional<ProxyAuth> auth;
  uint64_t ms_timeout = 0;

  // Parses a proxy URL. A text that is not a URL is tried once more with
  // "socks5://" in front ("192.0.2.7:1080"); a URL without a host
  // ("proxyhost:1080") is UrlBadScheme. The name of a SOCKS5 proxy is
  // resolved here with `resolve` (the system's blocking resolver when
  // empty). Credentials of the URL are kept exactly as written (percent
  // encoding too), and only when it carries a password.
  using BlockingResolver =
      std::function<zyk::Result<std::vector<SocketAddr>>(const std::string& host, uint16_t port)>;
  static std::variant<Proxy, ProxyError> from_url(std::string_view url, uint64_t ms_timeout,
                                                  const BlockingResolver& resolve = {});

  void set_auth(std::string username, std::string password);

  friend bool operator==(const Proxy&, const Proxy&) = default;
};

// The system's blocking resolver (getaddrinfo) for a host and a port.
zyk::Result<std::vector<SocketAddr>> system_blocking_resolve(const std::string& host, uint16_t port);

// `host` unchanged when it already names a port, else host ":" port. A
// bracketed IPv6 address without a port gets one.
std::string host_with_default_port(std::string_view host, uint16_t port);

// The address a connection to the proxy is opened to, as text: Http with
// port 80 by default, Https 443, Socks5 its socket address.
std::string proxy_address_text(const Proxy& proxy);

// The proxy's host name, the TLS server name: the host without port and
// brackets for Http and Https, the IP address for Socks5.
std::string proxy_host_name(const Proxy& proxy);

// The host and port a connection to an Http or Https proxy resolves:
// bracket-aware ("[2001:db8::7]:8080"), a port that is not a decimal number
// from 0 to 65535 (a leading "+" allowed) gives `default_port` and is cut
// off the host all the same.
std::pair<std::string, uint16_t> split_proxy_host(std::string_view host, uint16_t default_port);

// The parsed target of a proxied connection: an IP socket address, or a
// domain name (never resolved here) with a port.
struct DomainTarget {
  std::string name;
  uint16_t port = 0;
  friend bool operator==(const DomainTarget&, const DomainTarget&) = default;
};
using TargetAddr = std::variant<SocketAddr, DomainTarget>;

// "192.0.2.1:80", "[2001:db8::1]:443" or "host:port". Refuses, with
// TargetParseError "Target address is invalid: " and the reason, a text
// without a port or with a bad one ("invalid address format"), a host with
// control characters or spaces (they would inject lines into the CONNECT
// request; same reason) and a name above 255 bytes ("overlong domain").
std::variant<TargetAddr, ProxyError> parse_target_addr(std::string_view text);

// The host text (a domain unchanged, an IP address without brackets) and
// the port.
std::pair<std::string, uint16_t> target_host_and_port(const TargetAddr& target);

// "CONNECT host:port HTTP/1.1", "Host: host:port", the
// "Proxy-Authorization: Basic " line when the proxy has credentials, and the
// empty line; every line ends in CR LF. An IPv6 host is bracketed.
std::string http_connect_request(const Proxy& proxy, std::string_view host, uint16_t port);

}  // namespace zyk_common::proxy
