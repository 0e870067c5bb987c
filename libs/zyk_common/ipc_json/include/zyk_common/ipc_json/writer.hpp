#pragma once

// Compact JSON writer of the IPC message set: one pass into one growing
// buffer, no intermediate tree, members in the order the caller writes them.
//
// Texts and map keys must be UTF-8: every receiver drops a frame that is not,
// so the writer checks them and, on a bad one, marks itself failed instead of
// producing a message nobody can read. `finish` then reports the failure.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <result/result.hpp>

namespace zyk_common::ipc_json {

// Appends the float32 text form: the shortest digits that read back as the
// same float; fixed notation when 1e-5 <= |v| < 1e16 (an integral value ends
// in ".0"), otherwise d[.ddd]e[-]N. NaN and the infinities are written as null.
void append_f32(std::string& out, float value);

class Writer {
 public:
  Writer() = default;

  void begin_object() { out_.push_back('{'); }
  void end_object() { out_.push_back('}'); }
  void begin_array() { out_.push_back('['); }
  void end_array() { out_.push_back(']'); }

  // Starts an object member: "," unless it is the object's first, the name,
  // ":". The value follows.
  void key(std::string_view name);
  // Starts an array element: "," unless it is the array's first.
  void element() {
    if (!out_.empty() && out_.back() != '[') out_.push_back(',');
  }

  void null() { out_.append("null"); }
  void boolean(bool v) { out_.append(v ? "true" : "false"); }
  void integer(int64_t v);
  void unsigned_integer(uint64_t v);
  void f32(float v) { append_f32(out_, v); }
  void string(std::string_view text);
  // A byte sequence: an array of decimal numbers 0 to 255.
  void bytes(std::span<const uint8_t> data);

  // Appends text that the caller vouches is well-formed compact JSON.
  void raw(std::string_view json) { out_.append(json); }

  bool failed() const { return failed_; }
  // Marks the output unusable; `finish` then fails with `reason`.
  void fail(std::string_view reason);

  const std::string& text() const { return out_; }
  // The finished text, or the first failure.
  zyk::Result<std::string> finish() &&;

 private:
  std::string out_;
  std::string failure_;
  bool failed_ = false;
};

// The writing primitives under the names the configuration records use.
void serialize_json_field_i32(Writer& w, std::string_view name, int32_t value);
void serialize_json_field_bool(Writer& w, std::string_view name, bool value);
void serialize_byte_array(Writer& w, std::span<const uint8_t> data);
void serialize_byte_array_pair(Writer& w, std::span<const uint8_t> first, std::span<const uint8_t> second);

// A text-to-text map, members in the container's iteration order.
template <typename Map>
void serialize_string_map(Writer& w, const Map& map) {
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
}

}  // namespace zyk_common::ipc_json
