#pragma once

#include <cstddef>
#include <string_view>

namespace zyk_common::ipc_json {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// The length of the well-formed sequence starting at `s[0]` (a lead byte at
// or above 0x80), or 0 when it is not well-formed. `n` is the bytes available.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t n);

}  // namespace zyk_common::ipc_json
