// The URL rules never fail: log_safe_url never shows what came after a "?"
// or "#" that it dropped, and the address tests answer for any text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <common/server_tests.hpp>
#include <url/url_parts.hpp>
#include <zyks_http/tls_choice.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string safe = libpallorin::url::log_safe_url(text);
  if (safe != "<invalid-url>" &&
      (safe.find('?') != std::string::npos || safe.find('#') != std::string::npos)) {
    std::abort();
  }
  (void)libpallorin::common::is_public_server_url(text);
  (void)libpallorin::zyks_http::tls_cache_key(text);
  return 0;
}
