#pragma once

#include <string>
#include <string_view>

namespace libpallorin::common {

// The option map as it was at the first call in this process (the merged
// map of the configuration store): a cheap lookup for options read often.
// Nothing refreshes it afterwards. Any thread.
//
// The value of `key` there, or the empty text when the key is absent.
std::string get_cached_option(std::string_view key);

}  // namespace libpallorin::common
