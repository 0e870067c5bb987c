#include <zyk_common/utf8.hpp>

#include <cstdint>
#include <cstring>

namespace zyk_common {

namespace {

// The one decoder of sequence boundaries. Returns the length of the
// well-formed sequence at `s[0]`, or 0 with `invalid_len` set to the length
// of the maximal invalid subpart there (at least 1), which utf8_lossy
// replaces as one character. `n` is the bytes available, at least 1.
size_t sequence_at(const unsigned char* s, size_t n, size_t& invalid_len) {
  unsigned char b0 = s[0];
  invalid_len = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  // The range of the first continuation byte, which alone rules out
  // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 < 0xC2) {
    return 0;  // a continuation byte, or an overlong two-byte lead
  } else if (b0 < 0xE0) {
    need = 1;
  } else if (b0 < 0xF0) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 < 0xF5) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (k >= n) {
      invalid_len = k;
      return 0;
    }
    unsigned char b = s[k];
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) {
      invalid_len = k;
      return 0;
    }
  }
  return need + 1;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  size_t bad = 0;
  return sequence_at(bytes_of(bytes), bytes.size(), bad);
}

bool is_valid_utf8(std::string_view bytes) {
  const unsigned char* s = bytes_of(bytes);
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t len = sequence_at(s + i, n - i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const unsigned char* s = bytes_of(bytes);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = sequence_at(s + i, bytes.size() - i, bad);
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
  const unsigned char* s = bytes_of(bytes);
  size_t count = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = sequence_at(s + i, bytes.size() - i, bad);
    i += n == 0 ? bad : n;
    ++count;
  }
  return count;
}

}  // namespace zyk_common
