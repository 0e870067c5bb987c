#pragma once

// How cfgtool shows texts. Every option value it prints goes through
// zyk_common::config::redact_option_value, here: never a secret, never the
// password of a URL's user info.

#include <string>
#include <string_view>

namespace cfgtool {

// `text` between double quotes, quotes, backslashes and control characters
// escaped.
std::string quoted(std::string_view text);

// One option of the listing: `  "key" = "shown value"`.
std::string listing_line(std::string_view key, std::string_view value);

// The answer of `get-option`: the shown value alone.
std::string get_option_line(std::string_view key, std::string_view value);

// The echo of `set-option`: `"key" = "shown value"`, with a note when the
// build fixes the option.
std::string set_option_line(std::string_view key, std::string_view value, bool fixed_by_build);

}  // namespace cfgtool
