// Switch-grant answers: bytes, read as lossy UTF-8 like the HTTP body, give
// an answer or an error; a server time only comes with a rejection.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <zyk_common/utf8.hpp>
#include <zyks_http/sync.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = zyk_common::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto answer = libpallorin::zyks_http::parse_switch_grant_answer(text);
  if (answer.ok() && answer->accepted && answer->server_time) std::abort();
  return 0;
}
