#pragma once

// The STUN Binding exchange (RFC 5389) as pure functions: the request, and
// the reading of a response into the mapped address. No SOFTWARE attribute
// is sent.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <result/result.hpp>
#include <zyk_common/net.hpp>

namespace libpallorin::common {

inline constexpr size_t kStunBufferSize = 2048;
using StunTransactionId = std::array<uint8_t, 12>;

std::vector<uint8_t> stun_binding_request(const StunTransactionId& id);

// A response to the request `id`: nothing when it is not one (too short to
// tell, another transaction, no magic cookie), the mapped address of a
// success (XOR-MAPPED-ADDRESS preferred over MAPPED-ADDRESS), or the error
// of a malformed response, an error response or one without an address.
std::optional<zyk::Result<zyk_common::SocketAddr>> read_stun_response(std::span<const uint8_t> datagram,
                                                                      const StunTransactionId& id);

}  // namespace libpallorin::common
