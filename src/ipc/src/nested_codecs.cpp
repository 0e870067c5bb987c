/*
 * Reads and writes keys, mouse buttons, cursors and whiteboard events as JSON. Each type is read
 * in two ways, from streaming text and from a buffered node, and the buffered way also takes an
 * empty object where the text way wants null for a plain key or button. Cursor fields are
 * described once as a named table and once as a positional list, and the two must agree in order.
 * A bad value met while writing marks the writer as failed, and writing then goes on, so callers
 * must check the writer before using its text.
 */
#include "nested_codecs.hpp"

#include <cmath>
#include <string>

#include <zyk_common/utf8.hpp>

namespace libpallorin::ipc {

namespace codec {

namespace {

using input::Key;
using input::KeyKind;
using Kind = ij::BufferedContent::Kind;

// The range 0xD800 to 0xDFFF holds the UTF-16 surrogates, which have no valid UTF-8 form.
bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Expects a scalar value, since nothing is checked here. U+00E9 takes the two-byte branch: 0xE9 >>
// 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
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

// The one Unicode scalar value that `text` (decoded) holds, if it holds
// exactly one.
std::optional<char32_t> single_character(std::string_view text) {
  std::size_t n = zyk_common::utf8_sequence_length(text);
  // Comparing the first sequence's length with the whole size refuses longer text: "ab" gives 1
  // against 2, and "e" followed by U+0301 gives 1 against 3.
  if (n == 0 || n != text.size()) return std::nullopt;
  // Goes through unsigned char so that bytes from 0x80 up are not sign-extended where char is
  // signed.
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      // Four bytes remain. F0 9F 98 80 gives 0, 0x1F000, 0x600 and 0, which join to U+1F600.
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Depends on the plain kinds being numbered from zero, with Layout and Raw at or after
// kPlainKeyCount.
bool is_plain(KeyKind kind) { return static_cast<std::size_t>(kind) < input::kPlainKeyCount; }

// The value of the one entry of a key object, for the key of `kind`.
bool key_value_from_json(ij::Reader& r, KeyKind kind, Key& key) {
  if (kind == KeyKind::Layout) {
    std::string_view text;
    if (r.peek() != '"' || !r.read_string_view(text)) return false;
    // The character is copied out of the view before the reader moves on.
    auto c = single_character(text);
    if (!c) return false;
    key = Key::layout(*c);
    return true;
  }
  if (kind == KeyKind::Raw) {
    uint16_t code = 0;
    // U16 does the range check, so 65536 and -1 are refused and never wrap to another code.
    if (!ij::U16::read(r, code)) return false;
    key = Key::raw(code);
    return true;
  }
  if (!r.read_null()) return false;
  key = Key(kind);
  return true;
}

bool key_value_from_content(const ij::BufferedContent& n, KeyKind kind, Key& key) {
  if (kind == KeyKind::Layout) {
    if (n.kind() != Kind::String) return false;
    std::string scratch;
    auto c = single_character(n.text(scratch));
    if (!c) return false;
    key = Key::layout(*c);
    return true;
  }
  if (kind == KeyKind::Raw) {
    uint16_t code = 0;
    if (!ij::U16::read(n, code)) return false;
    key = Key::raw(code);
    return true;
  }
  // A buffered plain key may carry null or an empty object. The text path takes null alone, so a
  // change here does not change both.
  if (!n.is_null() && !(n.is_object() && n.size() == 0)) return false;
  key = Key(kind);
  return true;
}

// The name of a one-entry object (the key's or button's name) and its value:
// calls `value(name)` with the reader at the value, then expects the end.
template <typename ReadValue>
bool one_entry_object(ij::Reader& r, ReadValue value) {
  if (!r.begin_object()) return false;
  ij::Seq seq;
  std::string_view name;
  // An empty object yields End at once and is refused here.
  if (r.next_member(seq, name) != ij::Step::Item) return false;
  if (!value(name)) return false;
  // A second member makes the read fail after value has already run, so {"Alt":null,"Shift":null}
  // returns false with the output already set. Callers must ignore the output on false.
  return r.next_member(seq, name) == ij::Step::End;
}

}  // namespace

void KeyCodec::write(ij::Writer& w, const Key& key) {
  switch (key.kind()) {
    case KeyKind::Layout: {
      std::string text;
      if (!is_scalar_value(key.character())) {
        // The member is still written, with an empty string, so only the writer's failed state
        // tells this apart from a normal key.
        w.fail("a Layout key holds no Unicode scalar value");
      } else {
        append_utf8(text, key.character());
      }
      w.raw("{\"Layout\":");
      w.string(text);
      w.end_object();
      return;
    }
    case KeyKind::Raw:
      w.raw("{\"Raw\":");
      w.unsigned_integer(key.code());
      w.end_object();
      return;
    default:
      w.raw("\"");
      w.raw(input::key_name(key.kind()));  // names are plain ASCII
      w.raw("\"");
      return;
  }
}

bool KeyCodec::read(ij::Reader& r, Key& key) {
  int c = r.peek();
  if (c == '"') {
    std::string_view name;
    if (!r.read_string_view(name)) return false;
    auto kind = input::key_kind_from_name(name);
    // Layout and Raw are known names too, but as a bare string they would lack their character or
    // code.
    if (!kind || !is_plain(*kind)) return false;
    key = Key(*kind);
    return true;
  }
  if (c != '{') return false;
  return one_entry_object(r, [&](std::string_view name) {
    auto kind = input::key_kind_from_name(name);  // before the value's read reuses the view
    return kind && key_value_from_json(r, *kind, key);
  });
}

bool KeyCodec::read(const ij::BufferedContent& n, Key& key) {
  std::string scratch;
  if (n.kind() == Kind::String) {
    auto kind = input::key_kind_from_name(n.text(scratch));
    if (!kind || !is_plain(*kind)) return false;
    key = Key(*kind);
    return true;
  }
  // The entry count is checked before begin() is dereferenced, and before key is touched, unlike
  // in the text path.
  if (!n.is_object() || n.size() != 1) return false;
  auto [name, value] = *n.entries().begin();
  auto kind = input::key_kind_from_name(name.text(scratch));
  return kind && key_value_from_content(value, *kind, key);
}

void MouseButtonCodec::write(ij::Writer& w, input::MouseButton button) {
  w.raw("\"");
  // Written without escaping, so button names must not contain quotes, backslashes or control
  // characters.
  w.raw(input::mouse_button_name(button));
  w.raw("\"");
}

bool MouseButtonCodec::read(ij::Reader& r, input::MouseButton& button) {
  int c = r.peek();
  if (c == '"') {
    std::string_view name;
    if (!r.read_string_view(name)) return false;
    auto found = input::mouse_button_from_name(name);
    if (!found) return false;
    button = *found;
    return true;
  }
  if (c != '{') return false;
  return one_entry_object(r, [&](std::string_view name) {
    auto found = input::mouse_button_from_name(name);
    // The name is resolved before the value is read, and button is set only once both have passed.
    if (!found || !r.read_null()) return false;
    button = *found;
    return true;
  });
}

bool MouseButtonCodec::read(const ij::BufferedContent& n, input::MouseButton& button) {
  std::string scratch;
  // Stays empty for numbers, arrays and objects of another size, so they all end at the one check
  // below.
  std::optional<input::MouseButton> found;
  if (n.kind() == Kind::String) {
    found = input::mouse_button_from_name(n.text(scratch));
  } else if (n.is_object() && n.size() == 1) {
    auto [name, value] = *n.entries().begin();
    if (!value.is_null() && !(value.is_object() && value.size() == 0)) return false;
    found = input::mouse_button_from_name(name.text(scratch));
  }
  if (!found) return false;
  button = *found;
  return true;
}

void FiniteF32::write(ij::Writer& w, float v) {
  if (!std::isfinite(v)) w.fail("a cursor position is not a finite number");
  w.f32(v);
}

// The finite check runs only after a successful read. On false, v may already have been
// overwritten.
bool FiniteF32::read(ij::Reader& r, float& v) { return ij::F32::read(r, v) && std::isfinite(v); }

bool FiniteF32::read(const ij::BufferedContent& n, float& v) {
  return ij::F32::read(n, v) && std::isfinite(v);
}

namespace {

// The order here is the order write_cursor emits. CursorArray repeats it by position, so
// [3,-0.5,7,-2,"t"] means x, y, argb, btns, text; reordering one list alone would make the two
// forms disagree.
inline constexpr std::array kCursorFields = {
    ij::field<&Cursor::x, FiniteF32>("x"),      ij::field<&Cursor::y, FiniteF32>("y"),
    ij::field<&Cursor::argb, ij::U32>("argb"),  ij::field<&Cursor::btns, ij::I32>("btns"),
    ij::field<&Cursor::text, ij::Text>("text"),
};

using CursorObject = ij::Record<Cursor, kCursorFields>;
using CursorArray =
    ij::TupleRecord<Cursor, ij::Element<&Cursor::x, FiniteF32>, ij::Element<&Cursor::y, FiniteF32>,
                    ij::Element<&Cursor::argb, ij::U32>, ij::Element<&Cursor::btns, ij::I32>,
                    ij::Element<&Cursor::text, ij::Text>>;

}  // namespace

}  // namespace codec

std::optional<std::size_t> custom_event_variant_from_name(std::string_view name) {
  return codec::CustomEventCodec::position_of(name);
}

void write_cursor(zyk_common::ipc_json::Writer& w, const Cursor& cursor) {
  // The cursor repeats its own tag inside the payload. The field table has no "t", so reading
  // neither needs it nor checks its value.
  w.raw("{\"t\":\"Cursor\"");
  for (const auto& f : codec::kCursorFields) {
    w.key(f.name);
    f.write(w, cursor);
  }
  w.end_object();
}

void write_custom_event(zyk_common::ipc_json::Writer& w, const CustomEvent& event) {
  codec::CustomEventCodec::write(w, event);
}

void serialize_whiteboard_content(zyk_common::ipc_json::Writer& w,
                                  const std::pair<std::string, CustomEvent>& content) {
  // The content is a two-element array, the string first and the event second. It continues an
  // object the caller has opened and must close.
  w.raw(",\"c\":[");
  w.string(content.first);
  w.raw(",");
  write_custom_event(w, content.second);
  w.end_array();
}

std::optional<std::size_t> custom_event_variant_from_json(zyk_common::ipc_json::Reader& r) {
  int tag = zyk_common::ipc_json::detail::read_tag(r, codec::CustomEventCodec::descriptions());
  // A negative tag means no variant matched. It must be caught before the cast, which would turn
  // -1 into a huge index.
  if (tag < 0) return std::nullopt;
  return static_cast<std::size_t>(tag);
}

std::optional<std::size_t> custom_event_variant_from_content(const zyk_common::ipc_json::BufferedContent& n) {
  int tag = zyk_common::ipc_json::detail::read_tag(n, codec::CustomEventCodec::descriptions());
  if (tag < 0) return std::nullopt;
  return static_cast<std::size_t>(tag);
}

bool custom_event_from_json(zyk_common::ipc_json::Reader& r, CustomEvent& out) {
  return codec::CustomEventCodec::read(r, out);
}

bool custom_event_from_content(const zyk_common::ipc_json::BufferedContent& n, CustomEvent& out) {
  return codec::CustomEventCodec::read(n, out);
}

bool cursor_from_json(zyk_common::ipc_json::Reader& r, Cursor& out) {
  // Peeking does not consume the bracket, so the chosen reader still sees the whole value.
  // Whatever is not an array goes to the object form, which then accepts or refuses it.
  return r.peek() == '[' ? codec::CursorArray::read(r, out) : codec::CursorObject::read(r, out);
}

bool cursor_from_content(const zyk_common::ipc_json::BufferedContent& n, Cursor& out) {
  return n.is_array() ? codec::CursorArray::read(n, out) : codec::CursorObject::read(n, out);
}

}  // namespace libpallorin::ipc
