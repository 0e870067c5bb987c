#pragma once

// How cfgtool shows option values: never a secret.

#include <string>
#include <string_view>

namespace cfgtool {

// "***" for a non-empty value of a key ending "-password"; "proxy-url" with
// its user info as "user:***@"; any other value as it is.
std::string shown_value(std::string_view key, const std::string& value);

// `text` between double quotes, quotes, backslashes and control characters
// escaped.
std::string quoted(std::string_view text);

}  // namespace cfgtool
