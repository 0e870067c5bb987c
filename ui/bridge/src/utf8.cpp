/*
 * Encodes UTF-16 as UTF-8 in two steps: the caller sizes a buffer with the byte count, then has
 * the text written into it. Both steps walk the text through one decoder, so count and output
 * agree. The writer checks no bounds and adds no terminator.
 */
#include "utf8.hpp"

namespace bridge::utf8 {
namespace {

// Calls f(code point) for each code point of s.
template <class F>
void forEachCodePoint(QStringView s, F&& f) {
  const char16_t* p = s.utf16();
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    uint32_t u = p[i];
    // A high surrogate pairs only with a low one right after it: D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = 0x1F600. The length test comes before the look ahead.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    f(u);
  }
}

}  // namespace

std::size_t encodedSize(QStringView s) {
  std::size_t n = 0;
  forEachCodePoint(s, [&](uint32_t u) { n += u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4; });
  return n;
}

void encode(QStringView s, uint8_t* out) {
  forEachCodePoint(s, [&](uint32_t u) {
    if (u < 0x80) {
      *out++ = static_cast<uint8_t>(u);
    } else if (u < 0x800) {
      *out++ = static_cast<uint8_t>(0xC0 | (u >> 6));
      *out++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      *out++ = static_cast<uint8_t>(0xE0 | (u >> 12));
      *out++ = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
    } else {
      *out++ = static_cast<uint8_t>(0xF0 | (u >> 18));
      *out++ = static_cast<uint8_t>(0x80 | ((u >> 12) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
    }
  });
}

}  // namespace bridge::utf8
