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
  // A writer of a text that may hold secrets (keys, passwords, PINs): it
  // starts with room for `reserve` bytes, wipes every buffer it lets go of
  // while it grows, and wipes its text when it is destroyed. (`finish` hands
  // the text over, and wiping it becomes the caller's.)
  struct Secret {
    std::size_t reserve = 0;
  };
  explicit Writer(Secret secret);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object() { put('{'); }
  void end_object() { put('}'); }
  void begin_array() { put('['); }
  void end_array() { put(']'); }

  // Starts an object member: "," unless it is the object's first, the name,
  // ":". The value follows.
  void key(std::string_view name);
  // Starts an array element: "," unless it is the array's first.
  void element() {
    if (!out_.empty() && out_.back() != '[') put(',');
  }

  void null() { raw("null"); }
  void boolean(bool v) { raw(v ? "true" : "false"); }
  void integer(int64_t v);
  void unsigned_integer(uint64_t v);
  void f32(float v) {
    room(32);
    append_f32(out_, v);
  }
  void string(std::string_view text);
  // A byte sequence: an array of decimal numbers 0 to 255.
  void bytes(std::span<const uint8_t> data);

  // Appends text that the caller vouches is well-formed compact JSON.
  void raw(std::string_view json) {
    room(json.size());
    out_.append(json);
  }

  bool failed() const { return failed_; }
  // Marks the output unusable; `finish` then fails with `reason`.
  void fail(std::string_view reason);

  const std::string& text() const { return out_; }
  // The finished text, or the first failure.
  zyk::Result<std::string> finish() &&;

 private:
  void put(char c) {
    room(1);
    out_.push_back(c);
  }
  // Makes room for `n` more bytes; only a secret writer grows by hand.
  void room(std::size_t n) {
    if (secret_ && out_.capacity() - out_.size() < n) grow_wiped(n);
  }
  void grow_wiped(std::size_t n);

  std::string out_;
  std::string failure_;
  bool failed_ = false;
  bool secret_ = false;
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
