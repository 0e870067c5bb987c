#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::detail {

// The first aa:bb:cc:dd:ee:ff (hexadecimal digits in either case) in
// `text`, as it stands there; none when there is none.
std::optional<std::string> first_mac_text(std::string_view text);

}  // namespace platform::detail
