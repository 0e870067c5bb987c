// Version service answers: any text gives a URL or an error, never a crash;
// an accepted URL is made of the input's bytes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <common/version_check.hpp>
#include <zyk_common/utf8.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = zyk_common::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto url = libpallorin::common::parse_version_check_response(text);
  if (url.ok() && url->size() > text.size()) std::abort();
  if (url.ok()) (void)libpallorin::common::version_is_newer(*url, libpallorin::common::kBuiltinVersion);
  return 0;
}
