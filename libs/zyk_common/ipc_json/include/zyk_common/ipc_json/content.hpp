#pragma once

// Readers that report why a value does not fit, for the lenient configuration
// records, and the error texts in the JSON reader's standard forms:
//   "invalid type: <found>, expected <thing>"
//   "invalid value: <found>, expected <thing>"
//   "invalid length <n>, expected <thing>"
//   "duplicate field `<name>`"
// <found> names the kind of the value only, never its content: these values
// may be passwords and keys.
//
// Text readers consume a misfitting value of one token and leave an array or
// object unread (the caller cannot pass over it). After a syntax fault the
// reader is poisoned (Reader::poisoned), so no later read succeeds.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>
#include <zyk_common/ipc_json/buffered_content.hpp>
#include <zyk_common/ipc_json/reader.hpp>

namespace zyk_common::ipc_json {

zyk::Error invalid_type(std::string_view found, std::string_view expected);
zyk::Error invalid_value(std::string_view found, std::string_view expected);
zyk::Error invalid_length(std::size_t length, std::string_view expected);
zyk::Error duplicate_field(std::string_view name);
// A syntax fault at the reader's position; poisons the reader.
zyk::Error syntax_error(Reader& r);
// An array or object opened beyond the nesting budget; poisons the reader.
zyk::Error nesting_error(Reader& r);
// More elements than a sequence takes; poisons the reader.
zyk::Error trailing_characters(Reader& r);

// The kind of a value: "string", "integer", "floating point", "boolean",
// "null", "sequence" or "map".
std::string_view describe(const BufferedContent& n);
// The kind of the value at the reader's position, without consuming it; an
// empty view when no value can start there.
std::string_view describe_next(Reader& r);

// An invalid-type error for the value at the reader's position, which is
// consumed when it is one token (poisoning the reader when that token is
// malformed) and left unread when it is an array or object.
zyk::Error mismatch(Reader& r, std::string_view expected);

zyk::Result<std::string> string_from_content(const BufferedContent& n);
zyk::Result<int32_t> i32_from_content(const BufferedContent& n);
zyk::Result<std::vector<uint8_t>> byte_vec_from_content(const BufferedContent& n);

zyk::Result<bool> json_read_bool(Reader& r);
zyk::Result<std::string> json_read_string(Reader& r);
zyk::Result<int32_t> json_read_i32(Reader& r);

namespace detail {

template <typename Map, typename ReadValue>
zyk::Result<Map> map_from_json(Reader& r, ReadValue read_value) {
  if (r.peek() != '{') return mismatch(r, "a map");
  if (!r.begin_object()) return nesting_error(r);
  Map out;
  Seq seq;
  std::string_view key;
  for (;;) {
    Step step = r.next_member(seq, key);
    if (step == Step::End) return out;
    if (step == Step::Fail) return syntax_error(r);
    std::string k(key);
    auto v = read_value(r);
    if (!v) {
      // Part of the object is consumed: nothing after it can be trusted.
      r.poison();
      return std::move(v).take_error();
    }
    out.insert_or_assign(std::move(k), std::move(v).value());
  }
}

}  // namespace detail

// An object of text keys to booleans (strings), into any map type with
// insert_or_assign; a key given twice keeps the later value. A value that is
// not an object is a mismatch as above; a fault inside the object poisons the
// reader.
template <typename Map = std::map<std::string, bool>>
zyk::Result<Map> bool_map_from_json(Reader& r) {
  return detail::map_from_json<Map>(r, json_read_bool);
}
template <typename Map = std::map<std::string, std::string>>
zyk::Result<Map> string_map_from_json(Reader& r) {
  return detail::map_from_json<Map>(r, json_read_string);
}

}  // namespace zyk_common::ipc_json
