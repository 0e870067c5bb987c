// NAT test replies: a frame decodes to a message or not; a reply gives a port
// and a configuration update only when the update passes its check.

#include <cstdint>
#include <cstdlib>
#include <span>

#include <common/nat_test.hpp>
#include <zyk_common/rendezvous.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace rv = zyk_common::rendezvous;
  auto msg = rv::parse_rendezvous_message(std::span<const uint8_t>(data, size));
  if (!msg.ok()) return 0;
  auto reply = libpallorin::common::read_nat_reply(*msg);
  if (reply.update && !libpallorin::common::config_update_is_valid(*reply.update)) std::abort();
  if (reply.update && reply.invalid_update) std::abort();
  return 0;
}
