/*
 * Keeps one IPv4 or IPv6 address with its port in a single socket storage and converts it from and
 * to text and the system's sockaddr form. The family stored there decides how the other bytes are
 * read, so the factories set it or copy it together with the address. parse splits host and port
 * and leaves the host to from_ip, and to_string writes the form that parse accepts.
 */
#include "zyk_common/net.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace zyk_common {

SocketAddr::SocketAddr() { storage_.ss_family = AF_INET; }

std::optional<SocketAddr> SocketAddr::from_ip(std::string_view ip, uint16_t port) {
  // inet_pton needs a terminated string, which a string_view does not promise, so the text is
  // copied first.
  std::string text(ip);
  SocketAddr out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage_);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return out;
  }
  // Drops the IPv4 family set by the constructor and zeroes the storage, so the IPv6 fields not
  // written below stay zero.
  out.storage_ = {};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage_);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return out;
  }
  return std::nullopt;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  // The last colon splits off the port: "[::1]:80" has it at index 5, giving host "[::1]" and port
  // 80.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  auto addr = from_ip(host, static_cast<uint16_t>(port));
  // Brackets and IPv6 must come together. "::1:80" would split into "::1" and 80, but is refused
  // because nothing marks where the address ends.
  if (!addr || addr->is_ipv6() != bracketed) return std::nullopt;
  return addr;
}

std::optional<SocketAddr> SocketAddr::from_sockaddr(const sockaddr* addr, socklen_t len) {
  SocketAddr out;
  // The length is checked before the copy, so a truncated address is refused instead of read past
  // its end.
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    std::memcpy(&out.storage_, addr, sizeof(sockaddr_in));
    return out;
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    std::memcpy(&out.storage_, addr, sizeof(sockaddr_in6));
    return out;
  }
  return std::nullopt;
}

SocketAddr SocketAddr::unspecified(int family) {
  SocketAddr out;
  out.storage_ = {};
  out.storage_.ss_family = static_cast<sa_family_t>(family == AF_INET6 ? AF_INET6 : AF_INET);
  return out;
}

uint16_t SocketAddr::port() const {
  if (is_ipv6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
}

bool SocketAddr::is_unspecified() const {
  if (is_ipv6()) {
    const auto& a = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr;
    return IN6_IS_ADDR_UNSPECIFIED(&a);
  }
  return reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr == INADDR_ANY;
}

socklen_t SocketAddr::size() const {
  return static_cast<socklen_t>(is_ipv6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
}

std::string SocketAddr::ip_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (is_ipv6()) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, buf, sizeof buf);
  }
  return buf;
}

std::string SocketAddr::to_string() const {
  std::string out;
  if (is_ipv6()) out += '[';
  out += ip_string();
  out += is_ipv6() ? "]:" : ":";
  out += std::to_string(port());
  return out;
}

bool operator==(const SocketAddr& a, const SocketAddr& b) {
  return a.family() == b.family() && a.port() == b.port() && a.ip_string() == b.ip_string();
}

}  // namespace zyk_common
