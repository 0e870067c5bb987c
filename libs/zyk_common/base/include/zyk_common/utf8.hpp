#pragma once

// UTF-8 helpers for texts that cross a boundary (files, command lines,
// decrypted bytes, IPC messages). Valid means well-formed UTF-8 as Unicode
// defines it: no overlong forms, no surrogates, nothing above U+10FFFF, no
// sequence cut short. These are the process's only UTF-8 rules; every
// validator, reader and writer uses them.

#include <cstddef>
#include <string>
#include <string_view>

namespace zyk_common {

bool is_valid_utf8(std::string_view bytes);

// The length (1 to 4) of the well-formed sequence that starts `bytes`, or 0
// when none starts there (also for an empty view). An ASCII byte is a
// sequence of one.
size_t utf8_sequence_length(std::string_view bytes);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 (an invalid sequence counts
// as one character per replacement that utf8_lossy would make).
size_t utf8_char_count(std::string_view bytes);

}  // namespace zyk_common
