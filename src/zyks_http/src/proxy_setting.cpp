/*
 * Turns a stored proxy record into the URL and separate credentials that libcurl is given. The URL
 * is parsed and its scheme checked first; a socks5 host is then looked up through the system
 * resolver, while http and https hosts keep their names. Credentials are settled last.
 */
#include "proxy_setting.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <zyk_common/redact.hpp>

namespace libpallorin::zyks_http::detail {

namespace {

using zyk::ErrorKind;
using zyk::make_error;

// Takes the first address the resolver returns and prints it in numeric form. getaddrinfo blocks
// the calling thread until the lookup ends.
zyk::Result<std::string> resolve_socks_address(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0 || !found) {
    return make_error(ErrorKind::Other,
                      "The proxy address resolution failed: " + std::string(gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  char text[NI_MAXHOST];
  if (::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
    return make_error(ErrorKind::Other, "The proxy address resolution failed: unprintable address");
  }
  std::string address = text;
  // The brackets keep the colons of an IPv6 address apart from the port: ::1 with port 1080 gives
  // [::1]:1080.
  if (found->ai_family == AF_INET6) address = "[" + address + "]";
  return address + ":" + port;
}

}  // namespace

zyk::Result<CurlProxy> curl_proxy_from_record(const zyk_common::config::Socks5Server& record) {
  std::string text = record.proxy;
  if (text.find("://") == std::string::npos) text = "socks5://" + text;
  // The parsed view points into text, so text must stay alive and unchanged while u is in use.
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    return make_error(ErrorKind::InvalidInput,
                      "The url parse error: " + zyk_common::redact_url_user_info(parsed.error().message()));
  }
  const boost::urls::url_view& u = *parsed;
  std::string scheme(u.scheme());
  if (scheme != "http" && scheme != "https" && scheme != "socks5") {
    return make_error(ErrorKind::InvalidInput, "The url is error: " + scheme);
  }
  std::string host(u.encoded_host_address());
  if (host.empty()) return make_error(ErrorKind::InvalidInput, "IO Error: No host name in the URL");
  if (u.host_type() == boost::urls::host_type::ipv6) host = "[" + host + "]";
  CurlProxy proxy;
  if (scheme == "socks5") {
    // getaddrinfo takes an IPv6 address without brackets, so the bracketed host is not used here.
    std::string bare(u.encoded_host_address());
    auto address = resolve_socks_address(bare, u.has_port() ? std::string(u.port()) : "1080");
    if (!address.ok()) return address.error();
    proxy.url = "socks5://" + *address;
  } else {
    proxy.url = scheme + "://" + host + (u.has_port() ? ":" + std::string(u.port()) : "");
  }
  if (u.has_password()) {
    proxy.username = std::string(u.user());
    proxy.password = std::string(u.password());
  }
  // A record with just one of the two filled in leaves the URL's credentials in place.
  if (!record.username.empty() && !record.password.empty()) {
    proxy.username = record.username;
    proxy.password = record.password;
  }
  return proxy;
}

}  // namespace libpallorin::zyks_http::detail
