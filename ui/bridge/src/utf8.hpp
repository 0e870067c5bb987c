#pragma once
// Strict UTF-8 checks and UTF-16 -> UTF-8 encoding straight into a buffer.

#include <QStringView>

#include <cstddef>
#include <cstdint>

namespace bridge::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid(const char* s, std::size_t n);

// Byte count of the UTF-8 form of `s` (an unpaired surrogate counts as U+FFFD).
std::size_t encodedSize(QStringView s);

// Writes the UTF-8 form of `s` into `out` (encodedSize(s) bytes).
void encode(QStringView s, uint8_t* out);

}  // namespace bridge::utf8
