// Any frame either fails to decode or decodes to a message whose encoding
// decodes to an equal message and encodes to the same bytes again. The
// zero-copy decode (bytes shared with the frame) agrees with the copying one.

#include <cstdint>
#include <cstdlib>

#include "zyk_common/rendezvous.hpp"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyk_common::rendezvous;
  std::span<const uint8_t> input(data, size);
  auto first = parse_rendezvous_message(input);
  auto shared = parse_rendezvous_message(zyk_common::Bytes::copy_from(input));
  check(first.ok() == shared.ok());
  if (!first.ok()) return 0;
  check(*first == *shared);

  auto bytes = write_rendezvous_message(*first);
  check(bytes.ok());
  auto second = parse_rendezvous_message(*bytes);
  check(second.ok());
  check(*second == *first);
  auto again = write_rendezvous_message(*second);
  check(again.ok() && *again == *bytes);
  return 0;
}
