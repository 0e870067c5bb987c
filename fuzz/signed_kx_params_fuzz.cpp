// Signed key-exchange parameters: any bytes give parameters or nothing; a
// key that comes back is a slice of the input.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <common/rendezvous_kx.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::vector<uint8_t>> input(std::vector<uint8_t>(data, data + size));
  auto params = libpallorin::common::parse_signed_kx_params(input);
  if (params && params->public_key.size() > size) std::abort();
  return 0;
}
