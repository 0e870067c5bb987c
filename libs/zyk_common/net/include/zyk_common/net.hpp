#pragma once

// Socket addresses, without pulling an asynchronous runtime into the
// headers that need them. Descriptors are owned by UniqueFd
// (zyk_common/posix_file.hpp).

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zyk_common {

// An IPv4 or IPv6 address with a port.
class SocketAddr {
 public:
  // 0.0.0.0:0
  SocketAddr();

  // "192.0.2.1:80" or "[2001:db8::1]:80"; nothing for any other text.
  static std::optional<SocketAddr> parse(std::string_view text);
  // An address (IPv4 dotted quad or IPv6 without brackets) and a port.
  static std::optional<SocketAddr> from_ip(std::string_view ip, uint16_t port);
  static std::optional<SocketAddr> from_sockaddr(const sockaddr* addr, socklen_t len);
  // 0.0.0.0:0 for AF_INET, [::]:0 for AF_INET6.
  static SocketAddr unspecified(int family);

  int family() const { return storage_.ss_family; }
  bool is_ipv6() const { return family() == AF_INET6; }
  uint16_t port() const;
  bool is_unspecified() const;
  const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t size() const;

  // The address alone ("192.0.2.1", "2001:db8::1") and with its port
  // ("192.0.2.1:80", "[2001:db8::1]:80").
  std::string ip_string() const;
  std::string to_string() const;

  friend bool operator==(const SocketAddr& a, const SocketAddr& b);

 private:
  sockaddr_storage storage_{};
};

}  // namespace zyk_common
