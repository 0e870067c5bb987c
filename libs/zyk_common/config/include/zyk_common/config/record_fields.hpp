#pragma once

// One field table per configuration record: per field its name, member,
// kind, secret flag, reading rule and writing rule. The tables drive every
// form of the records: the TOML reader and writer of the files, the JSON
// forms of the IPC messages and of the trusted-device list, and the masked
// debug text. Only those codecs' translation units include this header.
//
// A table lists the fields in declaration order, which is the order of every
// written form. Fields whose TOML form is a table of its own (maps and
// nested records) come after all others, so that the TOML writer follows the
// table's order. The builders check at compile time that each member's type
// is the storage of its kind and that the table keeps these rules.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <zyk_common/config/local_config.hpp>
#include <zyk_common/config/option_map.hpp>
#include <zyk_common/config/records.hpp>
#include <zyk_common/config/trusted_devices.hpp>
#include <zyk_common/member_pointer.hpp>

namespace zyk_common::config::fields {

// The value form of a field; each kind has one storage type.
enum class Kind : uint8_t {
  Text,       // std::string
  Int32,      // int32_t
  Int64,      // int64_t
  Bool,       // bool
  Bytes,      // std::vector<uint8_t>
  Int32Quad,  // std::array<int32_t, 4>
  TextList,   // std::vector<std::string>
  KeyPair,    // KeyPair, as its two byte sequences, secret key first
  BoolMap,    // std::map<std::string, bool>
  OptionMap,  // OptionMap; debug text shows its values through redact_option_value
  Record,     // std::optional<R> of a record with a table of its own
};

// Kinds written to TOML as a table of their own ("[name]" and its lines).
constexpr bool is_table_kind(Kind kind) {
  return kind == Kind::BoolMap || kind == Kind::OptionMap || kind == Kind::Record;
}

// How a field shows in debug text.
enum class Secret : uint8_t {
  No,      // as it is
  Masked,  // "***" ("" when empty)
  Length,  // only its size: "<n bytes>" (a key pair: the size of each key)
};

// What a reader does with a value of another form.
enum class Reading : uint8_t {
  Lenient,  // the field keeps its default
  Strict,   // the record does not fit
};

// Which writers leave the field out.
enum class Written : uint8_t {
  Always,
  // Left out when empty; the file form leaves it out altogether unless its
  // caller keeps it (Config's clear `id`, which only older files hold).
  Transient,
};

struct RecordDesc;

struct FieldDesc {
  std::string_view name;
  Kind kind;
  Secret secret;
  Reading reading;
  Written written;
  const RecordDesc* nested;  // Kind::Record only
  // The field's storage; for Kind::Record the nested record, nullptr when
  // there is none.
  const void* (*get)(const void* record);
  // The storage a reader fills; for Kind::Record a fresh nested record that
  // replaces any earlier one.
  void* (*mutate)(void* record);
};

struct RecordDesc {
  std::string_view name;  // the record type's name, for debug and error texts
  std::span<const FieldDesc> fields;
  const void* type_tag;

  // The position of the field called `field_name`, or -1. Names compare
  // byte for byte.
  constexpr int find(std::string_view field_name) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == field_name) return static_cast<int>(i);
    }
    return -1;
  }
};

// ---- typed access -----------------------------------------------------------

template <Kind K>
struct Storage;
template <>
struct Storage<Kind::Text> {
  using type = std::string;
};
template <>
struct Storage<Kind::Int32> {
  using type = int32_t;
};
template <>
struct Storage<Kind::Int64> {
  using type = int64_t;
};
template <>
struct Storage<Kind::Bool> {
  using type = bool;
};
template <>
struct Storage<Kind::Bytes> {
  using type = std::vector<uint8_t>;
};
template <>
struct Storage<Kind::Int32Quad> {
  using type = std::array<int32_t, 4>;
};
template <>
struct Storage<Kind::TextList> {
  using type = std::vector<std::string>;
};
template <>
struct Storage<Kind::KeyPair> {
  using type = KeyPair;
};
template <>
struct Storage<Kind::BoolMap> {
  using type = std::map<std::string, bool>;
};
template <>
struct Storage<Kind::OptionMap> {
  using type = OptionMap;
};

template <Kind K>
using storage_t = typename Storage<K>::type;

// The value of field `f` (of kind K, which the caller has checked).
template <Kind K>
const storage_t<K>& value(const FieldDesc& f, const void* record) {
  return *static_cast<const storage_t<K>*>(f.get(record));
}
template <Kind K>
storage_t<K>& target(const FieldDesc& f, void* record) {
  return *static_cast<storage_t<K>*>(f.mutate(record));
}

// The place of a nested record field (Kind::Record), which visitors get in
// place of a storage: `Record` is void, or const void for reading.
template <typename Record>
struct Nested {
  const FieldDesc& field;
  Record* record;
};

namespace detail {
template <Kind K, typename Record>
auto& storage(const FieldDesc& f, Record* record) {
  if constexpr (std::is_const_v<Record>) {
    return value<K>(f, record);
  } else {
    return target<K>(f, record);
  }
}
}  // namespace detail

// Calls `visit` with the typed storage of field `f` of `record` (a Nested
// for a nested record; const when `record` is) and returns what it returns.
// The one place where a field's kind picks its type: codecs supply one
// overload per storage type.
template <typename Record, typename Visit>
decltype(auto) visit_field(const FieldDesc& f, Record* record, Visit&& visit) {
  switch (f.kind) {
    case Kind::Text:
      return visit(detail::storage<Kind::Text>(f, record));
    case Kind::Int32:
      return visit(detail::storage<Kind::Int32>(f, record));
    case Kind::Int64:
      return visit(detail::storage<Kind::Int64>(f, record));
    case Kind::Bool:
      return visit(detail::storage<Kind::Bool>(f, record));
    case Kind::Bytes:
      return visit(detail::storage<Kind::Bytes>(f, record));
    case Kind::Int32Quad:
      return visit(detail::storage<Kind::Int32Quad>(f, record));
    case Kind::TextList:
      return visit(detail::storage<Kind::TextList>(f, record));
    case Kind::KeyPair:
      return visit(detail::storage<Kind::KeyPair>(f, record));
    case Kind::BoolMap:
      return visit(detail::storage<Kind::BoolMap>(f, record));
    case Kind::OptionMap:
      return visit(detail::storage<Kind::OptionMap>(f, record));
    case Kind::Record:
      return visit(Nested<Record>{f, record});
  }
  __builtin_unreachable();  // the builders make no other kind
}

// ---- building tables ----------------------------------------------------------

struct Flags {
  Secret secret = Secret::No;
  Reading reading = Reading::Lenient;
  Written written = Written::Always;
};

namespace detail {

template <typename T>
inline constexpr char kTypeTag = 0;

template <auto Member>
struct PlainOps {
  using R = member_record_t<Member>;
  static const void* get(const void* r) { return &(static_cast<const R*>(r)->*Member); }
  static void* mutate(void* r) { return &(static_cast<R*>(r)->*Member); }
};

template <auto Member>
struct OptionalOps {
  using R = member_record_t<Member>;
  static const void* get(const void* r) {
    const auto& o = static_cast<const R*>(r)->*Member;
    return o ? &*o : nullptr;
  }
  static void* mutate(void* r) { return &(static_cast<R*>(r)->*Member).emplace(); }
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Field names are written as bare TOML keys.
consteval bool is_bare_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool bare =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!bare) return false;
  }
  return true;
}

consteval void check_flags(Kind kind, Flags flags) {
  if (flags.secret == Secret::Masked && kind != Kind::Text) throw "only texts are masked";
  if (flags.secret == Secret::Length && kind != Kind::Text && kind != Kind::Bytes && kind != Kind::KeyPair) {
    throw "only texts, bytes and key pairs are shown by their size";
  }
  if (kind == Kind::KeyPair && flags.secret != Secret::Length)
    throw "key bytes are only ever shown by their size";
  if (flags.written == Written::Transient && kind != Kind::Text) throw "only a text can be transient";
}

}  // namespace detail

// A field held as the storage of `K`.
template <Kind K, auto Member>
consteval FieldDesc field(std::string_view name, Flags flags = {}) {
  static_assert(K != Kind::Record, "a nested record is built by record_field");
  static_assert(std::is_same_v<member_type_t<Member>, storage_t<K>>,
                "the member's type is not the kind's storage");
  if (!detail::is_bare_name(name)) throw "a field name is a bare TOML key";
  detail::check_flags(K, flags);
  return {name,
          K,
          flags.secret,
          flags.reading,
          flags.written,
          nullptr,
          &detail::PlainOps<Member>::get,
          &detail::PlainOps<Member>::mutate};
}

// A nested record held as std::optional of a record whose table is `nested`.
template <auto Member>
consteval FieldDesc record_field(std::string_view name, const RecordDesc& nested, Flags flags = {}) {
  using S = member_type_t<Member>;
  static_assert(detail::IsOptional<S>::value, "a nested record is held as std::optional");
  if (nested.type_tag != &detail::kTypeTag<typename S::value_type>)
    throw "the nested table is not the member's";
  if (!detail::is_bare_name(name)) throw "a field name is a bare TOML key";
  for (const FieldDesc& f : nested.fields) {
    if (is_table_kind(f.kind)) throw "a nested record holds no tables (TOML nests one level)";
  }
  detail::check_flags(Kind::Record, flags);
  return {name,
          Kind::Record,
          flags.secret,
          flags.reading,
          flags.written,
          &nested,
          &detail::OptionalOps<Member>::get,
          &detail::OptionalOps<Member>::mutate};
}

// The table of record type R.
template <typename R>
consteval RecordDesc record(std::string_view name, std::span<const FieldDesc> fields) {
  if (fields.size() > 64) throw "readers track at most 64 fields";
  bool tables = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (fields[j].name == fields[i].name) throw "a field name is listed twice";
    }
    if (is_table_kind(fields[i].kind)) {
      tables = true;
    } else if (tables) {
      throw "fields written as TOML tables come last";
    }
  }
  return {name, fields, &detail::kTypeTag<R>};
}

// ---- the tables ---------------------------------------------------------------

inline constexpr FieldDesc kSocks5ServerFields[] = {
    field<Kind::Text, &Socks5Server::proxy>("proxy"),
    field<Kind::Text, &Socks5Server::username>("username"),
    field<Kind::Text, &Socks5Server::password>("password", {.secret = Secret::Masked}),
};
inline constexpr RecordDesc kSocks5Server = record<Socks5Server>("Socks5Server", kSocks5ServerFields);

inline constexpr FieldDesc kConfigFields[] = {
    field<Kind::Text, &Config::id>("id", {.written = Written::Transient}),
    field<Kind::Text, &Config::enc_id>("enc_id"),
    field<Kind::Text, &Config::password>("password", {.secret = Secret::Masked}),
    field<Kind::Text, &Config::salt>("salt", {.secret = Secret::Masked}),
    field<Kind::KeyPair, &Config::key_pair>("key_pair", {.secret = Secret::Length}),
    field<Kind::Bool, &Config::key_confirmed>("key_confirmed"),
    field<Kind::BoolMap, &Config::keys_confirmed>("keys_confirmed"),
};
inline constexpr RecordDesc kConfig = record<Config>("Config", kConfigFields);

inline constexpr FieldDesc kConfig2Fields[] = {
    field<Kind::Text, &Config2::rendezvous_server>("rendezvous_server"),
    field<Kind::Int32, &Config2::nat_type>("nat_type"),
    field<Kind::Int32, &Config2::serial>("serial"),
    field<Kind::Text, &Config2::unlock_pin>("unlock_pin", {.secret = Secret::Masked}),
    field<Kind::Text, &Config2::trusted_devices>("trusted_devices", {.secret = Secret::Length}),
    record_field<&Config2::socks>("socks", kSocks5Server, {.reading = Reading::Strict}),
    field<Kind::OptionMap, &Config2::options>("options"),
};
inline constexpr RecordDesc kConfig2 = record<Config2>("Config2", kConfig2Fields);

inline constexpr FieldDesc kLocalConfigFields[] = {
    field<Kind::Text, &LocalConfig::remote_id>("remote_id"),
    field<Kind::Text, &LocalConfig::kb_layout_type>("kb_layout_type"),
    field<Kind::Int32Quad, &LocalConfig::size>("size"),
    field<Kind::TextList, &LocalConfig::fav>("fav"),
    field<Kind::OptionMap, &LocalConfig::options>("options"),
    field<Kind::OptionMap, &LocalConfig::ui_options>("ui_options"),
};
inline constexpr RecordDesc kLocalConfig = record<LocalConfig>("LocalConfig", kLocalConfigFields);

// Read only as a whole: every field is required.
inline constexpr FieldDesc kTrustedDeviceFields[] = {
    field<Kind::Bytes, &TrustedDevice::hwid>("hwid", {.reading = Reading::Strict}),
    field<Kind::Int64, &TrustedDevice::time>("time", {.reading = Reading::Strict}),
    field<Kind::Text, &TrustedDevice::id>("id", {.reading = Reading::Strict}),
    field<Kind::Text, &TrustedDevice::name>("name", {.reading = Reading::Strict}),
    field<Kind::Text, &TrustedDevice::platform>("platform", {.reading = Reading::Strict}),
};
inline constexpr RecordDesc kTrustedDevice = record<TrustedDevice>("TrustedDevice", kTrustedDeviceFields);

}  // namespace zyk_common::config::fields
