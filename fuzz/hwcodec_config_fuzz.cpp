// Whatever the hardware-codec reader accepts, its compact and pretty forms
// read back as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <service/hwcodec.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = libpallorin::service::hwcodec_config_from_json(text);
  if (!record) return 0;
  for (const auto& written : {libpallorin::service::hwcodec_config_to_json(*record),
                              libpallorin::service::hwcodec_config_to_pretty_json(*record)}) {
    auto again = libpallorin::service::hwcodec_config_from_json(written);
    if (!again || !(*again == *record)) std::abort();
  }
  return 0;
}
