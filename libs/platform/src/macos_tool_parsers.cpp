/*
 * Takes the interface name from the route tool's text and the hardware address from the
 * networksetup tool's text. Both parsers refuse input that is not UTF-8 before they search. The
 * address found is passed through check_mac_format, which can also be called alone on a whole
 * text.
 */
#include <platform/macos_tool_parsers.hpp>

#include <cctype>

#include "text_checks.hpp"
#include <zyk_common/utf8.hpp>

namespace platform {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

Result<std::string> interface_from_route_output(std::string_view output) {
  if (!zyk_common::is_valid_utf8(output)) return make_error(ErrorKind::InvalidData, "not UTF-8");
  size_t start = 0;
  while (start < output.size()) {
    size_t newline = output.find('\n', start);
    if (newline == std::string_view::npos) newline = output.size();
    std::string_view line = output.substr(start, newline - start);
    start = newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("interface") == std::string_view::npos) continue;
    const char* blanks = " \t\n\v\f\r";
    size_t end = line.find_last_not_of(blanks);
    if (end == std::string_view::npos) break;
    // The last word of the line is the result: `  interface: en0` gives `en0`, and a line with
    // nothing after the label gives `interface:` itself.
    size_t begin = line.find_last_of(blanks, end);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    return std::string(line.substr(begin, end - begin + 1));
  }
  return make_error(ErrorKind::InvalidData, "interface not found");
}

Result<std::string> mac_from_networksetup_output(std::string_view output) {
  if (!zyk_common::is_valid_utf8(output)) return make_error(ErrorKind::InvalidData, "not UTF-8");
  auto address = detail::first_mac_text(output);
  if (!address) return make_error(ErrorKind::InvalidData, "wrong mac format");
  return check_mac_format(*address);
}

Result<std::string> check_mac_format(std::string_view address) {
  bool ok = address.size() == 17;
  for (size_t i = 0; ok && i < address.size(); ++i) {
    // Indexes 2, 5, 8, 11 and 14 must hold colons, the others hex digits. A wrong length makes
    // `ok` false beforehand, so the loop is skipped.
    ok = i % 3 == 2 ? address[i] == ':' : std::isxdigit(static_cast<unsigned char>(address[i])) != 0;
  }
  if (!ok) return make_error(ErrorKind::InvalidData, "Invalid MAC address format: " + std::string(address));
  return std::string(address);
}

}  // namespace platform
