#pragma once

// Pull reader over the text of one IPC message (RFC 8259 grammar only).
//
// The reader never throws and never recurses: nested values are walked by the
// caller (which spends the nesting budget) or passed over by `skip_value`,
// which validates them iteratively at one bit per open level. Callers check
// the whole frame with `zyk_common::is_valid_utf8` before reading; the reader itself
// copies bytes at or above 0x80 unchanged.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace zyk_common::ipc_json {

// Every decode may enter at most kNestingBudget - 1 arrays or objects that it
// reads (values it skips are not counted).
inline constexpr int kNestingBudget = 128;

// One number token, classified for the integer, float and tree readers.
struct Number {
  std::string_view text;
  uint64_t magnitude = 0;  // the value's absolute value, when `fits`
  bool negative = false;
  bool integral = false;  // digits only: no fraction and no exponent
  bool fits = false;      // integral and the magnitude fits 64 bits

  // A non-negative integer of 64 bits.
  bool is_unsigned() const { return integral && fits && !negative; }
  // A negative integer within the signed 64-bit range ("-0" is not one).
  bool is_negative_integer() const {
    return integral && fits && negative && magnitude != 0 && magnitude <= (uint64_t{1} << 63);
  }
  // The value as a double; a magnitude below the smallest denormal is zero.
  // The token was checked to lie within the range of double.
  double to_double() const;
};

// Reads an integer number into `I` by the integer rules: digits only, no
// "-0", within the type's range.
template <typename I>
bool integer_from_number(const Number& n, I& out) {
  static_assert(std::is_integral_v<I>);
  if (!n.integral || !n.fits) return false;
  if (!n.negative) {
    if (n.magnitude > static_cast<uint64_t>(std::numeric_limits<I>::max())) return false;
    out = static_cast<I>(n.magnitude);
    return true;
  }
  if constexpr (std::is_unsigned_v<I>) {
    return false;
  } else {
    uint64_t limit = static_cast<uint64_t>(std::numeric_limits<I>::max()) + 1;
    if (n.magnitude == 0 || n.magnitude > limit) return false;
    out = static_cast<I>(static_cast<int64_t>(uint64_t{0} - n.magnitude));
    return true;
  }
}

// Narrows a JSON number to float; a result that is not finite is refused.
bool f32_from_number(const Number& n, float& out);

enum class Step : uint8_t { Item, End, Fail };

// Iteration state of one array or object, kept by the caller.
struct Seq {
  bool first = true;
};

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // The next significant byte, or -1 at the end of the text.
  int peek() {
    skip_ws();
    return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
  }
  bool at_end() { return peek() < 0; }
  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }
  // The text not read yet.
  std::string_view remaining() const { return std::string_view(p_, static_cast<std::size_t>(end_ - p_)); }

  bool read_null();
  bool read_bool(bool& out);
  bool read_number(Number& out);
  // A string with its escapes decoded, replacing `out`.
  bool read_string(std::string& out);
  // A string as a view: into the text when it holds no escape, else into a
  // scratch buffer that the next call of read_string_view or next_member
  // overwrites.
  bool read_string_view(std::string_view& out);

  // Opening brace or bracket; spends one unit of the nesting budget and fails
  // when it runs out. The matching next_member/next_element End gives it back.
  bool begin_object();
  bool begin_array();
  // Item: a key was read with its colon and `key` holds it (a view as by
  // read_string_view); the value follows. End: the closing brace was read.
  Step next_member(Seq& seq, std::string_view& key);
  // Item: an element follows. End: the closing bracket was read.
  Step next_element(Seq& seq);

  // Validates and passes over one value of any depth; spends no budget.
  bool skip_value();

  // Classifies the number at the position without consuming it.
  bool peek_number(Number& out);

  int budget() const { return budget_; }

  // Gives up on the text after a fault whose position is unknown: every
  // later read fails, so a caller that reads on cannot resynchronise on the
  // remaining bytes.
  void poison() {
    p_ = end_;
    poisoned_ = true;
  }
  bool poisoned() const { return poisoned_; }

 private:
  // The separator or closing character before the next member or element.
  Step next_item(Seq& seq, char close);
  bool enter() { return --budget_ > 0; }
  void leave() { ++budget_; }
  bool expect(char c) {
    skip_ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word);
  bool scan_number(Number* out);
  // Reads a string body after the opening quote; appends to `out` when given.
  bool scan_string(std::string* out);
  bool skip_scalar();

  const char* begin_;
  const char* p_;
  const char* end_;
  int budget_ = kNestingBudget;
  bool poisoned_ = false;
  std::string scratch_;
};

}  // namespace zyk_common::ipc_json
