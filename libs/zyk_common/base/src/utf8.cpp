#include <zyk_common/utf8.hpp>

#include <cstdint>

namespace zyk_common {

namespace {

// Length of the valid sequence starting at `i`, or 0 with `invalid_len` set
// to the length of the maximal invalid subpart (at least 1).
size_t sequence_at(std::string_view s, size_t i, size_t& invalid_len) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  invalid_len = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      invalid_len = k;
      return 0;
    }
    uint8_t b = byte(i + k);
    uint8_t l = k == 1 ? lo : 0x80;
    uint8_t h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      invalid_len = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = sequence_at(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t utf8_char_count(std::string_view bytes) {
  size_t count = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = sequence_at(bytes, i, bad);
    i += n == 0 ? bad : n;
    ++count;
  }
  return count;
}

}  // namespace zyk_common
