/*
 * Builds JSON by appending each value to one string, out_, with the serialize functions layered on
 * the Writer methods. An invalid text does not stop the writing: the first failure is kept, and
 * finish() returns it in place of the text. For a secret writer, grow_wiped and the destructor
 * wipe the buffers that held the text.
 */
#include <zyk_common/ipc_json/writer.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <zyk_common/json_escape.hpp>
#include <zyk_common/utf8.hpp>
#include <zyk_common/wipe.hpp>

namespace zyk_common::ipc_json {

namespace {

// Decimal text of every byte value, for byte arrays.
struct ByteText {
  char text[4];
  uint8_t len;
};

// The tests are on v, not on the digit, so inner zeros stay: 105 gives '1', '0', '5' and len 3.
constexpr std::array<ByteText, 256> make_byte_texts() {
  std::array<ByteText, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int n = 0;
    if (v >= 100) t[v].text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) t[v].text[n++] = static_cast<char>('0' + (v / 10) % 10);
    t[v].text[n++] = static_cast<char>('0' + v % 10);
    t[v].len = static_cast<uint8_t>(n);
  }
  return t;
}

constexpr auto kByteTexts = make_byte_texts();

}  // namespace

// Takes the digits and the exponent from to_chars, then lays them out itself: plain decimal for
// exponents -5 to 15, exponent form outside. So 1e15f ends in ".0" and 1e16f becomes "1e16".
void append_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char sci[32];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  bool negative = *p == '-';
  if (negative) ++p;
  // Shortest round-trip text of a float has at most nine significant digits.
  char digits[16];
  int ndigits = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[ndigits++] = *p;
  }
  ++p;  // 'e'
  bool exp_negative = *p == '-';
  ++p;  // sign
  int exp = 0;
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  if (exp_negative) exp = -exp;

  if (negative) out.push_back('-');
  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      // 123.456 has six digits and exponent 2, so three go before the point. 100 has the single
      // digit 1, so two zeros fill it up and ".0" follows.
      int int_len = exp + 1;
      for (int i = 0; i < int_len; ++i) out.push_back(i < ndigits ? digits[i] : '0');
      out.push_back('.');
      if (ndigits > int_len) {
        out.append(digits + int_len, static_cast<std::size_t>(ndigits - int_len));
      } else {
        out.push_back('0');
      }
    } else {
      out.append("0.");
      // For 0.000015 the digits are 15 and the exponent is -5, so four zeros come first.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(ndigits));
    }
    return;
  }
  out.push_back(digits[0]);
  if (ndigits > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(ndigits - 1));
  }
  out.push_back('e');
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, exp);
  out.append(buf, r.ptr);
}

Writer::Writer(Secret secret) : secret_(true) { out_.reserve(secret.reserve); }

namespace {

// Wipes the whole allocation of `text`, the bytes past its end included.
void wipe_text(std::string& text) {
  text.resize(text.capacity());  // within the capacity: no new allocation
  wipe_memory(text.data(), text.size());
}

}  // namespace

// After finish() has moved the text out, this wipes only what out_ still holds, not the returned
// string.
Writer::~Writer() {
  if (secret_) wipe_text(out_);
}

// Copies by hand because a std::string that reallocates frees its old buffer unwiped. The order
// matters: copy, wipe the old buffer, then swap. With capacity 100, size 90 and n 200 it reserves
// 290.
void Writer::grow_wiped(std::size_t n) {
  std::string bigger;
  bigger.reserve(std::max(out_.capacity() * 2, out_.size() + n));
  bigger.append(out_);
  wipe_text(out_);
  out_.swap(bigger);
}

// A last byte of '{' marks the first member, which takes no comma. A string value ending in '{'
// cannot be mistaken for it, since its closing quote comes after.
void Writer::key(std::string_view name) {
  if (!out_.empty() && out_.back() != '{') put(',');
  string(name);
  put(':');
}

void Writer::integer(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void Writer::unsigned_integer(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Copies unescaped stretches whole: for a"b it appends a, then the escape, then b after the loop.
void Writer::string(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  room(6 * n + 2);  // every byte escaped as \u00XX, and the quotes
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet appended
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if (json::needs_escape(c)) {
        out_.append(text.data() + run, i - run);
        json::append_escape(out_, c);
        run = ++i;
      } else {
        ++i;
      }
      continue;
    }
    std::size_t len = utf8_sequence_length(text.substr(i));
    if (len == 0) {
      fail("a text is not valid UTF-8");
      // One byte forward keeps the loop going; finish() will refuse the text anyway.
      len = 1;
    }
    i += len;
  }
  out_.append(text.data() + run, n - run);
  out_.push_back('"');
}

void Writer::bytes(std::span<const uint8_t> data) {
  // The exact length, plus room for the brackets that usually close the
  // message: large arrays are the bulk of big messages, and reserving four
  // bytes per byte, or growing by doubling, would touch memory for nothing.
  std::size_t length = data.empty() ? 2 : data.size() + 1;
  // Commas and brackets take size + 1 characters, so 0, 7, 255 needs 4 + 5 = 9.
  for (uint8_t b : data) length += kByteTexts[b].len;
  if (secret_) {
    // A plain reserve() could free the old buffer with secret text in it.
    room(length + 64);
  } else {
    out_.reserve(out_.size() + length + 64);
  }
  out_.push_back('[');
  bool first = true;
  for (uint8_t b : data) {
    if (!first) out_.push_back(',');
    first = false;
    const ByteText& t = kByteTexts[b];
    out_.append(t.text, t.len);
  }
  out_.push_back(']');
}

void Writer::fail(std::string_view reason) {
  if (failed_) return;
  failed_ = true;
  failure_.assign(reason);
}

// Moves the text or the reason out, so call it once, last.
zyk::Result<std::string> Writer::finish() && {
  if (failed_) return zyk::make_error(zyk::ErrorKind::InvalidInput, std::move(failure_));
  return std::move(out_);
}

void serialize_json_field_i32(Writer& w, std::string_view name, int32_t value) {
  w.key(name);
  w.integer(value);
}

void serialize_json_field_bool(Writer& w, std::string_view name, bool value) {
  w.key(name);
  w.boolean(value);
}

void serialize_byte_array(Writer& w, std::span<const uint8_t> data) { w.bytes(data); }

void serialize_byte_array_pair(Writer& w, std::span<const uint8_t> first, std::span<const uint8_t> second) {
  w.begin_array();
  w.bytes(first);
  w.raw(",");
  w.bytes(second);
  w.end_array();
}

}  // namespace zyk_common::ipc_json
