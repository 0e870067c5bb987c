// The parsers of the route and networksetup tools' output: the input up to
// its first NUL byte is the route text, the rest the networksetup text. Any
// bytes give a result or one of the steps' errors; a result always has the
// promised form, and the parsers' UTF-8 rule is zyk_common's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <platform/macos_tool_parsers.hpp>
#include <zyk_common/utf8.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view route = input.substr(0, nul);
  std::string_view mac = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  auto name = platform::interface_from_route_output(route);
  if (name.ok()) {
    if (name->empty() || name->find_first_of(" \t\n\v\f\r") != std::string::npos) std::abort();
    if (!zyk_common::is_valid_utf8(*name) || route.find(*name) == std::string_view::npos) std::abort();
  }
  if ((!name.ok() && name.error().text == "not UTF-8") == zyk_common::is_valid_utf8(route)) std::abort();
  auto address = platform::mac_from_networksetup_output(mac);
  if (address.ok()) {
    if (!platform::check_mac_format(*address).ok() || mac.find(*address) == std::string_view::npos)
      std::abort();
  }
  if ((!address.ok() && address.error().text == "not UTF-8") == zyk_common::is_valid_utf8(mac)) std::abort();
  (void)platform::check_mac_format(mac);
  return 0;
}
