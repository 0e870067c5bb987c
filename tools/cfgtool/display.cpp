#include "display.hpp"

#include <fmt/format.h>

#include <zyk_common/config/keys.hpp>

namespace cfgtool {

using zyk_common::config::redact_option_value;

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string listing_line(std::string_view key, std::string_view value) {
  return fmt::format("  {} = {}", quoted(key), quoted(redact_option_value(key, value)));
}

std::string get_option_line(std::string_view key, std::string_view value) {
  return redact_option_value(key, value);
}

std::string set_option_line(std::string_view key, std::string_view value, bool fixed_by_build) {
  return fmt::format("{} = {}{}", quoted(key), quoted(redact_option_value(key, value)),
                     fixed_by_build ? " (fixed by the build; not stored)" : "");
}

}  // namespace cfgtool
