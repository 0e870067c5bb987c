#pragma once

// The escapes of a JSON string (RFC 8259), in one place for every JSON
// reader and writer of ours. A writer escapes exactly the bytes the table
// marks (the quotation mark, the backslash and the control characters), with
// the short escape where one exists and "\u00xx" (lower-case hex) otherwise;
// bytes from 0x80 up pass unchanged. A reader stops a plain run at the same
// bytes and accepts every short escape, the solidus ("\/") included.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zyk_common::json {

namespace detail {

struct ShortEscape {
  char byte;    // what the escape stands for
  char letter;  // what follows the backslash
};

// "\/" is read but never written: the solidus needs no escape.
inline constexpr ShortEscape kShortEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'},
};

constexpr std::array<char, 256> make_escape_of() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = 'u';
  for (const ShortEscape& e : kShortEscapes) {
    auto byte = static_cast<unsigned char>(e.byte);
    if (byte < 0x20 || byte == '"' || byte == '\\') t[byte] = e.letter;
  }
  return t;
}

constexpr std::array<char, 256> make_unescape() {
  std::array<char, 256> t{};
  for (const ShortEscape& e : kShortEscapes) t[static_cast<unsigned char>(e.letter)] = e.byte;
  return t;
}

}  // namespace detail

// The two tables are constexpr without `inline`: each file that uses one
// has its own copy, reached without the indirection that a shared symbol
// costs position-independent code in the readers' and writers' inner loops.

// Per byte: 0 when it stands for itself inside a string; else the letter
// that follows the backslash in its escape ('u' for "\u00xx").
constexpr std::array<char, 256> kEscapeOf = detail::make_escape_of();

// Per letter after a backslash: the byte its short escape stands for, or 0
// when it is none ('u' included: its four hex digits are the reader's).
constexpr std::array<char, 256> kUnescape = detail::make_unescape();

inline bool needs_escape(unsigned char c) { return kEscapeOf[c] != 0; }

// Appends the escape of `c`, a byte for which needs_escape holds.
inline void append_escape(std::string& out, unsigned char c) {
  char letter = kEscapeOf[c];
  if (letter != 'u') {
    char buf[2] = {'\\', letter};
    out.append(buf, 2);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(buf, 6);
}

// Appends `text` as a JSON string: quoted, with the bytes the table marks
// escaped and every other byte, UTF-8 or not, as it is.
inline void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    append_escape(out, c);
  }
  out.append(text.substr(run));
  out += '"';
}

}  // namespace zyk_common::json
