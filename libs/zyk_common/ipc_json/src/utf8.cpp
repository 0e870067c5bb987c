#include <zyk_common/ipc_json/utf8.hpp>

#include <cstdint>
#include <cstring>

namespace zyk_common::ipc_json {

std::size_t utf8_sequence_length(const unsigned char* s, std::size_t n) {
  unsigned char c = s[0];
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;  // a continuation byte, or an overlong two-byte lead
  if (c < 0xE0) {
    return n >= 2 && cont(s[1]) ? 2 : 0;
  }
  if (c < 0xF0) {
    if (n < 3) return 0;
    unsigned char b = s[1];
    // E0 needs A0..BF (no overlong form), ED needs 80..9F (no surrogate).
    if (c == 0xE0 && b < 0xA0) return 0;
    if (c == 0xED && b > 0x9F) return 0;
    return cont(b) && cont(s[2]) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (n < 4) return 0;
    unsigned char b = s[1];
    // F0 needs 90..BF (no overlong form), F4 needs 80..8F (at most U+10FFFF).
    if (c == 0xF0 && b < 0x90) return 0;
    if (c == 0xF4 && b > 0x8F) return 0;
    return cont(b) && cont(s[2]) && cont(s[3]) ? 4 : 0;
  }
  return 0;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::size_t i = 0;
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
    std::size_t len = utf8_sequence_length(s + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace zyk_common::ipc_json
