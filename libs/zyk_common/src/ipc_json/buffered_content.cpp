/*
 * Reads one JSON value of whatever type into a tree, picking the kind from the next character, and
 * narrows a number node to float on request. Objects and arrays recurse into the element just
 * appended; an object's name and value share an index in `keys` and `elements`. Parsing appends
 * without clearing, so `out` must arrive empty, and a failure leaves it partly filled.
 */
#include <zyk_common/ipc_json/buffered_content.hpp>

#include <cmath>

namespace zyk_common::ipc_json {

// Recursion is bounded by the nesting budget (at most 127 open levels).
bool parse_buffered_content(Reader& r, BufferedContent& out) {
  using Kind = BufferedContent::Kind;
  switch (r.peek()) {
    case '{': {
      if (!r.begin_object()) return false;
      out.kind = Kind::Object;
      Seq seq;
      std::string_view key;
      for (;;) {
        Step step = r.next_member(seq, key);
        if (step == Step::End) return true;
        if (step == Step::Fail) return false;
        out.keys.emplace_back(key);
        out.elements.emplace_back();
        if (!parse_buffered_content(r, out.elements.back())) return false;
      }
    }
    case '[': {
      if (!r.begin_array()) return false;
      out.kind = Kind::Array;
      Seq seq;
      for (;;) {
        Step step = r.next_element(seq);
        if (step == Step::End) return true;
        if (step == Step::Fail) return false;
        out.elements.emplace_back();
        if (!parse_buffered_content(r, out.elements.back())) return false;
      }
    }
    case '"':
      out.kind = Kind::String;
      return r.read_string(out.text);
    case 't':
    case 'f':
      out.kind = Kind::Bool;
      return r.read_bool(out.boolean);
    case 'n':
      out.kind = Kind::Null;
      return r.read_null();
    default: {
      Number n;
      if (!r.read_number(n)) return false;
      if (n.is_unsigned()) {
        out.kind = Kind::Unsigned;
        out.unsigned_value = n.magnitude;
      } else if (n.is_negative_integer()) {
        out.kind = Kind::Negative;
        // Subtracting as unsigned is defined even for magnitude 2^63, which gives INT64_MIN;
        // negating that as int64_t would overflow.
        out.negative_value = static_cast<int64_t>(uint64_t{0} - n.magnitude);
      } else {
        out.kind = Kind::Float;
        out.float_value = n.to_double();
      }
      return true;
    }
  }
}

bool f32_from_content(const BufferedContent& n, float& out) {
  double d;
  switch (n.kind) {
    case BufferedContent::Kind::Unsigned: d = static_cast<double>(n.unsigned_value); break;
    case BufferedContent::Kind::Negative: d = static_cast<double>(n.negative_value); break;
    case BufferedContent::Kind::Float: d = n.float_value; break;
    default: return false;
  }
  // Halfway between the largest float, 0x1.fffffep127, and 2^128: anything smaller still rounds
  // down to that float, while the tie itself would round to infinity. The negated comparison also
  // turns NaN away.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (!(std::fabs(d) < kOverflow)) return false;
  out = static_cast<float>(d);
  return std::isfinite(out);
}

}  // namespace zyk_common::ipc_json
