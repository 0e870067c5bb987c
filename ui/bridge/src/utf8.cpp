#include "utf8.hpp"

namespace bridge::utf8 {

bool valid(const char* str, std::size_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(str);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

namespace {

// Calls f(code point) for each code point of s.
template <class F>
void forEachCodePoint(QStringView s, F&& f) {
  const char16_t* p = s.utf16();
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    uint32_t u = p[i];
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
