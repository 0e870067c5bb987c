#pragma once
// UTF-16 -> UTF-8 encoding straight into a core's buffer. (Checks of UTF-8
// that comes from the core use zyk_common::is_valid_utf8.)

#include <QStringView>

#include <cstddef>
#include <cstdint>

namespace bridge::utf8 {

// Byte count of the UTF-8 form of `s` (an unpaired surrogate counts as U+FFFD).
std::size_t encodedSize(QStringView s);

// Writes the UTF-8 form of `s` into `out` (encodedSize(s) bytes).
void encode(QStringView s, uint8_t* out);

}  // namespace bridge::utf8
