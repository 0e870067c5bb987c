// Trusted-device JSON: any bytes either read as a list or are refused;
// every list read writes JSON that reads back equal, and the writer takes
// any text (invalid UTF-8 included) without failing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <zyk_common/config/trusted_devices.hpp>
#include <zyk_common/utf8.hpp>

namespace config = zyk_common::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto list = config::parse_trusted_devices_json(text)) {
    const std::string json = config::trusted_devices_to_json(*list);
    auto again = config::parse_trusted_devices_json(json);
    if (!again || *again != *list) std::abort();
    if (config::trusted_devices_to_json(*again) != json) std::abort();
  }

  // The input as every field of one device.
  config::TrustedDevice device{{data, data + size},
                               static_cast<int64_t>(size),
                               std::string(text),
                               std::string(text),
                               std::string(text)};
  auto read = config::parse_trusted_devices_json(config::trusted_devices_to_json({device}));
  const std::string lossy = zyk_common::utf8_lossy(text);
  if (!read || read->size() != 1) std::abort();
  const config::TrustedDevice& back = read->front();
  if (back.hwid != device.hwid || back.time != device.time || back.id != lossy || back.name != lossy ||
      back.platform != lossy) {
    std::abort();
  }
  return 0;
}
