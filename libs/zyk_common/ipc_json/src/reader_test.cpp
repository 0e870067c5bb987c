/*
 * Runs the ipc_json reader, tree parser and codecs over tables of short JSON texts and checks what
 * they accept and what they yield. Many cases take two paths, one straight from the text through a
 * Reader and one through a BufferedTree built from the same text, and well_formed and reads fail
 * the test when the paths disagree. On both paths success includes at_end(), so a good value with
 * bytes left behind it counts as refused. Parsed keeps a text alive beside its tree for the tests
 * that walk one, while children and keys turn one level of it into vectors that can be indexed.
 * Later tests fix the nesting limit, the skipper's use of the stack and the wording of errors.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zyk_common/ipc_json/buffered_content.hpp>
#include <zyk_common/ipc_json/codecs.hpp>
#include <zyk_common/ipc_json/content.hpp>
#include <zyk_common/ipc_json/reader.hpp>

namespace {

namespace ij = zyk_common::ipc_json;
using Kind = ij::BufferedContent::Kind;

// Whether the whole text is one well-formed value, by the skipper and by the
// tree parser; the two must agree.
bool well_formed(const std::string& text) {
  // Reading moves a Reader forward, so the two passes need one each.
  ij::Reader skip(text);
  // at_end() is what refuses "[1]]": the array itself is complete, and the second bracket is left
  // over.
  bool skipped = skip.skip_value() && skip.at_end();
  ij::Reader tree(text);
  ij::BufferedTree node;
  bool parsed = ij::parse_buffered_content(tree, node) && tree.at_end();
  // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
  // returning bool.
  EXPECT_EQ(skipped, parsed) << text;
  return skipped;
}

// A text and the tree parsed from it, which refers into the text.
struct Parsed {
  // The Reader must be built on the member `text`, not on the parameter, which has been moved from
  // by then. It ends with the constructor, while the tree goes on referring to the member.
  explicit Parsed(std::string json) : text(std::move(json)) {
    ij::Reader r(text);
    EXPECT_TRUE(ij::parse_buffered_content(r, tree) && r.at_end()) << text;
  }
  // Moving a short std::string copies its characters to a new address, which would leave the tree
  // pointing at the old one. Declaring the move constructor also removes the implicit copy, so a
  // Parsed stays where it was built.
  Parsed(Parsed&&) = delete;
  ij::BufferedContent root() const { return tree.root(); }

  // Declared before the tree so that it is built first and destroyed last; the tree never outlives
  // the characters it refers to.
  std::string text;
  ij::BufferedTree tree;
};

// The elements of an array, or the values of an object's entries.
std::vector<ij::BufferedContent> children(ij::BufferedContent n) {
  std::vector<ij::BufferedContent> out;
  if (n.is_array()) {
    for (auto e : n.elements()) out.push_back(e);
  } else {
    // Entries come in the same order as in keys(), so children(n)[i] belongs to keys(n)[i],
    // repeated keys included.
    for (auto [key, value] : n.entries()) out.push_back(value);
  }
  return out;
}

std::vector<std::string> keys(ij::BufferedContent n) {
  std::vector<std::string> out;
  for (auto [key, value] : n.entries()) out.push_back(key.text());
  return out;
}

TEST(IpcJsonReader, GrammarIsRfc8259Only) {
  struct Case {
    // A std::string because some cases are built at run time, such as a 1 followed by 400 zeros.
    std::string text;
    bool ok;
  };
  // Besides the grammar, a number must not overflow a double. 1.7976931348623157e308 is the
  // largest double and passes, while 1.797693134862316e308 rounds past it and fails. Length does
  // not matter: 300 nines stay below 1e300, but 1 with 400 zeros is 1e400. Underflow is accepted,
  // so 1e-400 passes, as does the case with 500 zeros after the point, which amounts to 1e-401.
  const Case cases[] = {
      // numbers
      {"0", true},
      {"-0", true},
      {"12", true},
      {"-1.5e+3", true},
      {"1E5", true},
      {"1e-400", true},
      {"+1", false},
      {"01", false},
      {"-01", false},
      {".5", false},
      {"1.", false},
      {"-", false},
      {"1e", false},
      {"1e+", false},
      {"1.e3", false},
      {"NaN", false},
      {"Infinity", false},
      {"-Infinity", false},
      {"0x10", false},
      {"1e400", false},
      {"-1e400", false},
      {"[1,{\"a\":1e400}]", false},
      {"1.7976931348623157e308", true},
      {"1.797693134862316e308", false},
      {std::string(300, '9'), true},
      {"1" + std::string(400, '0'), false},
      {"0." + std::string(500, '0') + "1e100", true},
      // literals
      {"true", true},
      {"false", true},
      {"null", true},
      {"tru", false},
      {"nul", false},
      {"True", false},
      {"nullx", false},
      // strings
      {R"("")", true},
      {R"("\"\\\/\b\f\n\r\t")", true},
      {R"("\ud83d\ude00")", true},
      {R"("\u00e9\u0000")", true},
      {R"("\ud800")", false},
      {R"("\udc00")", false},
      {R"("\ud800\u0041")", false},
      {R"("\ud800x")", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {R"("\u12g4")", false},
      {"\"a\x01\"", false},
      {"\"a\tb\"", false},
      {"\"abc", false},
      {"\"\\", false},
      // structure and whitespace
      {"{}", true},
      {"[]", true},
      {" [ 1 , { \"a\" : [ ] } ]\r\n\t", true},
      {"[1,]", false},
      {"[,1]", false},
      {"[1 2]", false},
      {"{\"a\":1,}", false},
      {"{a:1}", false},
      {"{\"a\" 1}", false},
      {"{\"a\":}", false},
      {"{,}", false},
      {"{\"a\":1", false},
      {"[", false},
      {"]", false},
      {"", false},
      {"\f1", false},
      {"[1]]", false},
      {"{\"a\":1}}", false},
      {"\xef\xbb\xbf{}", false},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters, as the longest cases run to hundreds of digits.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(well_formed(c.text), c.ok);
  }
}

TEST(IpcJsonReader, StringsDecodeTheirEscapes) {
  struct Case {
    const char* json;
    std::string text;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0074\u00E9\u20ac")", "t\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00!")", "\xf0\x9f\x98\x80!"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xc3\xa9\"", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ij::Reader r(c.json);
    // Starts non-empty to show that read_string replaces the old content and does not append to
    // it.
    std::string out = "stale";
    ASSERT_TRUE(r.read_string(out));
    EXPECT_EQ(out, c.text);
    ij::Reader v(c.json);
    // Decoded escapes do not occur in the source bytes, so the view cannot always point into
    // c.json; it is compared while the Reader `v` is still in scope.
    std::string_view view;
    ASSERT_TRUE(v.read_string_view(view));
    EXPECT_EQ(view, c.text);
  }
}

// Plain integers are Unsigned up to 2^64 - 1 and Negative down to -2^63; one step further either
// way they become Float. A fraction or exponent makes a Float even when the value is whole, as in
// 1.0 and 1e3. "-0" is a Float too, because an integer would lose its sign.
TEST(IpcJsonReader, NumbersTakeTheirTreeKinds) {
  struct Case {
    const char* text;
    Kind kind;
  };
  const Case cases[] = {
      {"0", Kind::Unsigned},
      {"18446744073709551615", Kind::Unsigned},
      {"18446744073709551616", Kind::Float},
      {"-1", Kind::Negative},
      {"-9223372036854775808", Kind::Negative},
      {"-9223372036854775809", Kind::Float},
      {"-0", Kind::Float},
      {"1.0", Kind::Float},
      {"1e3", Kind::Float},
      {"1e-400", Kind::Float},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary Parsed lives to the end of the full expression, so kind() still looks at a
    // live tree.
    EXPECT_EQ(Parsed(c.text).root().kind(), c.kind);
  }
  // -0.0 == 0.0 is true, so only signbit can tell that the minus survived.
  EXPECT_TRUE(std::signbit(Parsed("-0").root().number().to_double()));
  int64_t min = 0;
  // The magnitude 2^63 has no positive int64_t, which makes this the one value that cannot be
  // reached by negating an int64_t.
  EXPECT_TRUE(ij::integer_from_content(Parsed("-9223372036854775808").root(), min));
  EXPECT_EQ(min, INT64_MIN);
  EXPECT_EQ(Parsed("1e-400").root().number().to_double(), 0.0);
  // 2^64 is a power of two and therefore exact as a double, so plain equality is right here.
  EXPECT_EQ(Parsed("18446744073709551616").root().number().to_double(), 18446744073709551616.0);
}

// Reads `text` as codec C from the text and from a tree; both ways agree.
template <typename C>
bool reads(const std::string& text, typename C::value_type& out) {
  ij::Reader r(text);
  typename C::value_type from_text{};
  bool text_ok = C::read(r, from_text) && r.at_end();
  ij::Reader t(text);
  ij::BufferedTree tree;
  typename C::value_type from_tree{};
  // The order of the && chain matters: root() is asked for only once the whole text has parsed.
  bool tree_ok = ij::parse_buffered_content(t, tree) && t.at_end() && C::read(tree.root(), from_tree);
  EXPECT_EQ(text_ok, tree_ok) << text;
  // `out` is written only when both ways succeed. After a failure the caller's variable keeps what
  // it held, so it may be passed in unset.
  if (text_ok && tree_ok) {
    EXPECT_EQ(from_text, from_tree) << text;
    out = from_text;
  }
  return text_ok;
}

// The rows lie on the limits of the widths and one step beyond. 2147483648, for example, is one
// too many for i32 but fits u32, i64 and u64. The form counts as well as the value: -0, 1.0 and
// 1e3 are refused at every width, and a quoted "5" is not converted.
TEST(IpcJsonReader, IntegerReadersKeepTheirRanges) {
  struct Case {
    const char* text;
    bool u8, u32, i32, i64, u64;
  };
  const Case cases[] = {
      {"0", true, true, true, true, true},
      {"255", true, true, true, true, true},
      {"256", false, true, true, true, true},
      {"-1", false, false, true, true, false},
      {"2147483647", false, true, true, true, true},
      {"2147483648", false, true, false, true, true},
      {"-2147483648", false, false, true, true, false},
      {"-2147483649", false, false, false, true, false},
      {"4294967295", false, true, false, true, true},
      {"4294967296", false, false, false, true, true},
      {"9223372036854775807", false, false, false, true, true},
      {"9223372036854775808", false, false, false, false, true},
      {"-9223372036854775808", false, false, false, true, false},
      {"-9223372036854775809", false, false, false, false, false},
      {"18446744073709551615", false, false, false, false, true},
      {"18446744073709551616", false, false, false, false, false},
      {"-0", false, false, false, false, false},
      {"1.0", false, false, false, false, false},
      {"1e3", false, false, false, false, false},
      {"\"5\"", false, false, false, false, false},
      {"true", false, false, false, false, false},
      {"null", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // These stay unset because the loop looks only at the returned flags.
    uint8_t a;
    uint32_t b;
    int32_t d;
    int64_t e;
    uint64_t f;
    EXPECT_EQ(reads<ij::U8>(c.text, a), c.u8);
    EXPECT_EQ(reads<ij::U32>(c.text, b), c.u32);
    EXPECT_EQ(reads<ij::I32>(c.text, d), c.i32);
    EXPECT_EQ(reads<ij::I64>(c.text, e), c.i64);
    EXPECT_EQ(reads<ij::U64>(c.text, f), c.u64);
  }
  int64_t min = 0;
  ASSERT_TRUE(reads<ij::I64>("-9223372036854775808", min));
  EXPECT_EQ(min, INT64_MIN);
}

// Whole numbers and fractions are both taken, unlike in the integer codecs. Too small becomes zero
// (1e-50), too large is refused (3.5e38 is past the limit near 3.4028235e38), and null or a quoted
// number is no number at all.
TEST(IpcJsonReader, Float32ReaderTakesAnyFiniteNumber) {
  struct Case {
    const char* text;
    bool ok;
    float value;
  };
  const Case cases[] = {
      {"1", true, 1.0f},     {"-0", true, -0.0f},  {"0.1", true, 0.1f}, {"3.4028235e38", true, 3.4028235e38f},
      {"1e-50", true, 0.0f}, {"3.5e38", false, 0}, {"1e39", false, 0},  {"-1e300", false, 0},
      {"null", false, 0},    {"\"1\"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float v = 0;
    ASSERT_EQ(reads<ij::F32>(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// The text is rounded to float once, to nearest with ties to even; a value
// that rounds beyond the largest float is refused, one that rounds below the
// smallest subnormal is a zero of its sign. Rounding through double first
// gets the cases marked "twice" wrong.
TEST(IpcJsonReader, Float32RoundsTheTextOnce) {
  // Floats just under 2^128 are 2^104 apart, so the midpoint between kMax and 2^128 is 2^128 -
  // 2^103 = 340282356779733661637539395458142568448. The last mantissa bit of kMax is odd, so a
  // tie there goes up, out of range, and is refused; one less still rounds down to kMax.
  constexpr float kMax = 0x1.fffffep127f;
  constexpr float kTiny = 0x1p-149f;  // the smallest subnormal
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    float value;
  };
  // How a "twice" case goes wrong: 1.000000059604644775390625 is 1 + 2^-24, halfway between 1 and
  // the next float, and ties to the even 1. With 000001 appended it lies above the midpoint and
  // must round up, but a double drops those digits and the tie returns. At the low end half of
  // kTiny is 2^-150, which ties to zero. The exponents of twenty nines do not fit 64 bits, yet
  // must still end as zero or a refusal.
  const Case cases[] = {
      {"largest float, exactly", "340282346638528859811704183484516925440", true, kMax},
      {"largest float, shortest", "3.4028235e38", true, kMax},
      {"largest float, negative", "-3.4028234663852886e38", true, -kMax},
      {"just below the midpoint to infinity (twice)", "3.4028235677973366e38", true, kMax},
      {"one below the midpoint (twice)", "340282356779733661637539395458142568447", true, kMax},
      {"one below the midpoint, negative (twice)", "-3.40282356779733661637539395458142568447e38", true,
       -kMax},
      {"the midpoint", "340282356779733661637539395458142568448", false, 0},
      {"the midpoint, negative", "-3.40282356779733661637539395458142568448e38", false, 0},
      {"above the midpoint", "3.4028235677973367e38", false, 0},
      {"far above", "1e300", false, 0},
      {"largest subnormal", "1.1754942106924411e-38", true, 0x1.fffffcp-127f},
      {"smallest normal", "1.1754943508222875e-38", true, 0x1p-126f},
      {"smallest subnormal", "1.401298464324817e-45", true, kTiny},
      {"smallest subnormal, short", "1e-45", true, kTiny},
      {"half the smallest subnormal",
       "7."
       "00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015"
       "625e-46",
       true, 0.0f},
      {"just above half (twice)",
       "7."
       "00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015"
       "6251e-46",
       true, kTiny},
      {"just below half", "7.006492321624085e-46", true, 0.0f},
      {"above half, negative (twice)", "-7.006492321624086e-46", true, -kTiny},
      {"minus zero", "-0", true, -0.0f},
      {"minus zero with a fraction", "-0.0e5", true, -0.0f},
      {"far below", "1e-400", true, 0.0f},
      {"far below, negative", "-1e-99999999999999999999", true, -0.0f},
      {"zero, far exponent", "0e99999999999999999999", true, 0.0f},
      {"far above, huge exponent", "1e99999999999999999999", false, 0},
      {"below the midpoint after one", "1.00000005960464477539062499", true, 1.0f},
      {"the midpoint after one", "1.000000059604644775390625", true, 1.0f},
      {"above the midpoint after one (twice)", "1.000000059604644775390625000001", true, 0x1.000002p0f},
      {"the double nearest that midpoint (twice)", "1.0000000596046448", true, 0x1.000002p0f},
      {"an integer between two floats", "16777217", true, 16777216.0f},
      {"an integer beyond 64 bits", "36893488147419103232", true, 0x1p65f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    float v = 0;
    bool ok = reads<ij::F32>(c.text, v);
    EXPECT_EQ(ok, c.ok);
    // When either side says no there is no value to compare; a mismatch of the flags has already
    // been reported.
    if (ok && c.ok) {
      EXPECT_EQ(v, c.value);
      // EXPECT_EQ takes -0.0f and 0.0f as equal, so the sign is checked separately.
      EXPECT_EQ(std::signbit(v), std::signbit(c.value));
    }
  }
}

TEST(IpcJsonReader, CompositeCodecs) {
  using Pair = ij::Tuple<ij::I64, ij::Bool>;
  // A tuple is an array of exactly as many elements as it has codecs: one short, one over or an
  // object in its place is refused.
  Pair::value_type pair;
  EXPECT_TRUE(reads<Pair>("[5, false]", pair));
  EXPECT_EQ(pair, std::make_tuple(int64_t{5}, false));
  EXPECT_FALSE(reads<Pair>("[5]", pair));
  EXPECT_FALSE(reads<Pair>("[5,false,1]", pair));
  EXPECT_FALSE(reads<Pair>("{}", pair));

  ij::Map<ij::Text>::value_type map;
  EXPECT_TRUE(reads<ij::Map<ij::Text>>(R"({"a":"1","b":"2","a":"3"})", map));
  // With a repeated key the last value wins, so "a" ends as "3". The tree itself keeps both
  // entries.
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  EXPECT_FALSE(reads<ij::Map<ij::Text>>(R"({"a":1})", map));

  ij::ByteArray::value_type bytes;
  EXPECT_TRUE(reads<ij::ByteArray>("[0,7,255]", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 7, 255}));
  // One element outside 0 to 255 refuses the whole array.
  EXPECT_FALSE(reads<ij::ByteArray>("[256]", bytes));
  EXPECT_FALSE(reads<ij::ByteArray>("\"ab\"", bytes));
  // ByteArrayOrText also takes a string, whose characters become the bytes; ByteArray has just
  // refused the same text.
  EXPECT_TRUE(reads<ij::ByteArrayOrText>("\"ab\"", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b'}));

  ij::Optional<ij::List<ij::Text>>::value_type list;
  EXPECT_TRUE(reads<ij::Optional<ij::List<ij::Text>>>("null", list));
  EXPECT_FALSE(list.has_value());
  EXPECT_TRUE(reads<ij::Optional<ij::List<ij::Text>>>(R"(["x",""])", list));
  // Comparing an optional with a plain vector is false when the optional is empty, so this also
  // checks that a value is present.
  EXPECT_EQ(list, (std::vector<std::string>{"x", ""}));
}

TEST(IpcJsonReader, TreeKeepsRepeatedKeysInOrder) {
  Parsed parsed(R"({"a":1,"b":[true,{"p":{"q":2,"r":[]},"s":3}],"a":"x","c":{}})");
  auto node = parsed.root();
  ASSERT_EQ(node.kind(), Kind::Object);
  // An ASSERT, because the lines below index the children by position and would run off the vector
  // if an entry were missing.
  ASSERT_EQ(keys(node), (std::vector<std::string>{"a", "b", "a", "c"}));
  auto values = children(node);
  EXPECT_EQ(values[0].number().magnitude, 1u);
  auto b = values[1];
  ASSERT_TRUE(b.is_array());
  // size() counts direct elements: `true` and the object make two, whatever the object holds
  // inside.
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(children(b)[0].boolean());
  auto inner = children(b)[1];
  ASSERT_EQ(keys(inner), (std::vector<std::string>{"p", "s"}));
  auto p = children(inner)[0];
  EXPECT_EQ(keys(p), (std::vector<std::string>{"q", "r"}));
  EXPECT_EQ(children(p)[0].number().magnitude, 2u);
  EXPECT_TRUE(children(p)[1].is_array());
  EXPECT_EQ(children(p)[1].size(), 0u);
  EXPECT_EQ(children(inner)[1].number().magnitude, 3u);
  EXPECT_EQ(values[2].text(), "x");
  EXPECT_TRUE(values[3].is_object());
  EXPECT_EQ(values[3].size(), 0u);
}

TEST(IpcJsonReader, TreeDecodesEscapesOfKeysAndStringsWhenRead) {
  Parsed parsed(R"({"\u0074":"a\"b\\c\u00e9","k\n":["\ud83d\ude00",""],"plain":"text"})");
  auto node = parsed.root();
  EXPECT_EQ(keys(node), (std::vector<std::string>{"t", "k\n", "plain"}));
  auto values = children(node);
  EXPECT_EQ(values[0].text(), "a\"b\\c\xc3\xa9");
  EXPECT_EQ(children(values[1])[0].text(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(children(values[1])[1].text(), "");
  // Declared outside the call so that it lives as long as the view returned by text(scratch).
  std::string scratch;
  std::string_view plain = values[2].text(scratch);
  EXPECT_EQ(plain, "text");
  // The comparison with the start can be strict, since the text opens with a brace and no string
  // content can begin there.
  EXPECT_TRUE(plain.data() > parsed.text.data() && plain.data() < parsed.text.data() + parsed.text.size())
      << "a string without escapes is a view into the text";
}

// nested_arrays(2) is "[[]]": the innermost array is empty, so the depth equals the count of
// opening brackets.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(IpcJsonReader, TreeSpendsTheNestingBudgetSkipperDoesNot) {
  // Two depths up to the limit and two beyond it: the tree parser takes 127 levels and refuses
  // 128.
  for (std::size_t depth : {126u, 127u, 128u, 200u}) {
    SCOPED_TRACE(depth);
    std::string text = nested_arrays(depth);
    ij::Reader r(text);
    ij::BufferedTree node;
    EXPECT_EQ(ij::parse_buffered_content(r, node), depth <= 127);
    ij::Reader s(text);
    EXPECT_TRUE(s.skip_value());
    // Skipping leaves the budget as it found it, so a deep value that is passed over takes nothing
    // from what is read afterwards.
    EXPECT_EQ(s.budget(), ij::kNestingBudget);
  }
}

// Thread body in the form pthread_create asks for; the outcome goes back through `arg`. It is a
// sum of bits: 1 when the arrays pass, 2 when the objects pass, 4 when the truncated text is
// wrongly accepted.
void* skip_deep(void* arg) {
  auto* result = static_cast<int*>(arg);
  // At a million levels even one byte of stack per level would exceed the 64 KiB the thread is
  // given, so a recursive skipper could not get through.
  const std::size_t depth = 1000000;
  std::string arrays = nested_arrays(depth);
  std::string objects;
  // For a depth of 2 this builds {"k":{"k":0}}.
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"k\":";
  objects += "0";
  objects.append(depth, '}');
  ij::Reader a(arrays);
  ij::Reader o(objects);
  std::string truncated(depth, '[');
  ij::Reader t(truncated);
  *result = (a.skip_value() && a.at_end() ? 1 : 0) + (o.skip_value() && o.at_end() ? 2 : 0) +
            (t.skip_value() ? 4 : 0);
  return nullptr;
}

TEST(IpcJsonReader, SkipperPassesMillionLevelsOnASmallStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // pthreads are used directly because std::thread offers no way to set the stack size.
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  // skip_deep stores 0 to 7, so -1 would show that it never wrote a result.
  int result = -1;
  // Must be an ASSERT: without a thread, the join below would use an unset handle.
  ASSERT_EQ(pthread_create(&thread, &attr, skip_deep, &result), 0);
  // `result` lives in this frame and is written by the thread, so the join has to come before it
  // is read or goes out of scope.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(result, 3);  // arrays and objects pass, the truncated text fails
}

TEST(IpcJsonContent, ErrorsNameKindsAndMisfitsOfOneTokenAreConsumed) {
  {
    // A scalar of the wrong kind is read to its end before the error is returned, so the caller
    // can carry on at the comma.
    ij::Reader r(R"(1,"x")");
    auto v = ij::json_read_bool(r);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text, "invalid type: integer, expected a boolean");
    EXPECT_EQ(r.peek(), ',');  // the number was consumed
  }
  {
    // A container of the wrong kind is not entered. The reader stays at its bracket, unpoisoned.
    ij::Reader r(R"([1],"x")");
    auto v = ij::json_read_string(r);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text, "invalid type: sequence, expected a string");
    EXPECT_EQ(r.peek(), '[');  // left unread
    EXPECT_FALSE(r.poisoned());
  }
  {
    // \q is no JSON escape, so this is broken syntax and not a misfit. The reader is poisoned, and
    // later reads such as skip_value fail too.
    ij::Reader r(R"("\q",1)");
    EXPECT_FALSE(ij::json_read_bool(r).ok());
    EXPECT_TRUE(r.poisoned());
    EXPECT_FALSE(r.skip_value());
  }
  {
    ij::Reader r(R"({"a":"x","b":"y","a":"z"})");
    auto m = ij::string_map_from_json(r);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value(), (std::map<std::string, std::string>{{"a", "z"}, {"b", "y"}}));
  }
  {
    // The misfit lies inside an object that is already half read. Unlike a lone scalar it poisons
    // the reader, even though the error text is the same.
    ij::Reader r(R"({"a":true,"b":1},"x")");
    auto m = ij::bool_map_from_json(r);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().text, "invalid type: integer, expected a boolean");
    EXPECT_TRUE(r.poisoned());
  }
  {
    // "invalid value" means the right kind but out of range: 2147483648 is 2^31, one above the
    // largest i32. "invalid type" means another kind of JSON value.
    ij::Reader r(R"(2147483648)");
    auto v = ij::json_read_i32(r);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text, "invalid value: integer, expected i32");
  }
  // The tree functions word their errors as the text readers do, with an array called a sequence
  // and an object a map. For byte_vec_from_content a bad element is reported as u8, a value that
  // is no array as a missing sequence.
  Parsed parsed(R"([2147483648,"s",[1,256],{"a":1}])");
  auto tree = children(parsed.root());
  EXPECT_EQ(ij::i32_from_content(tree[0]).error().text, "invalid value: integer, expected i32");
  EXPECT_EQ(ij::i32_from_content(tree[1]).error().text, "invalid type: string, expected i32");
  EXPECT_EQ(ij::string_from_content(tree[1]).value(), "s");
  EXPECT_EQ(ij::string_from_content(tree[3]).error().text, "invalid type: map, expected a string");
  EXPECT_EQ(ij::byte_vec_from_content(tree[2]).error().text, "invalid value: integer, expected u8");
  EXPECT_EQ(ij::byte_vec_from_content(tree[1]).error().text, "invalid type: string, expected a sequence");
}

}  // namespace
