/*
 * Finds the first colon-separated group of six hexadecimal pairs in a text with RE2.
 */
#include "text_checks.hpp"

#include <re2/re2.h>

namespace platform::detail {

std::optional<std::string> first_mac_text(std::string_view text) {
  // Static, so the pattern is compiled once, on the first call.
  static const RE2 pattern(
      "(?i)([0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2})");
  std::string address;
  if (!RE2::PartialMatch(text, pattern, &address)) return std::nullopt;
  return address;
}

}  // namespace platform::detail
