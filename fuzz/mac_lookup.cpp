// The parsing steps of the hardware-address lookup over the output of the
// route and networksetup tools: the input up to its first NUL byte is the
// route text, the rest the networksetup text. Any bytes give a result or
// one of the steps' errors; a result always has the promised form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <zyk_common/fingerprint.hpp>
#include <zyk_common/utf8.hpp>

namespace fp = zyk_common::fingerprint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view route = input.substr(0, nul);
  std::string_view mac = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  if (auto name = fp::interface_from_route_output(route); name.ok()) {
    if (name->empty() || name->find_first_of(" \t\n\v\f\r") != std::string::npos) std::abort();
    if (!zyk_common::is_valid_utf8(*name) || route.find(*name) == std::string_view::npos) std::abort();
  }
  if (auto address = fp::mac_from_networksetup_output(mac); address.ok()) {
    if (!fp::check_mac_format(*address).ok() || mac.find(*address) == std::string_view::npos) std::abort();
  }
  (void)fp::check_mac_format(mac);
  return 0;
}
