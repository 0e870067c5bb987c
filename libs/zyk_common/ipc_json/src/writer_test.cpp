/*
 * Checks the exact text that Writer and append_f32 produce. Tables of cases cover escaping,
 * refused UTF-8 and the layout of floats, and a large sweep reads floats back bit for bit. Mixed
 * documents then check how values, separators and nesting combine, and that a secret writer gives
 * the same text as a plain one.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <zyk_common/ipc_json/writer.hpp>

namespace {

using zyk_common::ipc_json::append_f32;
using zyk_common::ipc_json::Writer;

std::string f32_text(float v) {
  std::string out;
  append_f32(out, v);
  return out;
}

TEST(IpcJsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The text with a zero byte needs its explicit length, or the constructor would stop at that
  // byte. The last row holds U+10FFFF and U+D7FF, the highest code point and the last one before
  // the surrogates.
  const Case cases[] = {
      {"", R"("")"},
      {"\"\\\n\x01", R"("\"\\\n\u0001")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x1f", 2), R"("\u0000\u001f")"},
      {"/\x7f\xc3\xa9 x", "\"/\x7f\xc3\xa9 x\""},
      {"\xf4\x8f\xbf\xbf\xed\x9f\xbf", "\"\xf4\x8f\xbf\xbf\xed\x9f\xbf\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Writer w;
    w.string(c.text);
    auto r = std::move(w).finish();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), c.json);
  }
}

TEST(IpcJsonWriter, RefusesTextsAndMapKeysThatAreNotUtf8) {
  // Covers stray and impossible bytes, overlong forms of two, three and four bytes, a surrogate, a
  // value above U+10FFFF and a sequence cut short. The last row puts the bad byte after sixteen
  // ASCII bytes, so a scan in blocks of eight must still find it.
  const std::string bad[] = {
      "\xff",
      "a\x80",
      "\xc0\x80",
      "\xc1\xbf",
      "\xe0\x9f\xbf",
      "\xed\xa0\x80",
      "\xf0\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xe2\x82",
      "0123456789abcdef\xfe",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    Writer w;
    w.string(text);
    EXPECT_FALSE(std::move(w).finish().ok());

    Writer m;
    // The value is valid, so the failure can only come from the key.
    zyk_common::ipc_json::serialize_string_map(m, std::map<std::string, std::string>{{text, "v"}});
    auto r = std::move(m).finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, zyk::ErrorKind::InvalidInput);
  }
}

TEST(IpcJsonWriter, Float32TextForm) {
  struct Case {
    float value;
    const char* text;
  };
  // The rows sit on both sides of each switch of form: 1e15 and 0.00001 are still plain decimals,
  // 1e16 and 9.99999e-6 are not. Negative infinity gives null without a sign.
  const Case cases[] = {
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {100.0f, "100.0"},
      {0.00001f, "0.00001"},
      {1e15f, "1000000000000000.0"},
      {1e16f, "1e16"},
      {1.5e-7f, "1.5e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {-2.5f, "-2.5"},
      {123.456f, "123.456"},
      {0.000015f, "0.000015"},
      {9.99999e-6f, "9.99999e-6"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(f32_text(c.value), c.text);
  }
}

TEST(IpcJsonWriter, Float32TextReadsBackToTheSameBits) {
  std::vector<uint32_t> patterns = {
      0x00000000u,
      0x80000000u,  // +-0
      0x00000001u,
      0x80000001u,
      0x007fffffu,
      0x00400000u,  // denormals
      std::bit_cast<uint32_t>(FLT_MIN),
      std::bit_cast<uint32_t>(FLT_MAX),
      std::bit_cast<uint32_t>(-FLT_MAX),
      std::bit_cast<uint32_t>(1e16f),
      std::bit_cast<uint32_t>(1e-5f),
      std::bit_cast<uint32_t>(9.999999e15f),
  };
  // The fixed seed gives the same patterns on every run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 300000; ++i) patterns.push_back(static_cast<uint32_t>(rng()));
  // 0x800000 is the first normal float, so this steps through the whole denormal range, about
  // 8,400 values.
  for (uint32_t denormal = 1; denormal < 0x800000u; denormal += 997) patterns.push_back(denormal);

  for (uint32_t bits : patterns) {
    float v = std::bit_cast<float>(bits);
    // NaN and the infinities are written as null and have no number to read back.
    if (!std::isfinite(v)) continue;
    std::string text = f32_text(v);
    float back = std::strtof(text.c_str(), nullptr);
    // Compares bits because -0.0 == 0.0 holds, and a lost sign would go unnoticed.
    ASSERT_EQ(std::bit_cast<uint32_t>(back), bits) << text;
    bool scientific = text.find('e') != std::string::npos;
    float mag = std::fabs(v);
    // Zero needs its own case: it lies below 1e-5 but is written as a plain decimal.
    bool fixed_range = v == 0 || (mag >= 1e-5f && mag < 1e16f);
    ASSERT_EQ(scientific, !fixed_range) << text;
    if (!scientific) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
    ASSERT_EQ(text.find('+'), std::string::npos) << text;
  }
}

TEST(IpcJsonWriter, NumbersBytesAndMembers) {
  Writer w;
  w.begin_object();
  // The smallest int32_t is spelled as a difference because 2147483648 does not fit an int.
  zyk_common::ipc_json::serialize_json_field_i32(w, "a", -2147483647 - 1);
  zyk_common::ipc_json::serialize_json_field_bool(w, "b", true);
  w.key("c");
  w.begin_array();
  // element() comes before every array value, the first included, yet the expected text has commas
  // only between values.
  w.element();
  w.integer(std::numeric_limits<int64_t>::min());
  w.element();
  w.unsigned_integer(std::numeric_limits<uint64_t>::max());
  w.element();
  zyk_common::ipc_json::serialize_byte_array(w, std::vector<uint8_t>{0, 7, 255});
  w.element();
  zyk_common::ipc_json::serialize_byte_array_pair(w, std::vector<uint8_t>{}, std::vector<uint8_t>{1});
  w.end_array();
  w.key("d");
  zyk_common::ipc_json::serialize_string_map(w, std::map<std::string, std::string>{{"k", "v"}});
  w.key("e");
  zyk_common::ipc_json::serialize_string_map(w, std::map<std::string, std::string>{});
  w.end_object();
  auto r = std::move(w).finish();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), R"({"a":-2147483648,"b":true,"c":[-9223372036854775808,18446744073709551615,)"
                       R"([0,7,255],[[],[1]]],"d":{"k":"v"},"e":{}})");
}

}  // namespace

namespace {

// Writes the same mixed document; every primitive grows the text.
void write_document(Writer& w) {
  std::vector<uint8_t> bytes(3000);
  // Multiplying by 7 modulo 256 runs through every byte value, so numbers of one, two and three
  // digits all occur.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  w.begin_object();
  for (int i = 0; i < 40; ++i) {
    w.key("k" + std::to_string(i));
    w.begin_array();
    w.element();
    w.string(std::string(static_cast<std::size_t>(i * 5), '\x01'));
    w.element();
    w.integer(-i * 1000003LL);
    w.element();
    w.unsigned_integer(static_cast<uint64_t>(i) << 40);
    w.element();
    w.f32(static_cast<float>(i) / 3.0f);
    w.element();
    w.boolean(i % 2 == 0);
    w.element();
    w.null();
    w.element();
    // The longest slice is 39 * 70 = 2730 bytes, within the 3000; the first is empty.
    w.bytes(std::span(bytes).first(static_cast<std::size_t>(i * 70)));
    w.end_array();
  }
  w.end_object();
}

}  // namespace

// A secret writer grows by hand (wiping what it leaves) from a tiny
// reservation: the text is the plain writer's, byte for byte.
TEST(IpcJsonWriter, SecretWriterWritesThePlainWritersText) {
  Writer plain;
  write_document(plain);
  Writer secret(Writer::Secret{4});
  write_document(secret);
  EXPECT_EQ(secret.text(), plain.text());
  // Shows that the text far outgrew the four reserved bytes. The arrays alone hold 54,600 numbers
  // of at least one digit, plus their commas.
  EXPECT_GT(secret.text().size(), 100000u);
  // finish() moves the text out, so text() is compared before it. The plain writer is never
  // finished and can still be read below.
  auto text = std::move(secret).finish();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), plain.text());
}
