#pragma once

// The generic value tree that holds a content read before its tag. It lives
// for one decode and owns copies of its strings.

#include <cstdint>
#include <string>
#include <vector>

#include <zyk_common/ipc_json/reader.hpp>

namespace zyk_common::ipc_json {

struct BufferedContent {
  enum class Kind : uint8_t {
    Null,
    Bool,
    Unsigned,  // digits only, within 64 bits
    Negative,  // a minus sign and digits, within the signed 64-bit range
    Float,     // every other number: a fraction, an exponent, too large, "-0"
    String,
    Array,
    Object,
  };

  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  int64_t negative_value = 0;
  double float_value = 0;
  std::string text;
  // Array elements, or object values with their keys in `keys` (same index).
  // An object keeps every entry in input order, repeated keys included.
  std::vector<BufferedContent> elements;
  std::vector<std::string> keys;

  bool is_null() const { return kind == Kind::Null; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }
};

// Parses the value at the reader's position into `out`. Every array and
// object spends one unit of the reader's nesting budget while it is open.
bool parse_buffered_content(Reader& r, BufferedContent& out);

// The value of an integer node by the integer rules (no floats, in range).
template <typename I>
bool integer_from_content(const BufferedContent& n, I& out) {
  Number num;
  num.integral = true;
  num.fits = true;
  if (n.kind == BufferedContent::Kind::Unsigned) {
    num.magnitude = n.unsigned_value;
  } else if (n.kind == BufferedContent::Kind::Negative) {
    num.negative = true;
    num.magnitude = uint64_t{0} - static_cast<uint64_t>(n.negative_value);
  } else {
    return false;
  }
  return integer_from_number(num, out);
}

// Any number node narrowed to float; a result that is not finite is refused.
bool f32_from_content(const BufferedContent& n, float& out);

}  // namespace zyk_common::ipc_json
