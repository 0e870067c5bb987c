/*
 * Encodes and decodes protobuf messages from descriptor tables, reaching fields through untyped
 * pointers and accessors in each FieldDesc. Writing takes two passes: compute_size measures the
 * message and caches every nested size, then write_message uses those sizes as length prefixes.
 * Both passes walk fields through for_each_value, so their order and choice of fields agree.
 * Reading descends recursively within bounded ranges. Fields the tables do not match are stored as
 * unknown and written back after the known ones, except groups, which are dropped.
 */
#include "zyk_common/protobuf.hpp"

#include "zyk_common/utf8.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace zyk_common::protobuf {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

namespace {

// These values are the low three bits of a tag; the field number sits above them.
enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5
};

constexpr uint64_t kMaxMessageSize = std::numeric_limits<int32_t>::max();

// Known fields use only these two wire types. Fixed-width values can therefore occur only among
// unknown fields.
WireType wire_type_of(FieldType type) {
  switch (type) {
    case FieldType::String:
    case FieldType::Bytes:
    case FieldType::Message:
      return kLengthDelimited;
    default:
      return kVarint;
  }
}

// Seven payload bits fit in a byte, rounded up: 300 has 9 bits, so (9 + 6) / 7 = 2 bytes. Zero has
// bit width 0 but still needs one byte, which the first branch provides.
constexpr size_t varint_size(uint64_t v) {
  return v < 0x80 ? 1 : (static_cast<size_t>(std::bit_width(v)) + 6) / 7;
}

// Widening before the shift keeps the top bits of large field numbers. Field 1 as length-delimited
// gives 8 | 2 = 10.
constexpr uint64_t tag_of(uint32_t number, uint32_t wire) {
  return (static_cast<uint64_t>(number) << 3) | wire;
}

// The varint of an int32: negative values are sign-extended to 64 bits.
uint64_t int32_varint(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

bool is_default(FieldType type, const void* v) {
  switch (type) {
    case FieldType::String:
      return static_cast<const std::string*>(v)->empty();
    case FieldType::Bytes:
      return static_cast<const Bytes*>(v)->empty();
    case FieldType::Int32:
      return *static_cast<const int32_t*>(v) == 0;
    case FieldType::UInt32:
      return *static_cast<const uint32_t*>(v) == 0;
    case FieldType::Int64:
      return *static_cast<const int64_t*>(v) == 0;
    case FieldType::Bool:
      return !*static_cast<const bool*>(v);
    // A message is not skipped for being empty, since its presence alone carries meaning.
    case FieldType::Message:
      return false;
  }
  return false;
}

// Declared early because value_size and this function call each other for nested messages.
uint64_t size_of_message(const MessageDesc& desc, const void* msg);

// Counts the value and its length prefix but not the tag. Each case must match put_value byte for
// byte, or the buffer sized from it will not fit the output.
uint64_t value_size(const FieldDesc& f, const void* v) {
  switch (f.type) {
    case FieldType::String: {
      size_t n = static_cast<const std::string*>(v)->size();
      return varint_size(n) + n;
    }
    case FieldType::Bytes: {
      size_t n = static_cast<const Bytes*>(v)->size();
      return varint_size(n) + n;
    }
    case FieldType::Int32:
      // A negative value takes ten bytes, since sign extension sets the 64th bit.
      return varint_size(int32_varint(*static_cast<const int32_t*>(v)));
    case FieldType::UInt32:
      return varint_size(*static_cast<const uint32_t*>(v));
    case FieldType::Int64:
      return varint_size(static_cast<uint64_t>(*static_cast<const int64_t*>(v)));
    case FieldType::Bool:
      return 1;
    case FieldType::Message: {
      // This also caches the nested size, which put_value reads later as the length prefix.
      uint64_t n = size_of_message(*f.nested, v);
      return varint_size(n) + n;
    }
  }
  return 0;
}

// Must count exactly what the loop over unknown fields in write_message puts out.
uint64_t size_of_unknown(const UnknownFields& unknown) {
  uint64_t total = 0;
  for (const auto& [number, values] : unknown.fields()) {
    total += values.fixed32.size() * (varint_size(tag_of(number, kFixed32)) + 4);
    total += values.fixed64.size() * (varint_size(tag_of(number, kFixed64)) + 8);
    for (uint64_t v : values.varint) total += varint_size(tag_of(number, kVarint)) + varint_size(v);
    for (const Bytes& b : values.length_delimited) {
      total += varint_size(tag_of(number, kLengthDelimited)) + varint_size(b.size()) + b.size();
    }
  }
  return total;
}

// Calls `visit(field, value)` for every value the encoding holds, in write
// order: set plain fields, repeated elements, then the member set in each
// oneof (whatever its value).
template <typename Visit>
inline void for_each_value(const MessageDesc& desc, const void* msg, Visit&& visit) {
  for (size_t i = 0; i < desc.plain_count; ++i) {
    const FieldDesc& f = desc.fields[i];
    switch (f.cardinality) {
      case Cardinality::Singular: {
        const void* v = f.get(msg, 0);
        // Plain singular fields have no presence of their own, so a default value is left out.
        if (!is_default(f.type, v)) visit(f, v);
        break;
      }
      case Cardinality::Optional:
        // A null pointer means unset. A field set to zero is still visited and written.
        if (const void* v = f.get(msg, 0)) visit(f, v);
        break;
      case Cardinality::Repeated: {
        size_t n = f.count(msg);
        // Every element is visited separately and gets its own tag, defaults included, so repeated
        // numbers are written unpacked.
        for (size_t k = 0; k < n; ++k) visit(f, f.get(msg, k));
        break;
      }
    }
  }
  for (size_t g = 0; g < desc.oneof_count; ++g) {
    const OneofGroup& group = desc.oneofs[g];
    // Zero means no member is set, otherwise the result counts from 1. With first = 3, alternative
    // 2 selects fields[4].
    size_t alternative = group.active(msg);
    if (alternative == 0) continue;
    const FieldDesc& f = desc.fields[group.first + alternative - 1];
    visit(f, f.get(msg, 0));
  }
}

// The schemas nest a few levels at most, so this recursion is bounded by
// the tables, not by any input.
uint64_t size_of_message(const MessageDesc& desc, const void* msg) {
  uint64_t total = 0;
  for_each_value(desc, msg, [&](const FieldDesc& f, const void* v) {
    // A string "abc" in field 2 adds one tag byte, one length byte and three characters, 5 in
    // total.
    total += varint_size(tag_of(f.number, wire_type_of(f.type))) + value_size(f, v);
  });
  total += size_of_unknown(*desc.unknown(const_cast<void*>(msg)));
  // Saturates: a message this large fails as a whole, so its nested
  // lengths are never written.
  desc.cached_size(msg)->value = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  return total;
}

uint8_t* put_varint(uint8_t* p, uint64_t v) {
  // Low groups of seven bits go first, with the high bit marking that more follow. For 300 this
  // writes AC, then 02.
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

// Shifting writes the lowest byte first whatever the byte order of the host.
uint8_t* put_fixed(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
  return p;
}

uint8_t* put_raw(uint8_t* p, const void* data, size_t n) {
  // Skips the copy when empty, as the data pointer may then be null.
  if (n > 0) std::memcpy(p, data, n);
  return p + n;
}

uint8_t* put_value(const FieldDesc& f, const void* v, uint8_t* p) {
  switch (f.type) {
    case FieldType::String: {
      const auto& s = *static_cast<const std::string*>(v);
      return put_raw(put_varint(p, s.size()), s.data(), s.size());
    }
    case FieldType::Bytes: {
      const auto& b = *static_cast<const Bytes*>(v);
      return put_raw(put_varint(p, b.size()), b.data(), b.size());
    }
    case FieldType::Int32:
      return put_varint(p, int32_varint(*static_cast<const int32_t*>(v)));
    case FieldType::UInt32:
      return put_varint(p, *static_cast<const uint32_t*>(v));
    case FieldType::Int64:
      return put_varint(p, static_cast<uint64_t>(*static_cast<const int64_t*>(v)));
    case FieldType::Bool:
      *p = *static_cast<const bool*>(v) ? 1 : 0;
      return p + 1;
    case FieldType::Message: {
      // Relies on compute_size having run since the last change to the message. A stale size would
      // give a prefix that disagrees with the bytes after it.
      p = put_varint(p, f.nested->cached_size(v)->value);
      return write_message(*f.nested, v, p);
    }
  }
  return p;
}

// ---- reading ----

enum class VarintStatus { Ok, Truncated, Malformed };

// Advances p as it reads, even when it fails, while out is set only on Ok. Longer forms than
// needed are accepted, so 80 00 reads as 0.
inline VarintStatus get_varint(const uint8_t*& p, const uint8_t* end, uint64_t& out) {
  // Shortcut for single-byte varints, which cover values below 128 and tags of fields 1 to 15.
  if (p < end && *p < 0x80) {
    out = *p++;
    return VarintStatus::Ok;
  }
  uint64_t result = 0;
  for (int i = 0; i < 10; ++i) {
    if (p == end) return VarintStatus::Truncated;
    uint8_t b = *p++;
    // The tenth byte may only carry the 64th bit.
    if (i == 9 && b > 1) return VarintStatus::Malformed;
    result |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) {
      out = result;
      return VarintStatus::Ok;
    }
  }
  return VarintStatus::Malformed;
}

zyk::Error decode_error(std::string_view what) {
  return make_error(ErrorKind::InvalidData, "failed to decode protocol message: " + std::string(what));
}

zyk::Error varint_error(VarintStatus status) {
  return decode_error(status == VarintStatus::Truncated ? "truncated message" : "malformed varint");
}

struct Reader {
  // When set, byte fields become slices that share this block and keep it alive. When null, they
  // are copied.
  const Bytes* owner;
  int max_depth;

  Bytes take_bytes(const uint8_t* p, size_t n) const {
    if (owner != nullptr) {
      // Works only if the input lies inside the owner, since the slice position is the distance
      // from its start.
      size_t at = static_cast<size_t>(p - owner->data());
      return owner->slice(at, at + n);
    }
    return Bytes::copy_from(std::span(p, n));
  }

  Result<void> read(const MessageDesc& desc, void* msg, const uint8_t* p, const uint8_t* end,
                    int depth) const;
  Result<void> skip_group(uint32_t number, const uint8_t*& p, const uint8_t* end, int depth) const;
};

// Skips the rest of a group whose start tag (field `number`) was just read,
// up to its matching end tag. Nested groups count toward the depth limit.
Result<void> Reader::skip_group(uint32_t number, const uint8_t*& p, const uint8_t* end, int depth) const {
  // Holds the numbers of the groups still open, innermost last. The depth checks run before each
  // further push, and max_depth is capped at kMaxNestingDepth, so the array cannot overflow.
  std::array<uint32_t, kMaxNestingDepth + 1> open;
  size_t top = 0;
  open[top++] = number;
  if (depth + 1 > max_depth) return decode_error("nesting too deep");
  while (top > 0) {
    uint64_t tag = 0;
    if (auto s = get_varint(p, end, tag); s != VarintStatus::Ok) return varint_error(s);
    uint32_t wire = static_cast<uint32_t>(tag & 7);
    uint64_t field = tag >> 3;
    // Field numbers have at most 29 bits, and zero is not a valid number.
    if (field == 0 || field > UINT32_MAX >> 3) return decode_error("invalid tag");
    uint64_t v = 0;
    switch (wire) {
      case kVarint:
        if (auto s = get_varint(p, end, v); s != VarintStatus::Ok) return varint_error(s);
        break;
      case kFixed64:
      case kFixed32: {
        size_t n = wire == kFixed64 ? 8 : 4;
        // Compares with the bytes left rather than forming p + n, which could point past the end
        // of the input.
        if (static_cast<size_t>(end - p) < n) return decode_error("truncated message");
        p += n;
        break;
      }
      case kLengthDelimited:
        if (auto s = get_varint(p, end, v); s != VarintStatus::Ok) return varint_error(s);
        if (v > static_cast<uint64_t>(end - p)) return decode_error("truncated message");
        p += v;
        break;
      case kStartGroup:
        // Open groups add to the depth of the enclosing message: at depth 2 with one group open,
        // another would be level 4.
        if (depth + static_cast<int>(top) + 1 > max_depth) return decode_error("nesting too deep");
        open[top++] = static_cast<uint32_t>(field);
        break;
      case kEndGroup:
        // An end tag must close the innermost open group, so interleaved groups are rejected.
        if (open[top - 1] != field) return decode_error("mismatched end-group tag");
        --top;
        break;
      default:
        return decode_error("invalid wire type");
    }
  }
  return {};
}

// Fields are stored as they are read, so after an error the message may be partly filled and
// should not be used.
Result<void> Reader::read(const MessageDesc& desc, void* msg, const uint8_t* p, const uint8_t* end,
                          int depth) const {
  while (p < end) {
    uint64_t tag = 0;
    if (auto s = get_varint(p, end, tag); s != VarintStatus::Ok) return varint_error(s);
    uint32_t wire = static_cast<uint32_t>(tag & 7);
    uint64_t number64 = tag >> 3;
    if (number64 == 0 || number64 > UINT32_MAX >> 3) return decode_error("invalid tag");
    uint32_t number = static_cast<uint32_t>(number64);
    // A valid end tag is consumed inside skip_group, so one seen here has no matching start.
    if (wire == kEndGroup) return decode_error("unexpected end-group tag");
    if (wire > kFixed32) return decode_error("invalid wire type");

    const FieldDesc* f = nullptr;
    // The index maps a field number to its position in fields, with negative entries for numbers
    // not in use.
    if (number < desc.index.size() && desc.index[number] >= 0) {
      const FieldDesc& candidate = desc.fields[static_cast<size_t>(desc.index[number])];
      // A wire type mismatch is not an error. A packed list sent for a repeated integer field, for
      // example, ends up among the unknown fields.
      if (wire_type_of(candidate.type) == wire) f = &candidate;
    }

    if (f == nullptr) {
      // Unknown, or a known number with another wire type.
      uint64_t v = 0;
      switch (wire) {
        case kVarint:
          if (auto s = get_varint(p, end, v); s != VarintStatus::Ok) return varint_error(s);
          desc.unknown(msg)->values(number).varint.push_back(v);
          break;
        case kFixed64:
          if (end - p < 8) return decode_error("truncated message");
          std::memcpy(&v, p, 8);
          // The wire is little-endian, so big-endian hosts swap the bytes after the copy. The
          // memcpy also avoids an unaligned load.
          v = std::endian::native == std::endian::little ? v : __builtin_bswap64(v);
          p += 8;
          desc.unknown(msg)->values(number).fixed64.push_back(v);
          break;
        case kFixed32: {
          if (end - p < 4) return decode_error("truncated message");
          uint32_t w = 0;
          std::memcpy(&w, p, 4);
          w = std::endian::native == std::endian::little ? w : __builtin_bswap32(w);
          p += 4;
          desc.unknown(msg)->values(number).fixed32.push_back(w);
          break;
        }
        case kLengthDelimited:
          if (auto s = get_varint(p, end, v); s != VarintStatus::Ok) return varint_error(s);
          if (v > static_cast<uint64_t>(end - p)) return decode_error("truncated message");
          desc.unknown(msg)->values(number).length_delimited.push_back(take_bytes(p, v));
          p += v;
          break;
        case kStartGroup:
          // The group is checked for well-formedness and then discarded, so it does not reappear
          // when the message is written.
          if (auto r = skip_group(number, p, end, depth); !r) return r;
          break;
      }
      continue;
    }

    uint64_t v = 0;
    if (wire == kVarint) {
      if (auto s = get_varint(p, end, v); s != VarintStatus::Ok) return varint_error(s);
      switch (f->type) {
        case FieldType::Int32: {
          auto sv = static_cast<int64_t>(v);
          // A negative value must arrive sign-extended to 64 bits. -1 as ten bytes passes, whereas
          // 4294967295 in five bytes is out of range and fails.
          if (sv < INT32_MIN || sv > INT32_MAX) return decode_error("int32 value out of range");
          *static_cast<int32_t*>(f->mutate(msg)) = static_cast<int32_t>(sv);
          break;
        }
        case FieldType::UInt32:
          if (v > UINT32_MAX) return decode_error("uint32 value out of range");
          *static_cast<uint32_t*>(f->mutate(msg)) = static_cast<uint32_t>(v);
          break;
        case FieldType::Int64:
          *static_cast<int64_t*>(f->mutate(msg)) = static_cast<int64_t>(v);
          break;
        // Any nonzero varint counts as true, not just 1.
        case FieldType::Bool:
          *static_cast<bool*>(f->mutate(msg)) = v != 0;
          break;
        default:
          break;
      }
      continue;
    }

    // Length-delimited: the length is checked against what is left before
    // anything is allocated.
    if (auto s = get_varint(p, end, v); s != VarintStatus::Ok) return varint_error(s);
    if (v > static_cast<uint64_t>(end - p)) {
      return decode_error(f->type == FieldType::Message
                              ? "nested length past the end of its enclosing message"
                              : "truncated message");
    }
    size_t n = static_cast<size_t>(v);
    switch (f->type) {
      case FieldType::String: {
        std::string_view text(reinterpret_cast<const char*>(p), n);
        // Validated before mutate is called, so bad text leaves the field as it was.
        if (!zyk_common::is_valid_utf8(text)) return decode_error("string field is not valid UTF-8");
        static_cast<std::string*>(f->mutate(msg))->assign(text);
        break;
      }
      case FieldType::Bytes:
        *static_cast<Bytes*>(f->mutate(msg)) = take_bytes(p, n);
        break;
      case FieldType::Message: {
        if (depth + 1 > max_depth) return decode_error("nesting too deep");
        // The nested read ends at p + n and cannot consume bytes of the enclosing message. It
        // works on its own copy of p, so the step below still has to skip the payload.
        if (auto r = read(*f->nested, f->mutate(msg), p, p + n, depth + 1); !r) return r;
        break;
      }
      default:
        break;
    }
    p += n;
  }
  return {};
}

}  // namespace

// Must run before write_message, both to size the buffer and to fill the cached nested sizes. The
// sum is kept in 64 bits, so the limit check sees the real total.
Result<size_t> compute_size(const MessageDesc& desc, const void* msg) {
  uint64_t size = size_of_message(desc, msg);
  if (size > kMaxMessageSize) return make_error(ErrorKind::InvalidInput, "message too large");
  return static_cast<size_t>(size);
}

// Does no bounds checking: p must have room for the size that compute_size returned for this
// unchanged message. Returns the position just past the last byte written.
uint8_t* write_message(const MessageDesc& desc, const void* msg, uint8_t* p) {
  for_each_value(desc, msg, [&](const FieldDesc& f, const void* v) {
    p = put_value(f, v, put_varint(p, tag_of(f.number, wire_type_of(f.type))));
  });
  // Values are grouped by field number and then by wire type, so the order in which different wire
  // types arrived is not kept.
  for (const auto& [number, values] : desc.unknown(const_cast<void*>(msg))->fields()) {
    for (uint32_t v : values.fixed32) p = put_fixed(put_varint(p, tag_of(number, kFixed32)), v, 4);
    for (uint64_t v : values.fixed64) p = put_fixed(put_varint(p, tag_of(number, kFixed64)), v, 8);
    for (uint64_t v : values.varint) p = put_varint(put_varint(p, tag_of(number, kVarint)), v);
    for (const Bytes& b : values.length_delimited) {
      p = put_raw(put_varint(put_varint(p, tag_of(number, kLengthDelimited)), b.size()), b.data(), b.size());
    }
  }
  return p;
}

Result<void> read_message(const MessageDesc& desc, void* msg, std::span<const uint8_t> input,
                          const Bytes* owner, int max_depth) {
  // Capping the caller's limit also bounds the fixed array in skip_group. The outermost message
  // counts as depth 0.
  Reader reader{owner, std::min(max_depth, kMaxNestingDepth)};
  return reader.read(desc, msg, input.data(), input.data() + input.size(), 0);
}

}  // namespace zyk_common::protobuf
