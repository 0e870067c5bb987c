/*
 * Words the errors of JSON reading and converts single values to C++ types, from a parsed
 * BufferedContent node or directly from a Reader. Both sources share the same message builders, so
 * a misfit reads alike whichever route found it. Syntax errors poison the reader, while type and
 * range errors do not, which lets a caller carry on after a misfit scalar.
 */
#include <zyk_common/ipc_json/content.hpp>

#include <fmt/format.h>

namespace zyk_common::ipc_json {

using zyk::ErrorKind;
using zyk::make_error;

zyk::Error invalid_type(std::string_view found, std::string_view expected) {
  return make_error(ErrorKind::InvalidData, fmt::format("invalid type: {}, expected {}", found, expected));
}

zyk::Error invalid_value(std::string_view found, std::string_view expected) {
  return make_error(ErrorKind::InvalidData, fmt::format("invalid value: {}, expected {}", found, expected));
}

zyk::Error invalid_length(std::size_t length, std::string_view expected) {
  return make_error(ErrorKind::InvalidData, fmt::format("invalid length {}, expected {}", length, expected));
}

zyk::Error duplicate_field(std::string_view name) {
  return make_error(ErrorKind::InvalidData, fmt::format("duplicate field `{}`", name));
}

zyk::Error syntax_error(Reader& r) {
  // The offset is taken before poison() touches the reader, so the message points to where reading
  // stopped.
  std::size_t at = r.position();
  r.poison();
  return make_error(ErrorKind::InvalidData, fmt::format("malformed JSON at byte {}", at));
}

zyk::Error nesting_error(Reader& r) {
  std::size_t at = r.position();
  r.poison();
  return make_error(ErrorKind::InvalidData, fmt::format("nesting too deep at byte {}", at));
}

zyk::Error trailing_characters(Reader& r) {
  std::size_t at = r.position();
  r.poison();
  return make_error(ErrorKind::InvalidData, fmt::format("trailing characters at byte {}", at));
}

std::string_view describe(const BufferedContent& n) {
  switch (n.kind()) {
    case BufferedContent::Kind::Null:
      return "null";
    case BufferedContent::Kind::Bool:
      return "boolean";
    // Both integer kinds share one word, so 3 and -3 give the same message.
    case BufferedContent::Kind::Unsigned:
    case BufferedContent::Kind::Negative:
      return "integer";
    case BufferedContent::Kind::Float:
      return "floating point";
    case BufferedContent::Kind::String:
      return "string";
    case BufferedContent::Kind::Array:
      return "sequence";
    case BufferedContent::Kind::Object:
      return "map";
  }
  return "value";
}

// Names the next value without consuming it, judging all but numbers by the first byte. An empty
// result means that no value can start here, which mismatch() turns into a syntax error.
std::string_view describe_next(Reader& r) {
  switch (r.peek()) {
    case '"':
      return "string";
    case 't':
    case 'f':
      return "boolean";
    case 'n':
      return "null";
    case '[':
      return "sequence";
    case '{':
      return "map";
    default: {
      Number n;
      if (!r.peek_number(n)) return {};
      return n.is_unsigned() || n.is_negative_integer() ? "integer" : "floating point";
    }
  }
}

// Builds the type error and consumes a scalar, leaving the reader just after it so that a caller
// can continue with the next member. An array or object is left unread at its opening bracket. A
// scalar that starts well but is malformed, such as "tru", becomes a syntax error instead.
zyk::Error mismatch(Reader& r, std::string_view expected) {
  std::string_view found = describe_next(r);
  if (found.empty()) return syntax_error(r);
  int c = r.peek();
  if (c != '[' && c != '{' && !r.skip_value()) return syntax_error(r);
  return invalid_type(found, expected);
}

zyk::Result<std::string> string_from_content(const BufferedContent& n) {
  if (n.kind() != BufferedContent::Kind::String) return invalid_type(describe(n), "a string");
  return n.text();
}

zyk::Result<int32_t> i32_from_content(const BufferedContent& n) {
  int32_t v;
  if (integer_from_content(n, v)) return v;
  // An integer that does not fit is a wrong value; anything else, 1.5 included, is a wrong type.
  if (n.kind() == BufferedContent::Kind::Unsigned || n.kind() == BufferedContent::Kind::Negative) {
    return invalid_value("integer", "i32");
  }
  return invalid_type(describe(n), "i32");
}

zyk::Result<std::vector<uint8_t>> byte_vec_from_content(const BufferedContent& n) {
  if (!n.is_array()) return invalid_type(describe(n), "a sequence");
  std::vector<uint8_t> out;
  out.reserve(n.size());
  for (BufferedContent e : n.elements()) {
    uint8_t b;
    // The first unfit element discards the whole vector: [1,256] yields "invalid value: integer,
    // expected u8", not a vector holding 1.
    if (!integer_from_content(e, b)) {
      if (e.kind() == BufferedContent::Kind::Unsigned || e.kind() == BufferedContent::Kind::Negative) {
        return invalid_value("integer", "u8");
      }
      return invalid_type(describe(e), "u8");
    }
    out.push_back(b);
  }
  return out;
}

zyk::Result<bool> json_read_bool(Reader& r) {
  int c = r.peek();
  // The kind is checked before anything is consumed, since mismatch() must find the value still
  // unread.
  if (c != 't' && c != 'f') return mismatch(r, "a boolean");
  bool v;
  if (!r.read_bool(v)) return syntax_error(r);
  return v;
}

zyk::Result<std::string> json_read_string(Reader& r) {
  if (r.peek() != '"') return mismatch(r, "a string");
  std::string v;
  if (!r.read_string(v)) return syntax_error(r);
  return v;
}

zyk::Result<int32_t> json_read_i32(Reader& r) {
  Number n;
  int c = r.peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return mismatch(r, "i32");
  // The number is consumed before its range is checked, so after either error below the reader
  // already stands behind it: 2147483648 is an invalid value, 1.5 an invalid type.
  if (!r.read_number(n)) return syntax_error(r);
  int32_t v;
  if (integer_from_number(n, v)) return v;
  if (n.is_unsigned() || n.is_negative_integer()) return invalid_value("integer", "i32");
  return invalid_type("floating point", "i32");
}

}  // namespace zyk_common::ipc_json
