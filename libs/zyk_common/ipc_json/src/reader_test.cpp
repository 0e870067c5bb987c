#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <string>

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
  ij::Reader skip(text);
  bool skipped = skip.skip_value() && skip.at_end();
  ij::Reader tree(text);
  ij::BufferedContent node;
  bool parsed = ij::parse_buffered_content(tree, node) && tree.at_end();
  EXPECT_EQ(skipped, parsed) << text;
  return skipped;
}

ij::BufferedContent parse(const std::string& text) {
  ij::Reader r(text);
  ij::BufferedContent node;
  EXPECT_TRUE(ij::parse_buffered_content(r, node) && r.at_end()) << text;
  return node;
}

TEST(IpcJsonReader, GrammarIsRfc8259Only) {
  struct Case {
    std::string text;
    bool ok;
  };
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
    std::string out = "stale";
    ASSERT_TRUE(r.read_string(out));
    EXPECT_EQ(out, c.text);
    ij::Reader v(c.json);
    std::string_view view;
    ASSERT_TRUE(v.read_string_view(view));
    EXPECT_EQ(view, c.text);
  }
}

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
    auto node = parse(c.text);
    EXPECT_EQ(node.kind, c.kind);
  }
  EXPECT_TRUE(std::signbit(parse("-0").float_value));
  EXPECT_EQ(parse("-9223372036854775808").negative_value, INT64_MIN);
  EXPECT_EQ(parse("1e-400").float_value, 0.0);
  EXPECT_EQ(parse("18446744073709551616").float_value, 18446744073709551616.0);
}

// Reads `text` as codec C from the text and from a tree; both ways agree.
template <typename C>
bool reads(const std::string& text, typename C::value_type& out) {
  ij::Reader r(text);
  typename C::value_type from_text{};
  bool text_ok = C::read(r, from_text) && r.at_end();
  ij::Reader t(text);
  ij::BufferedContent node;
  typename C::value_type from_tree{};
  bool tree_ok = ij::parse_buffered_content(t, node) && t.at_end() && C::read(node, from_tree);
  EXPECT_EQ(text_ok, tree_ok) << text;
  if (text_ok && tree_ok) {
    EXPECT_EQ(from_text, from_tree) << text;
    out = from_text;
  }
  return text_ok;
}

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

TEST(IpcJsonReader, CompositeCodecs) {
  using Pair = ij::Tuple<ij::I64, ij::Bool>;
  Pair::value_type pair;
  EXPECT_TRUE(reads<Pair>("[5, false]", pair));
  EXPECT_EQ(pair, std::make_tuple(int64_t{5}, false));
  EXPECT_FALSE(reads<Pair>("[5]", pair));
  EXPECT_FALSE(reads<Pair>("[5,false,1]", pair));
  EXPECT_FALSE(reads<Pair>("{}", pair));

  ij::Map<ij::Text>::value_type map;
  EXPECT_TRUE(reads<ij::Map<ij::Text>>(R"({"a":"1","b":"2","a":"3"})", map));
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  EXPECT_FALSE(reads<ij::Map<ij::Text>>(R"({"a":1})", map));

  ij::Bytes::value_type bytes;
  EXPECT_TRUE(reads<ij::Bytes>("[0,7,255]", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 7, 255}));
  EXPECT_FALSE(reads<ij::Bytes>("[256]", bytes));
  EXPECT_FALSE(reads<ij::Bytes>("\"ab\"", bytes));
  EXPECT_TRUE(reads<ij::BytesOrText>("\"ab\"", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b'}));

  ij::Optional<ij::List<ij::Text>>::value_type list;
  EXPECT_TRUE(reads<ij::Optional<ij::List<ij::Text>>>("null", list));
  EXPECT_FALSE(list.has_value());
  EXPECT_TRUE(reads<ij::Optional<ij::List<ij::Text>>>(R"(["x",""])", list));
  EXPECT_EQ(list, (std::vector<std::string>{"x", ""}));
}

TEST(IpcJsonReader, TreeKeepsRepeatedKeysInOrder) {
  auto node = parse(R"({"a":1,"b":[true,{"p":{"q":2,"r":[]},"s":3}],"a":"x","c":{}})");
  ASSERT_EQ(node.kind, Kind::Object);
  ASSERT_EQ(node.keys, (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_EQ(node.elements[0].unsigned_value, 1u);
  const auto& b = node.elements[1];
  ASSERT_EQ(b.elements.size(), 2u);
  EXPECT_TRUE(b.keys.empty());
  const auto& inner = b.elements[1];
  ASSERT_EQ(inner.keys, (std::vector<std::string>{"p", "s"}));
  EXPECT_EQ(inner.elements[0].keys, (std::vector<std::string>{"q", "r"}));
  EXPECT_EQ(inner.elements[0].elements[0].unsigned_value, 2u);
  EXPECT_EQ(inner.elements[1].unsigned_value, 3u);
  EXPECT_EQ(node.elements[2].text, "x");
  EXPECT_TRUE(node.elements[3].is_object());
  EXPECT_TRUE(node.elements[3].elements.empty());
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(IpcJsonReader, TreeSpendsTheNestingBudgetSkipperDoesNot) {
  for (std::size_t depth : {126u, 127u, 128u, 200u}) {
    SCOPED_TRACE(depth);
    std::string text = nested_arrays(depth);
    ij::Reader r(text);
    ij::BufferedContent node;
    EXPECT_EQ(ij::parse_buffered_content(r, node), depth <= 127);
    ij::Reader s(text);
    EXPECT_TRUE(s.skip_value());
    EXPECT_EQ(s.budget(), ij::kNestingBudget);
  }
}

void* skip_deep(void* arg) {
  auto* result = static_cast<int*>(arg);
  const std::size_t depth = 1000000;
  std::string arrays = nested_arrays(depth);
  std::string objects;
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
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  int result = -1;
  ASSERT_EQ(pthread_create(&thread, &attr, skip_deep, &result), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(result, 3);  // arrays and objects pass, the truncated text fails
}

TEST(IpcJsonContent, ErrorsNameKindsAndMisfitsOfOneTokenAreConsumed) {
  {
    ij::Reader r(R"(1,"x")");
    auto v = ij::json_read_bool(r);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text, "invalid type: integer, expected a boolean");
    EXPECT_EQ(r.peek(), ',');  // the number was consumed
  }
  {
    ij::Reader r(R"([1],"x")");
    auto v = ij::json_read_string(r);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text, "invalid type: sequence, expected a string");
    EXPECT_EQ(r.peek(), '[');  // left unread
    EXPECT_FALSE(r.poisoned());
  }
  {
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
    ij::Reader r(R"({"a":true,"b":1},"x")");
    auto m = ij::bool_map_from_json(r);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().text, "invalid type: integer, expected a boolean");
    EXPECT_TRUE(r.poisoned());
  }
  {
    ij::Reader r(R"(2147483648)");
    auto v = ij::json_read_i32(r);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text, "invalid value: integer, expected i32");
  }
  auto tree = parse(R"([2147483648,"s",[1,256],{"a":1}])");
  EXPECT_EQ(ij::i32_from_content(tree.elements[0]).error().text, "invalid value: integer, expected i32");
  EXPECT_EQ(ij::i32_from_content(tree.elements[1]).error().text, "invalid type: string, expected i32");
  EXPECT_EQ(ij::string_from_content(tree.elements[1]).value(), "s");
  EXPECT_EQ(ij::string_from_content(tree.elements[3]).error().text, "invalid type: map, expected a string");
  EXPECT_EQ(ij::byte_vec_from_content(tree.elements[2]).error().text, "invalid value: integer, expected u8");
  EXPECT_EQ(ij::byte_vec_from_content(tree.elements[1]).error().text,
            "invalid type: string, expected a sequence");
}

}  // namespace
