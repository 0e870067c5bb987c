#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::detail {

// Well-formed UTF-8 as Unicode defines it (no overlong forms, no
// surrogates, nothing above U+10FFFF): the rule of zyk_common's
// is_valid_utf8, which this layer sits below and cannot link. The
// mac_lookup fuzz target holds the two to the same answers.
bool is_valid_utf8(std::string_view bytes);

// The first aa:bb:cc:dd:ee:ff (hexadecimal digits in either case) in
// `text`, as it stands there; none when there is none.
std::optional<std::string> first_mac_text(std::string_view text);

}  // namespace platform::detail
