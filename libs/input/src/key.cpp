/*
 * Turns keys and mouse buttons into text and names back into values. to_string builds the log form
 * of a key from its name plus, for Layout and Raw, its content; the stream operators build on the
 * same names. Name lookups scan the name tables, whose order must match the enums because the
 * index is cast straight to the enum value.
 */
#include <input/key.hpp>

#include <ostream>

namespace input {

namespace {

// Expects a valid scalar value, which append_character ensures by escaping the rest first.
// Example: U+00E9 takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_character(std::string& out, char32_t c) {
  switch (c) {
    case U'\0':
      out += "\\0";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\'':
      out += "\\'";
      return;
    case U'\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  bool control = c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
  bool not_scalar = (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF;
  if (control || not_scalar) {
    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
  } else {
    append_utf8(out, c);
  }
}

}  // namespace

// The match is exact, including case. Layout and Raw are found too, but only as bare kinds without
// content.
std::optional<KeyKind> key_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKeyVariantCount; ++i) {
    if (kKeyNames[i] == name) return static_cast<KeyKind>(i);
  }
  return std::nullopt;
}

std::string to_string(const Key& key) {
  std::string out(key_name(key.kind()));
  if (key.kind() == KeyKind::Layout) {
    out += "('";
    append_character(out, key.character());
    out += "')";
  } else if (key.kind() == KeyKind::Raw) {
    out += fmt::format("({})", key.code());
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Key& key) { return os << to_string(key); }

std::optional<MouseButton> mouse_button_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kMouseButtonCount; ++i) {
    if (kMouseButtonNames[i] == name) return static_cast<MouseButton>(i);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, MouseButton button) { return os << mouse_button_name(button); }

}  // namespace input
