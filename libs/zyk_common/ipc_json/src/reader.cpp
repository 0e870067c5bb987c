/*
 * Walks over JSON text with one cursor, p_, that moves towards end_ and never goes back except
 * after a peek. Callers open a container with begin_object() or begin_array(), then call
 * next_member() or next_element() until Step::End, reading or skipping exactly one value after
 * each Step::Item. Scalars are checked against the JSON grammar as they are read. Values of no
 * interest can be passed over without being stored, and nesting in them is tracked by a bit stack
 * instead of recursion.
 */
#include <zyk_common/ipc_json/reader.hpp>

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include <zyk_common/json_escape.hpp>

namespace zyk_common::ipc_json {

namespace {

// A plain run inside a string ends at a byte that a writer would escape:
// the quotation mark, the backslash, or a control character (refused raw).
bool ends_plain_run(char c) { return json::needs_escape(static_cast<unsigned char>(c)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is not a hexadecimal digit; both cases of letter are accepted.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the code point into groups of six bits behind a lead byte that tells the length. For 0xE9
// the lead is 0xC0 | 3 = 0xC3 and the rest 0x80 | 0x29 = 0xA9. The caller must have ruled out lone
// surrogates, as they are not checked here.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

// Whether a grammatically valid number token lies within the range of double.
// Magnitudes below the smallest denormal are in range: they read as zero.
bool within_double_range(const char* s, const char* e) {
  double d;
  // from_chars reports overflow and underflow with the same code and leaves d unset, hence the
  // estimate below.
  auto r = std::from_chars(s, e, d);
  if (r.ec == std::errc()) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  // Out of range: tell overflow from underflow by the decimal exponent of the
  // first significant digit.
  const char* p = s;
  if (*p == '-') ++p;
  int64_t int_digits = 0;
  bool int_zero = *p == '0';
  while (p < e && is_digit(*p)) {
    ++int_digits;
    ++p;
  }
  int64_t first_fraction_digit = 0;  // 1-based position of the first non-zero
  if (p < e && *p == '.') {
    ++p;
    int64_t pos = 0;
    while (p < e && is_digit(*p)) {
      ++pos;
      if (first_fraction_digit == 0 && *p != '0') first_fraction_digit = pos;
      ++p;
    }
  }
  int64_t exp = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    while (p < e && is_digit(*p)) {
      // Digits stop being added once the exponent reaches 10^12. That prevents integer overflow on
      // a very long exponent and still leaves a value large enough to settle the sign of the
      // estimate for any realistic token.
      if (exp < 1000000000000) exp = exp * 10 + (*p - '0');
      ++p;
    }
    if (neg) exp = -exp;
  }
  int64_t estimate;
  if (!int_zero) {
    // For 1e400 this is 1 - 1 + 400 = 400, an overflow.
    estimate = int_digits - 1 + exp;
  } else if (first_fraction_digit != 0) {
    // For 0.001e-400 the first non-zero digit is at position 3, giving -400 - 3 = -403: a value
    // below 1, so the range error was an underflow.
    estimate = exp - first_fraction_digit;
  } else {
    return true;  // zero
  }
  return estimate < 0;
}

// One bit per open level: set for an object, clear for an array.
class BitStack {
 public:
  void push(bool object) {
    std::size_t w = depth_ >> 6;
    // Levels 0 to 127 fit in the inline words; the 129th open level is the first to need the heap.
    // Words are kept after pop() and used again.
    if (w >= kInline && w - kInline >= spill_.size()) spill_.push_back(0);
    uint64_t& word = w < kInline ? inline_[w] : spill_[w - kInline];
    uint64_t mask = uint64_t{1} << (depth_ & 63);
    // The bit is cleared as well as set, because a level closed earlier may have left its own bit
    // behind.
    word = object ? (word | mask) : (word & ~mask);
    ++depth_;
  }
  bool top() const {
    // Needs at least one open level; at depth 0 the subtraction would wrap.
    std::size_t i = depth_ - 1;
    std::size_t w = i >> 6;
    uint64_t word = w < kInline ? inline_[w] : spill_[w - kInline];
    return (word >> (i & 63)) & 1;
  }
  void pop() { --depth_; }
  bool empty() const { return depth_ == 0; }

 private:
  static constexpr std::size_t kInline = 2;
  uint64_t inline_[kInline] = {0, 0};
  std::vector<uint64_t> spill_;
  std::size_t depth_ = 0;
};

}  // namespace

double Number::to_double() const {
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  // A token accepted by scan_number() has already been checked against overflow, so a range error
  // here means a magnitude too small for double. It reads as zero with its sign kept: -1e-400
  // gives -0.0.
  if (r.ec != std::errc()) return negative ? -0.0 : 0.0;
  return d;
}

bool f32_from_number(const Number& n, float& out) {
  double d = n.to_double();
  // Round to nearest reaches infinity from FLT_MAX + half an ulp on.
  constexpr double kOverflow = 0x1.ffffffp127;
  // Written as a negated comparison so that NaN would be refused too. On this return out is left
  // untouched.
  if (!(std::fabs(d) < kOverflow)) return false;
  out = static_cast<float>(d);
  return std::isfinite(out);
}

// Matches the word alone and does not look at the byte after it: in "nullx" the "x" is left for
// the next call to refuse. On failure just the leading whitespace has been consumed.
bool Reader::literal(std::string_view word) {
  skip_ws();
  if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
  if (std::string_view(p_, word.size()) != word) return false;
  p_ += word.size();
  return true;
}

bool Reader::read_null() { return literal("null"); }

bool Reader::read_bool(bool& out) {
  skip_ws();
  if (p_ < end_ && *p_ == 't') {
    if (!literal("true")) return false;
    out = true;
    return true;
  }
  if (!literal("false")) return false;
  out = false;
  return true;
}

// Works on a local pointer and commits p_ at the very end, so a refused number leaves the cursor
// at its start. Leading whitespace must already be skipped. With a null out the number is checked
// but not stored.
bool Reader::scan_number(Number* out) {
  const char* s = p_;
  const char* p = p_;
  bool negative = false;
  if (p < end_ && *p == '-') {
    negative = true;
    ++p;
  }
  if (p >= end_) return false;
  uint64_t magnitude = 0;
  bool fits = true;
  const char* int_begin = p;
  if (*p == '0') {
    ++p;
    if (p < end_ && is_digit(*p)) return false;  // leading zero
  } else if (is_digit(*p)) {
    while (p < end_ && is_digit(*p)) {
      unsigned d = static_cast<unsigned>(*p - '0');
      // Tests for overflow before multiplying. At 18446744073709551615 the last step compares
      // 1844674407370955161 with (UINT64_MAX - 5) / 10, which is equal, so it fits; a final 6
      // lowers the limit by one and fails. The digits are still scanned after that, as a large
      // integer is valid JSON.
      if (fits && magnitude > (UINT64_MAX - d) / 10) fits = false;
      if (fits) magnitude = magnitude * 10 + d;
      ++p;
    }
  } else {
    return false;
  }
  std::size_t int_digits = static_cast<std::size_t>(p - int_begin);
  bool integral = true;
  bool has_exp = false;
  if (p < end_ && *p == '.') {
    ++p;
    if (p >= end_ || !is_digit(*p)) return false;
    while (p < end_ && is_digit(*p)) ++p;
    integral = false;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p >= end_ || !is_digit(*p)) return false;
    while (p < end_ && is_digit(*p)) ++p;
    integral = false;
    has_exp = true;
  }
  // Without an exponent and with few digits a number cannot leave the range
  // of double; only the others pay for a conversion.
  if ((has_exp || int_digits > 300) && !within_double_range(s, p)) return false;
  p_ = p;
  if (out) {
    // A view into the input, so it lasts no longer than the buffer being read.
    out->text = std::string_view(s, static_cast<std::size_t>(p - s));
    out->negative = negative;
    out->integral = integral;
    out->fits = integral && fits;
    // The magnitude carries no sign: -3 is stored as negative with magnitude 3. Fractions,
    // exponents and integers beyond 64 bits get 0 here and have to be taken from text.
    out->magnitude = out->fits ? magnitude : 0;
  }
  return true;
}

bool Reader::peek_number(Number& out) {
  skip_ws();
  const char* at = p_;
  bool ok = scan_number(&out);
  // Put back even when the scan succeeded, so that the same number can be read afterwards; the
  // whitespace before it stays consumed.
  p_ = at;
  return ok;
}

bool Reader::read_number(Number& out) {
  skip_ws();
  return scan_number(&out);
}

// Starts inside a string, after the opening quotation mark or at any later point, and consumes the
// closing one. Text is appended to out, never replacing what is there, which lets callers store a
// plain prefix first. With a null out the string is just validated.
bool Reader::scan_string(std::string* out) {
  for (;;) {
    const char* run = p_;
    while (p_ < end_ && !ends_plain_run(*p_)) ++p_;
    if (out) out->append(run, p_);
    if (p_ >= end_) return false;
    char c = *p_++;
    if (c == '"') return true;
    if (c != '\\') return false;  // a raw control character
    if (p_ >= end_) return false;
    char e = *p_++;
    if (e != 'u') {
      char plain = json::kUnescape[static_cast<unsigned char>(e)];
      // A zero in the table marks a byte that may not follow a backslash.
      if (plain == 0) return false;
      if (out) out->push_back(plain);
      continue;
    }
    auto hex4 = [this](uint32_t& v) {
      if (end_ - p_ < 4) return false;
      v = 0;
      for (int i = 0; i < 4; ++i) {
        int h = hex_value(p_[i]);
        if (h < 0) return false;
        v = v * 16 + static_cast<uint32_t>(h);
      }
      p_ += 4;
      return true;
    };
    uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      uint32_t low;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (out) append_utf8(*out, cp);
  }
}

bool Reader::read_string(std::string& out) {
  skip_ws();
  if (p_ >= end_ || *p_ != '"') return false;
  ++p_;
  const char* start = p_;
  while (p_ < end_ && !ends_plain_run(*p_)) ++p_;
  // Replaces the old contents. A string without escapes is finished in this one copy; otherwise
  // scan_string() goes on from the byte that ended the run.
  out.assign(start, p_);
  if (p_ < end_ && *p_ == '"') {
    ++p_;
    return true;
  }
  return scan_string(&out);
}

bool Reader::read_string_view(std::string_view& out) {
  skip_ws();
  if (p_ >= end_ || *p_ != '"') return false;
  ++p_;
  const char* start = p_;
  while (p_ < end_ && !ends_plain_run(*p_)) ++p_;
  if (p_ < end_ && *p_ == '"') {
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }
  // With an escape in the string the result is decoded into scratch_, and the view then points
  // there. It holds until the next call that needs scratch_, so a key has to be used or copied
  // before reading on.
  scratch_.assign(start, p_);
  if (!scan_string(&scratch_)) return false;
  out = scratch_;
  return true;
}

bool Reader::begin_object() {
  if (!expect('{')) return false;
  return enter();
}

bool Reader::begin_array() {
  if (!expect('[')) return false;
  return enter();
}

// The closing bracket is tested before the comma, which handles empty containers. After a comma
// the next item is promised without looking at it, so "[1,]" fails when the caller tries to read a
// value at the bracket. leave() here balances the enter() made when the container was opened.
Step Reader::next_item(Seq& seq, char close) {
  skip_ws();
  if (p_ >= end_) return Step::Fail;
  if (*p_ == close) {
    ++p_;
    leave();
    return Step::End;
  }
  if (!seq.first) {
    if (*p_ != ',') return Step::Fail;
    ++p_;
  }
  seq.first = false;
  return Step::Item;
}

Step Reader::next_member(Seq& seq, std::string_view& key) {
  Step step = next_item(seq, '}');
  if (step != Step::Item) return step;
  // Also refuses a comma before the closing brace, as no quotation mark follows it.
  if (!read_string_view(key)) return Step::Fail;
  if (!expect(':')) return Step::Fail;
  return Step::Item;
}

Step Reader::next_element(Seq& seq) { return next_item(seq, ']'); }

bool Reader::skip_scalar() {
  skip_ws();
  if (p_ >= end_) return false;
  switch (*p_) {
    case '"':
      ++p_;
      return scan_string(nullptr);
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      return scan_number(nullptr);
  }
}

// Skips one value of any kind. For [1,{"a":[]}] it pushes an array, passes 1 and the comma, pushes
// an object after its brace, reads the key "a", completes the empty array, then pops both levels
// at "}" and "]".
bool Reader::skip_value() {
  BitStack open;
  auto skip_key = [this] {
    skip_ws();
    if (p_ >= end_ || *p_ != '"') return false;
    ++p_;
    return scan_string(nullptr) && expect(':');
  };
  for (;;) {
    skip_ws();
    if (p_ >= end_) return false;
    char c = *p_;
    if (c == '{') {
      ++p_;
      skip_ws();
      if (p_ < end_ && *p_ == '}') {
        ++p_;
      } else {
        open.push(true);
        // The key is consumed together with the brace, so that each turn of the outer loop starts
        // at a value.
        if (!skip_key()) return false;
        continue;
      }
    } else if (c == '[') {
      ++p_;
      skip_ws();
      if (p_ < end_ && *p_ == ']') {
        ++p_;
      } else {
        open.push(false);
        continue;
      }
    } else if (!skip_scalar()) {
      return false;
    }
    // A value is complete: close what it completes, or move to the next one.
    for (;;) {
      // Checked before looking at the next byte, so whatever follows the skipped value is left for
      // the caller.
      if (open.empty()) return true;
      skip_ws();
      if (p_ >= end_) return false;
      char d = *p_++;
      bool object = open.top();
      if (d == ',') {
        if (object && !skip_key()) return false;
        break;
      }
      // The closing bracket must suit the innermost open level; "[1}" fails here.
      if (d != (object ? '}' : ']')) return false;
      open.pop();
    }
  }
}

}  // namespace zyk_common::ipc_json
