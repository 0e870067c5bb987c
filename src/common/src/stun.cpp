/*
 * Builds a STUN binding request and reads the public address out of the reply. The caller makes a
 * transaction id, sends the request carrying it, and passes each received datagram with the same
 * id to read_stun_response. That function first decides whether the datagram belongs to the
 * request, then checks the header, then walks the attributes and hands the address ones to
 * read_address.
 */
#include <common/stun.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace libpallorin::common {

namespace {

using zyk::ErrorKind;
using zyk::make_error;

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kBindingError = 0x0111;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

zyk::Error stun_error(std::string text) {
  return make_error(ErrorKind::InvalidData, "STUN: " + std::move(text));
}

// The value holds a zero byte, the family, a two-byte port and then the address, so its full size
// is 8 for IPv4 and 20 for IPv6. The header pointer must reach the whole 20-byte message header,
// which supplies the XOR mask.
zyk::Result<zyk_common::SocketAddr> read_address(std::span<const uint8_t> value, bool xored,
                                                 const uint8_t* header) {
  if (value.size() < 4) return stun_error("address attribute too short");
  uint8_t family = value[1];
  uint16_t port = be16(value.data() + 2);
  // The mask is the top half of the cookie, 0x2112: a port sent as 0xA147 becomes 0x8055, which is
  // 32853.
  if (xored) port ^= static_cast<uint16_t>(kMagicCookie >> 16);
  if (family == 0x01) {
    if (value.size() != 8) return stun_error("bad IPv4 address length");
    uint8_t ip[4];
    std::memcpy(ip, value.data() + 4, 4);
    if (xored) {
      for (int i = 0; i < 4; ++i) ip[i] ^= header[4 + i];
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, ip, 4);
    return *zyk_common::SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  if (family == 0x02) {
    if (value.size() != 20) return stun_error("bad IPv6 address length");
    uint8_t ip[16];
    std::memcpy(ip, value.data() + 4, 16);
    if (xored) {
      for (int i = 0; i < 16; ++i) ip[i] ^= header[4 + i];  // cookie, then transaction ID
    }
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    std::memcpy(&sa.sin6_addr, ip, 16);
    return *zyk_common::SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  return stun_error("unknown address family " + std::to_string(family));
}

}  // namespace

std::vector<uint8_t> stun_binding_request(const StunTransactionId& id) {
  // The length field in bytes 2 and 3 stays zero because the request carries no attributes.
  std::vector<uint8_t> req(20, 0);
  req[0] = static_cast<uint8_t>(kBindingRequest >> 8);
  req[1] = static_cast<uint8_t>(kBindingRequest & 0xFF);
  req[4] = 0x21;
  req[5] = 0x12;
  req[6] = 0xA4;
  req[7] = 0x42;
  std::memcpy(req.data() + 8, id.data(), id.size());
  return req;
}

// An empty optional means the datagram is not an answer to this request, so the caller can go on
// waiting. An error means it is the answer but cannot be used.
std::optional<zyk::Result<zyk_common::SocketAddr>> read_stun_response(std::span<const uint8_t> d,
                                                                      const StunTransactionId& id) {
  if (d.size() < 20) return std::nullopt;
  // Cookie and id are compared before anything else, so a stray datagram is passed over and does
  // not end the exchange with an error.
  if (be32(d.data() + 4) != kMagicCookie || std::memcmp(d.data() + 8, id.data(), id.size()) != 0)
    return std::nullopt;
  uint16_t type = be16(d.data());
  size_t length = be16(d.data() + 2);
  if ((d[0] & 0xC0) != 0) return stun_error("not a STUN message");
  if (length % 4 != 0) return stun_error("message length not a multiple of 4");
  if (20 + length != d.size()) return stun_error("message length does not match the datagram");
  if (type == kBindingError) return stun_error("error response");
  if (type != kBindingSuccess) return stun_error("unexpected message type");
  std::optional<zyk::Result<zyk_common::SocketAddr>> mapped, xor_mapped;
  size_t pos = 20;
  while (pos < d.size()) {
    if (d.size() - pos < 4) return stun_error("truncated attribute header");
    uint16_t attr = be16(d.data() + pos);
    size_t len = be16(d.data() + pos + 2);
    // Attributes are padded to four bytes and the length field leaves the padding out: a length of
    // 5 takes up 8 bytes.
    size_t padded = (len + 3) & ~size_t{3};
    // The check above guarantees at least four bytes left, so this subtraction cannot wrap around.
    if (padded > d.size() - pos - 4) return stun_error("attribute past the end");
    std::span<const uint8_t> value = d.subspan(pos + 4, len);
    // The first attribute of each kind counts. A malformed one is stored as an error and still
    // takes the place of a later good one.
    if (attr == kXorMappedAddress && !xor_mapped) xor_mapped = read_address(value, true, d.data());
    if (attr == kMappedAddress && !mapped) mapped = read_address(value, false, d.data());
    pos += 4 + padded;
  }
  // The XOR form wins wherever it stands in the message, even when it holds an error and the plain
  // form was readable.
  if (xor_mapped) return xor_mapped;
  if (mapped) return mapped;
  return stun_error("no mapped address in the response");
}

}  // namespace libpallorin::common
