// STUN responses: any datagram is ignored, read as a mapped address, or
// refused with an error; the transaction ID is the one the first 12 input
// bytes name, so matching responses are reached too.

#include <cstdint>
#include <cstring>
#include <span>

#include <common/stun.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  libpallorin::common::StunTransactionId id{};
  if (size >= 20) std::memcpy(id.data(), data + 8, id.size());
  (void)libpallorin::common::read_stun_response(std::span<const uint8_t>(data, size), id);
  return 0;
}
