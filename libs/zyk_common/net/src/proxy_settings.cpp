/*
 * Turns proxy settings and target addresses from text into checked values and builds the texts
 * derived from them. Proxy::from_url sends its input through parse_url, takes the proxy kind from
 * the scheme and resolves a SOCKS5 host at once; HTTP and HTTPS proxies keep the host as text for
 * split_proxy_host, proxy_address_text and proxy_host_name. parse_target_addr produces the target
 * that target_host_and_port takes apart for the CONNECT request. Failures are ProxyError values
 * whose factories fill the fields that message and debug_form read, and to_error converts them to
 * the general error type.
 */
#include "zyk_common/proxy_settings.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "zyk_common/base64.hpp"
#include "zyk_common/redact.hpp"

namespace zyk_common::proxy {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

namespace {

using Kind = ProxyError::Kind;

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Changes A to Z alone and ignores the locale, so bytes of non-ASCII names pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal port from 0 to 65535, a leading "+" allowed.
std::optional<uint16_t> parse_port_text(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // At most five digits keep the sum at 99999 or below, far from overflow. "70000" passes this
  // test and fails the range check; "000080" is refused for its length although its value would
  // fit.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The parts of a proxy URL that the setting uses.
struct UrlParts {
  std::string scheme;  // lower case
  bool has_host = false;
  std::string host;  // as written; IPv6 in brackets
  // Tells from_url whether the host is a literal address or a name that must be looked up.
  enum class HostType { Name, Ipv4, Ipv6 } host_type = HostType::Name;
  std::optional<uint16_t> port;  // a default port of http and https dropped
  std::string user;
  // Empty when the URL has no password part, which differs from an empty password: from_url sets
  // credentials only when this has a value.
  std::optional<std::string> password;
  std::string serialized;
};

bool is_special(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// A URL by the rules this setting relies on: the WHATWG ones for a
// lower-case scheme, dropped default ports of http and https, lower-case
// host names of those two, and the parser's error texts ("empty host",
// "invalid port number", ...). Boost.URL checks the grammar.
std::variant<UrlParts, std::string> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are not part of a URL, and
  // tabs and line feeds inside one are dropped.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  size_t colon = 0;
  if (text.empty() || !is_alpha(text[0])) return std::string("relative URL without a base");
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon >= text.size() || text[colon] != ':') return std::string("relative URL without a base");
  UrlParts out;
  out.scheme = ascii_lower(std::string_view(text).substr(0, colon));
  std::string rest = text.substr(colon);
  const bool special = is_special(out.scheme);
  if (special && rest.substr(0, 3) != "://") {
    // WHATWG reads "http:host" as "http://host".
    size_t skip = 1;
    while (skip < rest.size() && (rest[skip] == '/' || rest[skip] == '\\')) ++skip;
    rest = "://" + rest.substr(skip);
  }
  std::string normalised = out.scheme + rest;

  // The result is a view into `normalised`, so that string must stay unchanged until the parts
  // have been copied out.
  auto parsed = boost::urls::parse_uri(normalised);
  if (!parsed) {
    // Tell the grammar's failure apart the way the WHATWG parser reports it.
    if (rest.substr(0, 3) != "://") return std::string("invalid domain character");
    // Isolates host and port: everything from the first '/', '?' or '#' is cut, then the user info
    // up to the last '@'. What remains decides which error text fits.
    std::string_view authority = std::string_view(rest).substr(3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::string("invalid IPv6 address");
      std::string_view after = authority.substr(close + 1);
      if (!after.empty() && after[0] != ':') return std::string("invalid IPv6 address");
      // A lone colon after the bracket is an empty port and not a port error. For "[::1]:x" the
      // text after the colon is no number, so the port is blamed.
      if (!after.empty() && !parse_port_text(after.substr(1)) && after.size() > 1) {
        return std::string("invalid port number");
      }
      return std::string("invalid IPv6 address");
    }
    size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos) {
      std::string_view port = authority.substr(port_colon + 1);
      for (char c : port) {
        if (!is_digit(c)) return std::string("invalid port number");
      }
    }
    return std::string("invalid domain character");
  }
  const boost::urls::url_view& url = *parsed;
  out.has_host = url.has_authority();
  if (out.has_host) {
    if (url.has_userinfo()) {
      // User and password are taken in their encoded form, so percent escapes stay as they were
      // written.
      out.user = std::string(url.encoded_user());
      if (url.has_password()) out.password = std::string(url.encoded_password());
    }
    std::string host(url.encoded_host_address());
    switch (url.host_type()) {
      case boost::urls::host_type::ipv4:
        out.host_type = UrlParts::HostType::Ipv4;
        out.host = host;
        break;
      case boost::urls::host_type::ipv6: {
        out.host_type = UrlParts::HostType::Ipv6;
        // The round trip through from_ip gives different spellings of one IPv6 address the same
        // text. Port 0 is a mere filler, as only ip_string is used.
        auto canonical = SocketAddr::from_ip(url.host_ipv6_address().to_string(), 0);
        out.host = "[" + (canonical ? canonical->ip_string() : url.host_ipv6_address().to_string()) + "]";
        break;
      }
      case boost::urls::host_type::ipvfuture:
        return std::string("invalid IPv6 address");
      default:
        out.host = special ? ascii_lower(host) : host;
        break;
    }
    // For http and https an authority without a host is an error here. Other schemes get past this
    // point with an empty host.
    if (special && out.host.empty()) return std::string("empty host");
    if (url.has_port()) {
      std::string_view port_text = url.port();
      if (!port_text.empty()) {
        for (char c : port_text) {
          if (!is_digit(c)) return std::string("invalid port number");
        }
        // Leading zeros are dropped before the length is judged, so "000080" leaves "80" and is
        // valid. At most five digits reach stoul, which therefore cannot overflow; a text of zeros
        // alone is port 0.
        size_t digits = port_text.find_first_not_of('0');
        if (digits == std::string_view::npos) {
          out.port = 0;
        } else if (port_text.size() - digits > 5) {
          return std::string("invalid port number");
        } else {
          uint32_t value = static_cast<uint32_t>(std::stoul(std::string(port_text.substr(digits))));
          if (value > 65535) return std::string("invalid port number");
          out.port = static_cast<uint16_t>(value);
        }
      }
    }
    uint16_t default_port = out.scheme == "http" ? 80 : out.scheme == "https" ? 443 : 0;
    if (special && out.port == default_port) out.port.reset();
  }
  out.serialized = normalised;
  return out;
}

// "Target address is invalid: " + reason.
ProxyError invalid_target(std::string_view reason) {
  return ProxyError::with_text(Kind::TargetParseError, "Target address is invalid: " + std::string(reason));
}

}  // namespace

ProxyError ProxyError::io_error(zyk::Error error) {
  ProxyError e;
  e.kind = Kind::IoError;
  e.io = std::move(error);
  return e;
}

ProxyError ProxyError::with_text(Kind kind, std::string text) {
  ProxyError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

ProxyError ProxyError::with_number(Kind kind, int64_t number) {
  ProxyError e;
  e.kind = kind;
  e.number = number;
  return e;
}

// Keeps code and message apart: message prints the text alone, debug_form prints both.
ProxyError ProxyError::native_tls(int code, std::string message) {
  ProxyError e;
  e.kind = Kind::NativeTlsError;
  e.number = code;
  e.text = std::move(message);
  return e;
}

ProxyError ProxyError::plain(Kind kind) {
  ProxyError e;
  e.kind = kind;
  return e;
}

std::string_view kind_name(ProxyError::Kind kind) {
  switch (kind) {
    case Kind::IoError:
      return "IoError";
    case Kind::TargetParseError:
      return "TargetParseError";
    case Kind::HttpParseError:
      return "HttpParseError";
    case Kind::MaximumResponseHeaderLengthExceeded:
      return "MaximumResponseHeaderLengthExceeded";
    case Kind::EndOfFile:
      return "EndOfFile";
    case Kind::UrlBadScheme:
      return "UrlBadScheme";
    case Kind::UrlParseScheme:
      return "UrlParseScheme";
    case Kind::NoHttpCode:
      return "NoHttpCode";
    case Kind::HttpCode200:
      return "HttpCode200";
    case Kind::AddressResolutionFailed:
      return "AddressResolutionFailed";
    case Kind::NativeTlsError:
      return "NativeTlsError";
  }
  // Reached just for a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "IoError";
}

// Texts that can repeat parts of a configured URL or address go through redact_url_user_info, so
// that credentials do not end up in logs. A new kind that carries such text needs the same
// treatment here and in debug_form.
std::string ProxyError::message() const {
  switch (kind) {
    case Kind::IoError:
      return "IO Error: " + redact_url_user_info(io.text);
    case Kind::TargetParseError:
      return "Target parse error: " + redact_url_user_info(text);
    case Kind::HttpParseError:
      return "HTTP parse error: " + text;
    case Kind::MaximumResponseHeaderLengthExceeded:
      return "The maximum response header length is exceeded: " + std::to_string(number);
    case Kind::EndOfFile:
      return "The end of file is reached";
    case Kind::UrlBadScheme:
      return "The url is error: " + redact_url_user_info(text);
    case Kind::UrlParseScheme:
      return "The url parse error: " + text;
    case Kind::NoHttpCode:
      return "No HTTP code was found in the response";
    case Kind::HttpCode200:
      return "The HTTP code is not equal 200: " + std::to_string(number);
    case Kind::AddressResolutionFailed:
      return "The proxy address resolution failed: " + redact_url_user_info(text);
    case Kind::NativeTlsError:
      return "The native tls error: " + text;
  }
  return {};
}

// Gives the kind's name with its value in parentheses: a refused CONNECT with status 407 reads
// "HttpCode200(407)" here, and "The HTTP code is not equal 200: 407" in message.
std::string ProxyError::debug_form() const {
  std::string name(kind_name(kind));
  switch (kind) {
    case Kind::EndOfFile:
    case Kind::NoHttpCode:
      return name;
    case Kind::IoError:
      return name + "(" + std::string(zyk::error_kind_name(io.kind)) + ": " +
             quoted(redact_url_user_info(io.text)) + ")";
    case Kind::MaximumResponseHeaderLengthExceeded:
    case Kind::HttpCode200:
      return name + "(" + std::to_string(number) + ")";
    case Kind::NativeTlsError:
      return name + "(" + std::to_string(number) + ", " + quoted(text) + ")";
    default:
      return name + "(" + quoted(redact_url_user_info(text)) + ")";
  }
}

zyk::Error ProxyError::to_error() const {
  // An I/O error keeps its own kind and changes its text alone, because the HTTPS fallback tests
  // for TimedOut. The other proxy errors become ErrorKind::Other.
  if (kind == Kind::IoError) {
    zyk::Error e = io;
    e.text = message();
    return e;
  }
  return make_error(ErrorKind::Other, message());
}

Result<std::vector<SocketAddr>> system_blocking_resolve(const std::string& host, uint16_t port) {
  // A literal address needs no lookup and is returned as the sole entry.
  if (auto ip = SocketAddr::from_ip(host, port)) return std::vector<SocketAddr>{*ip};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for stream sockets keeps getaddrinfo from listing the same address once for each socket
  // type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // An unknown name is an empty list and not an error, so callers can report it differently from a
  // resolver that failed.
  if (rc == EAI_NONAME || rc == EAI_NODATA) return std::vector<SocketAddr>{};
  if (rc != 0) return make_error(ErrorKind::Other, ::gai_strerror(rc));
  // The addresses are copied out before the list is freed. Entries that are neither IPv4 nor IPv6
  // are skipped by from_sockaddr.
  std::vector<SocketAddr> out;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (auto addr = SocketAddr::from_sockaddr(ai->ai_addr, ai->ai_addrlen)) out.push_back(*addr);
  }
  ::freeaddrinfo(found);
  return out;
}

std::variant<Proxy, ProxyError> Proxy::from_url(std::string_view url, uint64_t ms_timeout,
                                                const BlockingResolver& resolve) {
  auto parsed = parse_url(url);
  if (std::holds_alternative<std::string>(parsed)) {
    parsed = parse_url("socks5://" + std::string(url));
    if (auto* why = std::get_if<std::string>(&parsed)) {
      return ProxyError::with_text(Kind::UrlParseScheme, *why);
    }
  }
  UrlParts& parts = std::get<UrlParts>(parsed);
  if (!parts.has_host) return ProxyError::with_text(Kind::UrlBadScheme, parts.serialized);

  Proxy proxy;
  proxy.ms_timeout = ms_timeout;
  if (parts.scheme == "http" || parts.scheme == "https") {
    proxy.kind = parts.scheme == "http" ? ProxyKind::Http : ProxyKind::Https;
    proxy.host = parts.host;
    // A port is present only if it differs from the scheme's default, so `host` may come without
    // one and its readers must supply the default.
    if (parts.port) proxy.host += ":" + std::to_string(*parts.port);
  } else if (parts.scheme == "socks5") {
    proxy.kind = ProxyKind::Socks5;
    uint16_t port = parts.port.value_or(1080);
    std::string host = parts.host;
    // The host carries brackets as in the URL, but from_ip expects the bare address.
    if (parts.host_type == UrlParts::HostType::Ipv6) host = host.substr(1, host.size() - 2);
    std::optional<SocketAddr> addr;
    if (parts.host_type != UrlParts::HostType::Name) {
      addr = SocketAddr::from_ip(host, port);
    } else {
      auto found = resolve ? resolve(host, port) : system_blocking_resolve(host, port);
      if (!found) return ProxyError::io_error(std::move(found).take_error());
      // The first address found is used; the others are not tried if connecting to it fails.
      if (!found->empty()) addr = found->front();
    }
    if (!addr) return ProxyError::with_text(Kind::UrlParseScheme, "empty host");
    proxy.addr = *addr;
  } else {
    return ProxyError::with_text(Kind::UrlBadScheme, parts.scheme);
  }
  if (parts.password) proxy.set_auth(parts.user, *parts.password);
  return proxy;
}

void Proxy::set_auth(std::string username, std::string password) {
  auth = ProxyAuth{std::move(username), std::move(password)};
}

std::string host_with_default_port(std::string_view host, uint16_t port) {
  bool has_port = false;
  // Colons inside the brackets belong to the address, so the search for a port starts at the
  // closing one. "[::1]" with 443 becomes "[::1]:443", while "[::1]:8080" is returned unchanged.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    has_port = close != std::string_view::npos && host.find(':', close) != std::string_view::npos;
  } else {
    has_port = host.find(':') != std::string_view::npos;
  }
  if (has_port) return std::string(host);
  return std::string(host) + ":" + std::to_string(port);
}

std::string proxy_address_text(const Proxy& proxy) {
  switch (proxy.kind) {
    case ProxyKind::Http:
      return host_with_default_port(proxy.host, 80);
    case ProxyKind::Https:
      return host_with_default_port(proxy.host, 443);
    case ProxyKind::Socks5:
      return proxy.addr.to_string();
  }
  return {};
}

std::pair<std::string, uint16_t> split_proxy_host(std::string_view host, uint16_t default_port) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close != std::string_view::npos) {
      // For "[::1]:8080" the closing bracket is at index 4, so three characters from index 1 give
      // "::1". A port that cannot be parsed falls back to the default, here and in the unbracketed
      // case.
      std::string inside(host.substr(1, close - 1));
      std::string_view after = host.substr(close + 1);
      uint16_t port = default_port;
      if (!after.empty() && after[0] == ':') {
        if (auto p = parse_port_text(after.substr(1))) port = *p;
      }
      return {inside, port};
    }
  }
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return {std::string(host), default_port};
  auto port = parse_port_text(host.substr(colon + 1));
  return {std::string(host.substr(0, colon)), port.value_or(default_port)};
}

// Returns the host without port or brackets, as the TLS server name needs it. The 0 given to
// split_proxy_host has no effect, because the port half of the pair is dropped.
std::string proxy_host_name(const Proxy& proxy) {
  if (proxy.kind == ProxyKind::Socks5) return proxy.addr.ip_string();
  if (!proxy.host.empty() && proxy.host[0] == '[') return split_proxy_host(proxy.host, 0).first;
  return proxy.host.substr(0, proxy.host.find(':'));
}

std::variant<TargetAddr, ProxyError> parse_target_addr(std::string_view text) {
  // Literal addresses are tried first. What fails there is treated as a name that the proxy itself
  // resolves, so no lookup of the target takes place on this side.
  if (auto ip = SocketAddr::parse(text)) return TargetAddr(*ip);
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return invalid_target("invalid address format");
  auto port = parse_port_text(text.substr(colon + 1));
  if (!port) return invalid_target("invalid address format");
  std::string_view name = text.substr(0, colon);
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    // The name is later written into the CONNECT request line and the Host header, where a blank
    // or line end would break the request apart.
    if (b <= 0x20 || b == 0x7f) return invalid_target("invalid address format");
  }
  // A SOCKS5 request stores the name's length in one byte, so 255 is the longest that can be sent.
  if (name.size() > 255) return invalid_target("overlong domain");
  return TargetAddr(DomainTarget{std::string(name), *port});
}

std::pair<std::string, uint16_t> target_host_and_port(const TargetAddr& target) {
  if (const auto* ip = std::get_if<SocketAddr>(&target)) return {ip->ip_string(), ip->port()};
  const auto& domain = std::get<DomainTarget>(target);
  return {domain.name, domain.port};
}

std::string http_connect_request(const Proxy& proxy, std::string_view host, uint16_t port) {
  // An IPv6 address arrives here without brackets and is recognised by its colon. Host "::1" with
  // port 443 gives "CONNECT [::1]:443 HTTP/1.1", which keeps address and port apart.
  std::string h =
      host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  std::string host_port = h + ":" + std::to_string(port);
  std::string out = "CONNECT " + host_port + " HTTP/1.1\r\n";
  out += "Host: " + host_port + "\r\n";
  if (proxy.auth) {
    out += "Proxy-Authorization: Basic " + base64_encode(proxy.auth->username + ":" + proxy.auth->password);
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace zyk_common::proxy
