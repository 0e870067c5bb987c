// A rendezvous server's first frame as a key-exchange offer, checked against
// a fixed rendezvous key: decoding and every check must hold on any bytes.
// (Signatures cannot be forged here, so a pass would mean a broken check.)

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <common/rendezvous_kx.hpp>
#include <zyk_common/rendezvous.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace rv = zyk_common::rendezvous;
  auto msg = rv::parse_rendezvous_message(std::span<const uint8_t>(data, size));
  if (!msg.ok()) return 0;
  const rv::KeyExchange* offer = rv::get_body<rv::body_field::kKeyExchange>(*msg);
  if (!offer) return 0;
  static const std::array<uint8_t, 32> key = {
      0x3d, 0x40, 0x17, 0xc3, 0xe8, 0x43, 0x89, 0x5a, 0x92, 0xb7, 0x0a, 0xa7, 0x4d, 0x1b, 0x7e, 0xbc,
      0x9c, 0x98, 0x2c, 0xcf, 0x2e, 0xc4, 0x96, 0x8c, 0xc0, 0xcd, 0x55, 0xf1, 0x2a, 0xf4, 0x66, 0x0c};
  if (libpallorin::common::verify_kx_offer(*offer, key).ok()) std::abort();
  return 0;
}
