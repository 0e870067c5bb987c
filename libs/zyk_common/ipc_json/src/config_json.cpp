/*
 * Writes and reads the configuration records as JSON by walking their field tables, so the member
 * names and their order come from the tables. Writing goes from write_record through visit_field
 * to the write_value overload of the field's storage type. Reading goes from read_record through
 * read_fields and read_field to a member_value overload, and a nested record leads back into
 * read_fields. The reading half exists twice, for the text and for a buffered tree, and the two
 * treat some misfits differently. Records start from their defaults, and a member that is missing
 * keeps its default.
 */
#include <zyk_common/config_json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <result/check.hpp>
#include <zyk_common/config/record_fields.hpp>
#include <zyk_common/ipc_json/content.hpp>

namespace zyk_common::config {

namespace ij = zyk_common::ipc_json;
using ContentKind = ij::BufferedContent::Kind;
using zyk::Error;
using zyk::Result;

namespace {

using fields::FieldDesc;
using fields::Kind;
using fields::Reading;
using fields::RecordDesc;
using fields::Written;

// The JSON forms below know these kinds; a nested record is read strictly
// (a value of another form fails the record) and every other field
// leniently.
consteval bool table_fits_json(const RecordDesc& desc) {
  // The check follows nested tables too, so a field deep inside a record is held to the same rule.
  for (const FieldDesc& f : desc.fields) {
    switch (f.kind) {
      case Kind::Text:
      case Kind::Int32:
      case Kind::Bool:
      case Kind::KeyPair:
      case Kind::BoolMap:
      case Kind::OptionMap:
        if (f.reading != Reading::Lenient) return false;
        break;
      case Kind::Record:
        if (f.reading != Reading::Strict || !table_fits_json(*f.nested)) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}
// A field of an unsupported kind stops the build here instead of reaching the ZYK_CHECK branches
// at run time.
static_assert(table_fits_json(fields::kConfig) && table_fits_json(fields::kConfig2));

std::string struct_name(const RecordDesc& desc) { return fmt::format("struct {}", desc.name); }

// ---- Writing ----------------------------------------------------------------

// One overload per storage type of the kinds that table_fits_json allows.

void write_record(ij::Writer& w, const RecordDesc& desc, const void* record);

void write_value(ij::Writer& w, const std::string& text) { w.string(text); }
void write_value(ij::Writer& w, int32_t number) { w.integer(number); }
void write_value(ij::Writer& w, bool flag) { w.boolean(flag); }
// The secret key goes first, the order in which both KeyPair readers take the two arrays.
void write_value(ij::Writer& w, const KeyPair& pair) {
  ij::serialize_byte_array_pair(w, pair.secret_key, pair.public_key);
}

// std::map iterates in key order, so equal maps give the same text.
void write_value(ij::Writer& w, const std::map<std::string, bool>& map) {
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    w.boolean(v);
  }
  w.end_object();
}

void write_value(ij::Writer& w, const OptionMap& options) { ij::serialize_string_map(w, options); }

// An absent nested record is null.
void write_value(ij::Writer& w, fields::Nested<const void> nested) {
  if (const void* record = nested.field.get(nested.record)) {
    write_record(w, *nested.field.nested, record);
  } else {
    w.null();
  }
}

// `record` is untyped, so `desc` must be the table of the object's real type.
void write_record(ij::Writer& w, const RecordDesc& desc, const void* record) {
  w.begin_object();
  for (const FieldDesc& f : desc.fields) {
    // An empty Transient field leaves out its key as well, and reading then keeps the default. The
    // test takes the storage as text, so Transient belongs on Text fields.
    if (f.written == Written::Transient && fields::value<Kind::Text>(f, record).empty()) continue;
    w.key(f.name);
    fields::visit_field(f, record, [&w](const auto& storage) {
      // The lambda is instantiated for every storage type that visit_field can pass, also those
      // without a write_value overload; without this test they would not compile.
      if constexpr (requires { write_value(w, storage); }) {
        write_value(w, storage);
      } else {
        ZYK_CHECK(false, "a kind that table_fits_json refuses");
      }
    });
  }
  w.end_object();
}

}  // namespace

void write_config(ij::Writer& w, const Config& config) { write_record(w, fields::kConfig, &config); }

void write_config2(ij::Writer& w, const Config2& config) { write_record(w, fields::kConfig2, &config); }

// The array form is [config, config2], and null stands for no pair.
void write_config_pair(ij::Writer& w, const std::optional<ConfigPair>& pair) {
  if (!pair) {
    w.null();
    return;
  }
  w.begin_array();
  write_config(w, pair->first);
  // The records bring no separator of their own, so the comma is written by hand.
  w.raw(",");
  write_config2(w, pair->second);
  w.end_array();
}

// Writes a member, not a whole value: the caller must have an object open. After an earlier
// member, an absent pair comes out as ,"c":null.
void serialize_sync_config(ij::Writer& w, const std::optional<ConfigPair>& pair) {
  w.key("c");
  write_config_pair(w, pair);
}

void serialize_socks5_server(ij::Writer& w, const std::optional<Socks5Server>& socks) {
  if (!socks) {
    w.null();
    return;
  }
  write_record(w, fields::kSocks5Server, &*socks);
}

// ---- Reading ----------------------------------------------------------------

Socks5Field socks5_field_from_name(std::string_view name) {
  // The table index is cast straight to the enum, so a reordered or extended table has to stop the
  // build. "password" gives 2, and a name outside the table gives -1 and so Ignored.
  static_assert(fields::kSocks5Server.find("proxy") == 0 && fields::kSocks5Server.find("username") == 1 &&
                fields::kSocks5Server.find("password") == 2 && fields::kSocks5Server.fields.size() == 3);
  int i = fields::kSocks5Server.find(name);
  return i < 0 ? Socks5Field::Ignored : static_cast<Socks5Field>(i);
}

namespace {

// After a member value failed to read from the text: a single token has been
// passed over and the member keeps its default; an array or object (or a
// syntax fault) cannot be passed over and fails the record.
Result<void> keep_default_or_fail(ij::Reader& r, Error error) {
  // For a text member, {"a":5} has the 5 passed over, so the next character is a closing brace and
  // the default stays. With {"a":[5]} the reader still stands at the bracket, and going on from
  // there would misread the rest of the record.
  if (r.poisoned()) return error;
  int c = r.peek();
  if (c == '[' || c == '{') return error;
  return {};
}

// `out` is assigned only after a successful read, so a misfit leaves the default in place. The
// overloads for bool, int32_t and the maps work the same way.
Result<void> member_value(ij::Reader& r, std::string& out) {
  auto v = ij::json_read_string(r);
  if (!v) return keep_default_or_fail(r, std::move(v).take_error());
  out = std::move(v).value();
  return {};
}

Result<void> member_value(ij::Reader& r, bool& out) {
  auto v = ij::json_read_bool(r);
  if (!v) return keep_default_or_fail(r, std::move(v).take_error());
  out = v.value();
  return {};
}

Result<void> member_value(ij::Reader& r, int32_t& out) {
  auto v = ij::json_read_i32(r);
  if (!v) return keep_default_or_fail(r, std::move(v).take_error());
  out = v.value();
  return {};
}

// The tree overloads for plain values return nothing: the tree is already parsed, so a misfit
// leaves no reader position to repair.
void member_value(const ij::BufferedContent& n, std::string& out) {
  auto v = ij::string_from_content(n);
  if (v) out = std::move(v).value();
}

// Only true and false count; 1 or "true" keeps the default.
void member_value(const ij::BufferedContent& n, bool& out) {
  if (n.kind() == ContentKind::Bool) out = n.boolean();
}

void member_value(const ij::BufferedContent& n, int32_t& out) {
  auto v = ij::i32_from_content(n);
  if (v) out = v.value();
}

// A byte sequence inside the text; a fault inside the array poisons the reader.
Result<std::vector<uint8_t>> read_byte_sequence(ij::Reader& r) {
  // The two errors on this line and the next leave the poisoning to the caller.
  if (r.peek() != '[') return ij::mismatch(r, "a sequence");
  if (!r.begin_array()) return ij::nesting_error(r);
  std::vector<uint8_t> out;
  ij::Seq seq;
  for (;;) {
    ij::Step step = r.next_element(seq);
    if (step == ij::Step::End) return out;
    if (step == ij::Step::Fail) return ij::syntax_error(r);
    ij::Number n;
    int c = r.peek();
    // A non-number is caught before read_number so that the error names the expected type instead
    // of a syntax fault. The reader is then in the middle of an array, hence the poison.
    if (c != '-' && !(c >= '0' && c <= '9')) {
      Error e = ij::mismatch(r, "u8");
      r.poison();
      return e;
    }
    if (!r.read_number(n)) return ij::syntax_error(r);
    uint8_t b;
    // In [12,256] the 12 is stored and 256 fails. 256 and -1 are integers outside 0 to 255 and
    // give invalid_value, while 1.5 gives invalid_type.
    if (!ij::integer_from_number(n, b)) {
      r.poison();
      if (n.is_unsigned() || n.is_negative_integer()) return ij::invalid_value("integer", "u8");
      return ij::invalid_type("floating point", "u8");
    }
    out.push_back(b);
  }
}

// An array of exactly two byte sequences, secret key first.
Result<void> member_value(ij::Reader& r, KeyPair& out) {
  constexpr std::string_view kExpected = "a key pair of two byte sequences";
  // A scalar in place of the pair is passed over and the default stays. Once the array is open,
  // any fault fails the record, whereas the tree overload keeps the default for the same fault.
  if (r.peek() != '[') {
    Error e = ij::mismatch(r, kExpected);
    return keep_default_or_fail(r, std::move(e));
  }
  if (!r.begin_array()) return ij::nesting_error(r);
  ij::Seq seq;
  std::vector<uint8_t> keys[2];
  for (std::size_t i = 0; i < 2; ++i) {
    ij::Step step = r.next_element(seq);
    if (step == ij::Step::Fail) return ij::syntax_error(r);
    // [[1,2]] ends here with i = 1 and reports a length of 1.
    if (step == ij::Step::End) {
      r.poison();
      return ij::invalid_length(i, kExpected);
    }
    auto bytes = read_byte_sequence(r);
    if (!bytes) {
      // Covers the errors that read_byte_sequence returns without poisoning, since the outer array
      // is now half read.
      r.poison();
      return std::move(bytes).take_error();
    }
    keys[i] = std::move(bytes).value();
  }
  ij::Step step = r.next_element(seq);
  // A third element is refused before it is read.
  if (step == ij::Step::Item) return ij::trailing_characters(r);
  if (step == ij::Step::Fail) return ij::syntax_error(r);
  out = KeyPair(std::move(keys[0]), std::move(keys[1]));
  return {};
}

void member_value(const ij::BufferedContent& n, KeyPair& out) {
  if (!n.is_array() || n.size() != 2) return;
  auto element = n.elements().begin();
  auto secret = ij::byte_vec_from_content(*element++);
  auto pub = ij::byte_vec_from_content(*element);
  // Both halves must be good, so a new key is never paired with an old one.
  if (secret && pub) out = KeyPair(std::move(secret).value(), std::move(pub).value());
}

Result<void> member_value(ij::Reader& r, std::map<std::string, bool>& out) {
  auto v = ij::bool_map_from_json(r);
  if (!v) return keep_default_or_fail(r, std::move(v).take_error());
  out = std::move(v).value();
  return {};
}

// The map is built aside and moved in at the end, so one value that is not a bool keeps the whole
// default: {"a":true,"b":1} changes nothing. Of duplicate keys the last wins.
void member_value(const ij::BufferedContent& n, std::map<std::string, bool>& out) {
  if (!n.is_object()) return;
  std::map<std::string, bool> map;
  for (const auto& [key, value] : n.entries()) {
    if (value.kind() != ContentKind::Bool) return;
    map.insert_or_assign(key.text(), value.boolean());
  }
  out = std::move(map);
}

Result<void> member_value(ij::Reader& r, OptionMap& out) {
  auto v = ij::string_map_from_json<OptionMap>(r);
  if (!v) return keep_default_or_fail(r, std::move(v).take_error());
  out = std::move(v).value();
  return {};
}

// All or nothing as for the bool map: one value that is not a string drops the new options, and
// the last duplicate wins.
void member_value(const ij::BufferedContent& n, OptionMap& out) {
  if (!n.is_object()) return;
  OptionMap options;
  for (const auto& [key, value] : n.entries()) {
    if (value.kind() != ContentKind::String) return;
    options.insert_or_assign(key.text(), value.text());
  }
  out = std::move(options);
}

// Declared ahead because the nested member_value overloads call back into them.
Result<void> read_fields(ij::Reader& r, const RecordDesc& desc, void* record);
Result<void> read_fields(const ij::BufferedContent& n, const RecordDesc& desc, void* record);

// A record that may be absent: null leaves it absent; an object or array
// fills the fresh record that `emplace` gives; anything else fails.
template <typename Emplace>
Result<void> optional_record(ij::Reader& r, const RecordDesc& desc, Emplace emplace) {
  // `emplace` runs only once an object or array is in sight, so null and a misfit leave the record
  // absent.
  int c = r.peek();
  if (c == 'n') {
    if (!r.read_null()) return ij::syntax_error(r);
    return {};
  }
  if (c != '{' && c != '[') {
    Error e = ij::mismatch(r, struct_name(desc));
    r.poison();
    return e;
  }
  return read_fields(r, desc, emplace());
}

template <typename Emplace>
Result<void> optional_record(const ij::BufferedContent& n, const RecordDesc& desc, Emplace emplace) {
  // Unlike the text form, `emplace` runs before the form is checked. A misfit then fails in
  // read_fields, and the outer reader drops the partly built result.
  if (n.is_null()) return {};
  return read_fields(n, desc, emplace());
}

Result<void> member_value(ij::Reader& r, fields::Nested<void> nested) {
  return optional_record(r, *nested.field.nested, [&] { return nested.field.mutate(nested.record); });
}

Result<void> member_value(const ij::BufferedContent& n, fields::Nested<void> nested) {
  return optional_record(n, *nested.field.nested, [&] { return nested.field.mutate(nested.record); });
}

// One member's value, by the member_value overload of its storage type. The
// text reader fails only where the record must fail; the tree reader
// likewise, and a misfit read from a tree keeps the member's default.
template <typename Source>
Result<void> read_field(Source& source, const FieldDesc& f, void* record) {
  return fields::visit_field(f, record, [&source](auto&& storage) -> Result<void> {
    // This branch must come first, because the decltype in the next one needs a call that
    // compiles. The void overloads always succeed, and the nested overload passes its error on,
    // which makes nested records strict in a tree as well.
    if constexpr (!requires { member_value(source, storage); }) {
      ZYK_CHECK(false, "a kind that table_fits_json refuses");
      return {};
    } else if constexpr (std::is_void_v<decltype(member_value(source, storage))>) {
      member_value(source, storage);
      return {};
    } else {
      return member_value(source, storage);
    }
  });
}

// Takes the object form with members in any order, or the array form with values in table order. A
// short array is accepted: two elements for the three-field kSocks5Server table fill proxy and
// username, and password keeps its default. On an error the record may be partly filled, and
// callers must not use it.
Result<void> read_fields(ij::Reader& r, const RecordDesc& desc, void* record) {
  const std::size_t count = desc.fields.size();
  int c = r.peek();
  if (c == '{') {
    if (!r.begin_object()) return ij::nesting_error(r);
    uint64_t seen = 0;
    ij::Seq seq;
    std::string_view key;
    for (;;) {
      ij::Step step = r.next_member(seq, key);
      if (step == ij::Step::End) return {};
      if (step == ij::Step::Fail) return ij::syntax_error(r);
      int i = desc.find(key);
      // Unknown members are skipped, even when repeated; only names from the table are checked for
      // duplicates.
      if (i < 0) {
        if (!r.skip_value()) return ij::syntax_error(r);
        continue;
      }
      const FieldDesc& f = desc.fields[static_cast<std::size_t>(i)];
      // One bit per table position, so index 2 uses the value 4. A table can have at most 64
      // fields, and the 64-bit one is needed for shifts beyond an int's width.
      uint64_t bit = uint64_t{1} << i;
      if (seen & bit) {
        r.poison();
        return ij::duplicate_field(f.name);
      }
      // Set before the value is read, so a second occurrence is a duplicate even if the first was
      // a misfit that kept the default.
      seen |= bit;
      auto read = read_field(r, f, record);
      if (!read) return std::move(read).take_error();
    }
  }
  if (c == '[') {
    if (!r.begin_array()) return ij::nesting_error(r);
    ij::Seq seq;
    for (std::size_t i = 0;; ++i) {
      ij::Step step = r.next_element(seq);
      if (step == ij::Step::End) return {};
      if (step == ij::Step::Fail) return ij::syntax_error(r);
      // Must come before the table is indexed, since i == count is one past the last field.
      if (i == count) return ij::trailing_characters(r);
      auto read = read_field(r, desc.fields[i], record);
      if (!read) return std::move(read).take_error();
    }
  }
  return ij::mismatch(r, struct_name(desc));
}

// The same two forms as in the text, but with no position to poison.
Result<void> read_fields(const ij::BufferedContent& n, const RecordDesc& desc, void* record) {
  const std::size_t count = desc.fields.size();
  if (n.is_object()) {
    uint64_t seen = 0;
    std::string scratch;
    for (const auto& [key, value] : n.entries()) {
      // `scratch` is reused for every key, which works because the view is used up by find before
      // the next key is decoded.
      int i = desc.find(key.text(scratch));
      if (i < 0) continue;
      const FieldDesc& f = desc.fields[static_cast<std::size_t>(i)];
      uint64_t bit = uint64_t{1} << i;
      if (seen & bit) return ij::duplicate_field(f.name);
      seen |= bit;
      auto read = read_field(value, f, record);
      if (!read) return std::move(read).take_error();
    }
    return {};
  }
  if (n.is_array()) {
    // The size is known in advance, so too long an array is refused before a field changes, and
    // the index below stays inside the table. Four elements for three fields report "3 elements in
    // sequence".
    if (n.size() > count) {
      return ij::invalid_length(n.size(), fmt::format("{} elements in sequence", count));
    }
    std::size_t i = 0;
    for (const ij::BufferedContent element : n.elements()) {
      auto read = read_field(element, desc.fields[i++], record);
      if (!read) return std::move(read).take_error();
    }
    return {};
  }
  return ij::invalid_type(ij::describe(n), struct_name(desc));
}

// `desc` must describe R, because the record is passed on as an untyped pointer. Value
// initialization supplies the defaults that missing or misfit members keep, and on an error the
// partly filled record is dropped.
template <typename R, typename Source>
Result<R> read_record(Source& source, const RecordDesc& desc) {
  R record{};
  auto read = read_fields(source, desc, &record);
  if (!read) return std::move(read).take_error();
  return record;
}

template <typename Source>
Result<std::optional<Socks5Server>> read_optional_socks(Source& source) {
  std::optional<Socks5Server> socks;
  // The optional gets its record only when the callback runs, so null is a success with an empty
  // result.
  auto read = optional_record(source, fields::kSocks5Server, [&] { return &socks.emplace(); });
  if (!read) return std::move(read).take_error();
  return socks;
}

constexpr std::string_view kPairExpected = "a tuple of size 2";

}  // namespace

Result<Config> read_config(ij::Reader& r) { return read_record<Config>(r, fields::kConfig); }

Result<Config> read_config(const ij::BufferedContent& n) { return read_record<Config>(n, fields::kConfig); }

Result<Config2> read_config2(ij::Reader& r) { return read_record<Config2>(r, fields::kConfig2); }

Result<Config2> read_config2(const ij::BufferedContent& n) {
  return read_record<Config2>(n, fields::kConfig2);
}

Result<std::optional<Socks5Server>> read_socks5_server(ij::Reader& r) { return read_optional_socks(r); }

Result<std::optional<Socks5Server>> read_socks5_server(const ij::BufferedContent& n) {
  return read_optional_socks(n);
}

// Reads exactly two records in order. [{},{}] is valid and gives two default records, [{}] reports
// a length of 1, and a third element is an error.
Result<ConfigPair> read_config_pair(ij::Reader& r) {
  if (r.peek() != '[') {
    Error e = ij::mismatch(r, kPairExpected);
    // Makes further reads fail, so a caller cannot go on as if the value had been consumed.
    r.poison();
    return e;
  }
  if (!r.begin_array()) return ij::nesting_error(r);
  ij::Seq seq;
  ij::Step step = r.next_element(seq);
  if (step == ij::Step::Fail) return ij::syntax_error(r);
  if (step == ij::Step::End) return ij::invalid_length(0, kPairExpected);
  auto config = read_config(r);
  if (!config) return std::move(config).take_error();
  // Steps over the comma; without it the second record would be read from the separator.
  step = r.next_element(seq);
  if (step == ij::Step::Fail) return ij::syntax_error(r);
  if (step == ij::Step::End) return ij::invalid_length(1, kPairExpected);
  auto config2 = read_config2(r);
  if (!config2) return std::move(config2).take_error();
  step = r.next_element(seq);
  if (step == ij::Step::Fail) return ij::syntax_error(r);
  if (step == ij::Step::Item) return ij::trailing_characters(r);
  return ConfigPair(std::move(config).value(), std::move(config2).value());
}

Result<ConfigPair> read_config_pair(const ij::BufferedContent& n) {
  if (!n.is_array()) return ij::invalid_type(ij::describe(n), kPairExpected);
  // Too few and too many elements are told apart only by the expectation in the error. Past both
  // checks the iterator can be read twice.
  if (n.size() < 2) return ij::invalid_length(n.size(), kPairExpected);
  if (n.size() > 2) return ij::invalid_length(n.size(), "2 elements in sequence");
  auto element = n.elements().begin();
  auto config = read_config(*element++);
  if (!config) return std::move(config).take_error();
  auto config2 = read_config2(*element);
  if (!config2) return std::move(config2).take_error();
  return ConfigPair(std::move(config).value(), std::move(config2).value());
}

// Null is a success with an empty optional, distinct from an error. An 'n' commits to null, so a
// misspelt one is a syntax error and is not tried as a pair.
Result<std::optional<ConfigPair>> read_sync_config(ij::Reader& r) {
  if (r.peek() == 'n') {
    if (!r.read_null()) return ij::syntax_error(r);
    return std::optional<ConfigPair>();
  }
  auto pair = read_config_pair(r);
  if (!pair) return std::move(pair).take_error();
  return std::optional<ConfigPair>(std::move(pair).value());
}

// The tree counterpart: null again means no pair, and any other value must be a full pair.
Result<std::optional<ConfigPair>> read_sync_config(const ij::BufferedContent& n) {
  if (n.is_null()) return std::optional<ConfigPair>();
  auto pair = read_config_pair(n);
  if (!pair) return std::move(pair).take_error();
  return std::optional<ConfigPair>(std::move(pair).value());
}

}  // namespace zyk_common::config
