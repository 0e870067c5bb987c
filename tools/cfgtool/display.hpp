#pragma once

// How cfgtool shows texts. Option values are shown through
// zyk_common::config::redact_option_value: never a secret.

#include <string>
#include <string_view>

namespace cfgtool {

// `text` between double quotes, quotes, backslashes and control characters
// escaped.
std::string quoted(std::string_view text);

}  // namespace cfgtool
