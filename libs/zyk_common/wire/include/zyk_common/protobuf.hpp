#pragma once

// A small table-driven codec for the Protocol Buffers wire format (proto3).
//
// Every message type is a plain struct described by one schema table
// (`MessageDesc`): per field its number, value type, cardinality, nested
// type and accessors. One generic size pass, one generic writer and one
// generic reader work from these tables.
//
// Rules that differ from common runtimes, on purpose:
// - a message field, or a member of a oneof, read twice is replaced, never
//   merged; a repeated field appends;
// - members of a oneof are written after every plain field;
// - int32 values outside the signed 32-bit range and uint32 values above 32
//   bits fail the decode instead of being truncated;
// - unknown fields of wire types 0, 1, 2 and 5 are kept per field number and
//   written back per number as fixed32, fixed64, varint, then
//   length-delimited values, each kind in the order read; groups are
//   skipped (iteratively) and not kept; a lone end-group tag fails.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <result/result.hpp>

#include "zyk_common/bytes.hpp"
#include "zyk_common/member_pointer.hpp"

namespace zyk_common::protobuf {

// Nested messages deeper than this fail the decode.
inline constexpr int kMaxNestingDepth = 100;

enum class FieldType : uint8_t { String, Bytes, Int32, UInt32, Int64, Bool, Message };

// Unrecognised fields of one message, by field number.
class UnknownFields {
 public:
  struct Values {
    std::vector<uint32_t> fixed32;
    std::vector<uint64_t> fixed64;
    std::vector<uint64_t> varint;
    std::vector<Bytes> length_delimited;
    friend bool operator==(const Values&, const Values&) = default;
  };

  bool empty() const { return fields_.empty(); }
  const std::map<uint32_t, Values>& fields() const { return fields_; }
  Values& values(uint32_t number) { return fields_[number]; }
  void clear() { fields_.clear(); }

  friend bool operator==(const UnknownFields&, const UnknownFields&) = default;

 private:
  std::map<uint32_t, Values> fields_;
};

// The encoded length of a message, remembered by the size pass for the
// write pass. Ignored by comparisons.
struct CachedSize {
  mutable uint32_t value = 0;
  friend bool operator==(const CachedSize&, const CachedSize&) { return true; }
};

enum class Cardinality : uint8_t {
  Singular,  // written unless it holds its default
  Optional,  // a message field or a oneof member: written whenever present
  Repeated,
};

struct MessageDesc;

// One field of a schema table. The accessors see the message as `void*`
// and the field as its storage type: std::string, Bytes, int32_t, uint32_t,
// int64_t, bool, or the nested message struct.
struct FieldDesc {
  uint32_t number;
  FieldType type;
  Cardinality cardinality;
  int8_t oneof;               // oneof group within the message, or -1
  uint8_t alternative;        // a oneof member's alternative in its variant
  const MessageDesc* nested;  // FieldType::Message only
  // Element `index` (always 0 unless repeated), or nullptr when absent.
  const void* (*get)(const void* msg, size_t index);
  // Number of elements of a repeated field.
  size_t (*count)(const void* msg);
  // Storage to write a newly read value into: the field itself; a fresh
  // nested message or oneof member replacing any earlier one; or a new
  // element at the end of a repeated field.
  void* (*mutate)(void* msg);
  // A oneof member's group: the alternative that is set (0 for none).
  size_t (*active)(const void* msg);
};

// A oneof group: its members lie at fields[first + alternative - 1].
struct OneofGroup {
  size_t (*active)(const void* msg);
  uint8_t first;
  uint8_t count;
};

struct MessageDesc {
  std::string_view name;
  // In write order: plain fields by ascending number, then the members of
  // each oneof in the order of their alternatives.
  std::span<const FieldDesc> fields;
  uint8_t plain_count;
  std::array<OneofGroup, 2> oneofs;
  uint8_t oneof_count;
  // Field number (below 32) to position in `fields`, -1 for none.
  std::array<int8_t, 32> index;
  UnknownFields* (*unknown)(void* msg);
  const CachedSize* (*cached_size)(const void* msg);
  const void* type_tag;
};

// ---- generic operations ----

// Computes the encoded size, remembering nested sizes for `write_message`.
// Fails with "message too large" above 2 GiB - 1.
zyk::Result<size_t> compute_size(const MessageDesc& desc, const void* msg);
// Writes the encoding whose size `compute_size` just computed; returns the
// end of what was written.
uint8_t* write_message(const MessageDesc& desc, const void* msg, uint8_t* out);
// Decodes `input` (one whole message) into a default-constructed `msg`.
// When `owner` is given, `input` lies inside it and bytes values share it
// instead of being copied.
zyk::Result<void> read_message(const MessageDesc& desc, void* msg, std::span<const uint8_t> input,
                               const Bytes* owner, int max_depth = kMaxNestingDepth);

// ---- building schema tables ----

template <typename T>
inline constexpr char kTypeTag = 0;

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <FieldType Type, typename S>
constexpr bool storage_matches() {
  if constexpr (Type == FieldType::String) return std::is_same_v<S, std::string>;
  if constexpr (Type == FieldType::Bytes) return std::is_same_v<S, Bytes>;
  if constexpr (Type == FieldType::Int32) return std::is_same_v<S, int32_t>;
  if constexpr (Type == FieldType::UInt32) return std::is_same_v<S, uint32_t>;
  if constexpr (Type == FieldType::Int64) return std::is_same_v<S, int64_t>;
  if constexpr (Type == FieldType::Bool) return std::is_same_v<S, bool>;
  if constexpr (Type == FieldType::Message) return std::is_class_v<S>;
  return false;
}

template <auto Member>
struct PlainOps {
  using C = member_record_t<Member>;
  static const void* get(const void* m, size_t) { return &(static_cast<const C*>(m)->*Member); }
  static void* mutate(void* m) { return &(static_cast<C*>(m)->*Member); }
};

template <auto Member>
struct OptionalOps {
  using C = member_record_t<Member>;
  static const void* get(const void* m, size_t) {
    const auto& o = static_cast<const C*>(m)->*Member;
    return o ? &*o : nullptr;
  }
  static void* mutate(void* m) { return &(static_cast<C*>(m)->*Member).emplace(); }
};

template <auto Member>
struct RepeatedOps {
  using C = member_record_t<Member>;
  static const void* get(const void* m, size_t i) { return &(static_cast<const C*>(m)->*Member)[i]; }
  static size_t count(const void* m) { return (static_cast<const C*>(m)->*Member).size(); }
  static void* mutate(void* m) { return &(static_cast<C*>(m)->*Member).emplace_back(); }
};

template <auto Member, size_t Index>
struct OneofOps {
  using C = member_record_t<Member>;
  static const void* get(const void* m, size_t) {
    return std::get_if<Index>(&(static_cast<const C*>(m)->*Member));
  }
  static void* mutate(void* m) { return &(static_cast<C*>(m)->*Member).template emplace<Index>(); }
  static size_t active(const void* m) { return (static_cast<const C*>(m)->*Member).index(); }
};

template <typename T>
constexpr const void* nested_tag() {
  return &kTypeTag<T>;
}

}  // namespace detail

// A plain field: scalar, string or bytes; a message field held as
// std::optional<Nested>; or a repeated field held as std::vector.
template <uint32_t Number, FieldType Type, auto Member>
consteval FieldDesc field(const MessageDesc* nested = nullptr) {
  using S = member_type_t<Member>;
  static_assert(Number > 0 && Number < 32, "field numbers of these schemas stay below 32");
  if constexpr (detail::IsVector<S>::value) {
    using E = typename S::value_type;
    static_assert(detail::storage_matches<Type, E>(), "storage type does not match the field type");
    static_assert(Type == FieldType::String || Type == FieldType::Bytes || Type == FieldType::Message,
                  "only strings, bytes and messages repeat here (nothing is packed)");
    if (Type == FieldType::Message && (nested == nullptr || nested->type_tag != detail::nested_tag<E>())) {
      throw "nested schema does not match the element type";
    }
    return {Number,
            Type,
            Cardinality::Repeated,
            -1,
            0,
            nested,
            &detail::RepeatedOps<Member>::get,
            &detail::RepeatedOps<Member>::count,
            &detail::RepeatedOps<Member>::mutate,
            nullptr};
  } else if constexpr (detail::IsOptional<S>::value) {
    using E = typename S::value_type;
    static_assert(Type == FieldType::Message, "only message fields are held as optional");
    if (nested == nullptr || nested->type_tag != detail::nested_tag<E>()) {
      throw "nested schema does not match the field type";
    }
    return {Number,
            Type,
            Cardinality::Optional,
            -1,
            0,
            nested,
            &detail::OptionalOps<Member>::get,
            nullptr,
            &detail::OptionalOps<Member>::mutate,
            nullptr};
  } else {
    static_assert(Type != FieldType::Message, "a message field is held as std::optional");
    static_assert(detail::storage_matches<Type, S>(), "storage type does not match the field type");
    return {Number,
            Type,
            Cardinality::Singular,
            -1,
            0,
            nullptr,
            &detail::PlainOps<Member>::get,
            nullptr,
            &detail::PlainOps<Member>::mutate,
            nullptr};
  }
}

// A member of a oneof held as std::variant<std::monostate, ...>; `Index`
// is the member's alternative in the variant.
template <uint32_t Number, FieldType Type, auto Member, size_t Index>
consteval FieldDesc oneof_field(int8_t group, const MessageDesc* nested = nullptr) {
  using V = member_type_t<Member>;
  using E = std::variant_alternative_t<Index, V>;
  static_assert(Number > 0 && Number < 32, "field numbers of these schemas stay below 32");
  static_assert(Index > 0, "alternative 0 means no member");
  static_assert(detail::storage_matches<Type, E>(), "storage type does not match the field type");
  if (Type == FieldType::Message && (nested == nullptr || nested->type_tag != detail::nested_tag<E>())) {
    throw "nested schema does not match the member type";
  }
  return {Number,
          Type,
          Cardinality::Optional,
          group,
          static_cast<uint8_t>(Index),
          nested,
          &detail::OneofOps<Member, Index>::get,
          nullptr,
          &detail::OneofOps<Member, Index>::mutate,
          &detail::OneofOps<Member, Index>::active};
}

// The schema of message struct T (which has `unknown_fields` and
// `cached_size` members). Checks that fields come in write order: plain
// fields ascending, then each oneof's members by alternative.
template <typename T>
consteval MessageDesc message(std::string_view name, std::span<const FieldDesc> fields) {
  MessageDesc desc{name, fields, 0, {}, 0, {}, nullptr, nullptr, &kTypeTag<T>};
  desc.index.fill(-1);
  uint32_t last = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDesc& f = fields[i];
    if (desc.index[f.number] != -1) throw "field number listed twice";
    desc.index[f.number] = static_cast<int8_t>(i);
    if (f.oneof < 0) {
      if (desc.oneof_count > 0) throw "plain fields come before oneof members";
      if (f.number <= last) throw "plain fields come in ascending order";
      last = f.number;
      desc.plain_count = static_cast<uint8_t>(i + 1);
      continue;
    }
    if (f.oneof == desc.oneof_count) {  // the first member of the next group
      if (desc.oneof_count == desc.oneofs.size()) throw "too many oneof groups";
      desc.oneofs[desc.oneof_count++] = {f.active, static_cast<uint8_t>(i), 0};
    }
    OneofGroup& group = desc.oneofs[desc.oneof_count - 1];
    if (f.oneof != desc.oneof_count - 1 || f.alternative != group.count + 1) {
      throw "oneof members come by group and alternative";
    }
    ++group.count;
  }
  desc.unknown = [](void* m) { return &static_cast<T*>(m)->unknown_fields; };
  desc.cached_size = [](const void* m) { return &static_cast<const T*>(m)->cached_size; };
  return desc;
}

}  // namespace zyk_common::protobuf
