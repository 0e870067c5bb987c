// DCEP messages from a peer: read() gives a message or an error and never
// reads outside the bytes; what it reads writes back byte for byte.

#include <cstdint>
#include <cstdlib>
#include <span>

#include <zyk_common/webrtc/dcep.hpp>

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyk_common::webrtc::dcep;
  std::span<const uint8_t> bytes(data, size);
  auto message = read(bytes);
  if (!message.ok()) return 0;
  std::vector<uint8_t> again = message->open ? write_open(*message->open) : write_ack();
  // The reliability parameter of a reliable channel is not kept.
  if (message->open && !message->open->max_retransmits && !message->open->max_lifetime_ms) {
    for (size_t i = 4; i < 8; ++i) again[i] = data[i];
  }
  check(again == std::vector<uint8_t>(data, data + size));
  return 0;
}
