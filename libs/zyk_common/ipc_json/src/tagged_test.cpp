// read_tagged_value against two small enums: Outer, whose variant "Wrap"
// nests the adjacently tagged enum Inner.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>

#include <zyk_common/ipc_json/tagged.hpp>

namespace {

namespace ij = zyk_common::ipc_json;

namespace inner {
// The alternatives cover three kinds of content: none, a required integer and an optional string.
struct A {};
struct B {
  int32_t value = 0;
};
struct C {
  std::optional<std::string> value;
};
}  // namespace inner
using Inner = std::variant<inner::A, inner::B, inner::C>;

// The order is part of the behaviour: inside a tree a variant may be given by its position here,
// so [1,5] reads as B with 5. Reordering the entries would change what such input means.
constexpr std::array<ij::VariantDescription<Inner>, 3> kInnerVariants = {
    ij::describe_variant<Inner, inner::A, ij::UnitPayload<inner::A>>("A"),
    ij::describe_variant<Inner, inner::B, ij::ValuePayload<&inner::B::value, ij::I32>>("B"),
    ij::describe_variant<Inner, inner::C, ij::ValuePayload<&inner::C::value, ij::Optional<ij::Text>>>("C"),
};

// Has the same members as the library's codecs, a value_type and a read from text and from a tree,
// so that ValuePayload can nest Inner inside Wrap.
struct InnerCodec {
  using value_type = Inner;
  static constexpr ij::Omission kOmission = ij::Omission::Required;
  // Used when the tag comes before the content, so that the content can be read straight from the
  // text.
  static bool read(ij::Reader& r, Inner& v) {
    return ij::read_tagged_value(r, std::span<const ij::VariantDescription<Inner>>(kInnerVariants), v);
  }
  // Used when the content came first and had to be buffered until the tag was known; this way is
  // the more tolerant one.
  static bool read(const ij::BufferedContent& n, Inner& v) {
    return ij::read_tagged_value(n, std::span<const ij::VariantDescription<Inner>>(kInnerVariants), v);
  }
};

namespace outer {
struct Ping {};
struct Num {
  std::optional<int32_t> value;
};
struct Word {
  std::string value;
};
struct Wrap {
  Inner value;
};
}  // namespace outer
using Outer = std::variant<outer::Ping, outer::Num, outer::Word, outer::Wrap>;

// Five descriptions for four alternatives: "Never" has no type in Outer, and no content makes it
// readable.
constexpr std::array<ij::VariantDescription<Outer>, 5> kOuterVariants = {
    ij::describe_variant<Outer, outer::Ping, ij::UnitPayload<outer::Ping>>("Ping"),
    ij::describe_variant<Outer, outer::Num, ij::ValuePayload<&outer::Num::value, ij::Optional<ij::I32>>>(
        "Num"),
    ij::describe_variant<Outer, outer::Word, ij::ValuePayload<&outer::Word::value, ij::Text>>("Word"),
    ij::describe_variant<Outer, outer::Wrap, ij::ValuePayload<&outer::Wrap::value, InnerCodec>>("Wrap"),
    ij::VariantDescription<Outer>{"Never", ij::Omission::Required},  // a variant this side cannot read
};

std::string show(const Inner& v) {
  if (std::holds_alternative<inner::A>(v)) return "A";
  if (const auto* b = std::get_if<inner::B>(&v)) return "B" + std::to_string(b->value);
  const auto& c = std::get<inner::C>(v);
  // The "=" keeps an empty string, "C=", apart from no string at all, "C-".
  return "C" + (c.value ? "=" + *c.value : std::string("-"));
}

std::string show(const Outer& v) {
  if (std::holds_alternative<outer::Ping>(v)) return "Ping";
  if (const auto* n = std::get_if<outer::Num>(&v)) {
    return "Num:" + (n->value ? std::to_string(*n->value) : std::string("none"));
  }
  if (const auto* w = std::get_if<outer::Word>(&v)) return "Word:" + w->value;
  // Wrap is the one alternative left here. A new one in Outer needs its own branch above, or
  // std::get throws.
  return "Wrap:" + show(std::get<outer::Wrap>(v).value);
}

// "" when the text is not one readable Outer value.
std::string decode(const std::string& text) {
  // show() never returns an empty string, so "" is free to stand for failure.
  ij::Reader r(text);
  Outer v;
  if (!ij::read_tagged_value(r, std::span<const ij::VariantDescription<Outer>>(kOuterVariants), v)) return "";
  if (!r.at_end()) return "";
  return show(v);
}

// A value is an object with "t" and perhaps "c", in either order and among unknown keys, or an
// array of exactly name and content. The tag is a string or an object such as {"Ping":null}. A
// second "t" or "c" is refused even when it repeats the same value.
TEST(IpcJsonTagged, FormsOrderAndOmission) {
  struct Case {
    const char* text;
    const char* value;  // "" for no value
  };
  // In {"c":-7,"t":"Num"} the -7 arrives before its type is known, so it is held until the tag
  // selects i32. The array form has no optional part: ["Num",null] passes, but ["Ping"] fails
  // although Ping carries nothing.
  const Case cases[] = {
      {R"({"t":"Ping"})", "Ping"},
      {R"({"t":"Ping","c":null})", "Ping"},
      {R"({"c":null,"t":"Ping"})", "Ping"},
      {R"( { "t" : { "Ping" : null } } )", "Ping"},
      {R"(["Ping",null])", "Ping"},
      {R"({"x":1,"c":null,"y":[2],"t":"Ping","z":{}})", "Ping"},
      {R"({"\u0074":"P\u0069ng"})", "Ping"},
      {R"({"t":"Num"})", "Num:none"},
      {R"({"t":"Num","c":null})", "Num:none"},
      {R"(["Num",null])", "Num:none"},
      {R"({"c":-7,"t":"Num"})", "Num:-7"},
      {R"({"t":"Word","c":"x"})", "Word:x"},
      {R"({"t":"Word","c":""})", "Word:"},
      // unit content must be null; required content must be present
      {R"({"t":"Ping","c":{}})", ""},
      {R"({"t":"Ping","c":[]})", ""},
      {R"({"t":"Ping","c":0})", ""},
      {R"({"c":{},"t":"Ping"})", ""},
      {R"({"t":"Word"})", ""},
      {R"({"t":"Word","c":null})", ""},
      // the tag
      {R"({})", ""},
      {R"({"c":5})", ""},
      {R"({"T":"Ping"})", ""},
      {R"({"t":"ping"})", ""},
      {R"({"t":7})", ""},
      {R"({"t":"Nope"})", ""},
      {R"({"t":{}})", ""},
      {R"({"t":{"Ping":{}}})", ""},
      {R"({"t":{"Ping":null,"x":null}})", ""},
      {R"({"t":{"Ping":0}})", ""},
      {R"({"t":["Ping"]})", ""},
      // repeated keys
      {R"({"t":"Ping","t":"Ping"})", ""},
      {R"({"t":"Num","c":1,"c":1})", ""},
      {R"({"c":1,"t":"Num","c":1})", ""},
      {R"({"c":1,"c":1,"t":"Num"})", ""},
      {R"({"c":1,"t":"Num","t":"Num"})", ""},
      {R"({"t":"Num","c":1,"x":0,"t":"Num"})", ""},
      // the array form
      {R"(["Ping"])", ""},
      {R"([])", ""},
      {R"(["Ping",null,1])", ""},
      {R"(["Ping",null,])", ""},
      {R"([{"Ping":null},null])", ""},
      {R"([0,null])", ""},
      // a variant this side cannot read
      {R"({"t":"Never"})", ""},
      {R"({"t":"Never","c":1})", ""},
      {R"({"c":1,"t":"Never"})", ""},
      {R"(["Never",1])", ""},
      // syntax
      {R"({"t":"Ping",})", ""},
      {R"({"t" "Ping"})", ""},
      {R"({t:"Ping"})", ""},
      {R"({"t":"Ping" "c":null})", ""},
      {R"({"t":"Ping","x":})", ""},
      {R"({"c":[1,],"t":"Ping"})", ""},
      {R"("Ping")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode(c.text), c.value);
  }
}

// The same inner value can pass or fail depending on the outer key order, which decides whether it
// is read from text or from a tree.
TEST(IpcJsonTagged, NestedValuesDecideTheirOrderAgainAndTreesAreTolerant) {
  struct Case {
    const char* text;
    const char* value;
  };
  // In {"c":[1,5],"t":"Wrap"} the content is buffered first; position 1 in kInnerVariants is B,
  // giving Wrap:B5. With "t" first, [1,5] is read from the text and refused. Positions must be
  // whole and within the table: 3, -1 and 1.0 fail. Tolerance ends there, as repeated keys and
  // missing content are still refused.
  const Case cases[] = {
      {R"({"t":"Wrap","c":{"t":"B","c":5}})", "Wrap:B5"},
      {R"({"t":"Wrap","c":{"c":5,"t":"B"}})", "Wrap:B5"},
      {R"({"c":{"t":"B","c":5},"t":"Wrap"})", "Wrap:B5"},
      {R"({"c":{"c":5,"x":[{}],"t":"B"},"t":"Wrap"})", "Wrap:B5"},
      {R"({"c":["B",5],"t":"Wrap"})", "Wrap:B5"},
      {R"({"t":"Wrap","c":["B",5]})", "Wrap:B5"},
      {R"({"c":{"t":"A"},"t":"Wrap"})", "Wrap:A"},
      {R"({"c":{"t":"C"},"t":"Wrap"})", "Wrap:C-"},
      {R"({"c":{"t":"C","c":"z"},"t":"Wrap"})", "Wrap:C=z"},
      // inside a tree only: a position for the name, {} for null in a tag object
      {R"({"c":[1,5],"t":"Wrap"})", "Wrap:B5"},
      {R"({"c":[0,null],"t":"Wrap"})", "Wrap:A"},
      {R"({"c":{"t":{"A":{}}},"t":"Wrap"})", "Wrap:A"},
      {R"({"c":{"t":{"B":{}},"c":3},"t":"Wrap"})", "Wrap:B3"},
      {R"({"c":{"t":{"B":null},"c":3},"t":"Wrap"})", "Wrap:B3"},
      {R"({"t":"Wrap","c":[1,5]})", ""},
      {R"({"t":"Wrap","c":{"t":{"A":{}}}})", ""},
      {R"({"c":{"t":{"A":{"x":1}}},"t":"Wrap"})", ""},
      {R"({"c":[3,5],"t":"Wrap"})", ""},
      {R"({"c":[-1,5],"t":"Wrap"})", ""},
      {R"({"c":[1.0,5],"t":"Wrap"})", ""},
      {R"({"c":["A"],"t":"Wrap"})", ""},
      {R"({"c":["A",null,1],"t":"Wrap"})", ""},
      {R"({"c":{"t":"B"},"t":"Wrap"})", ""},
      {R"({"c":{"t":"B","c":5.0},"t":"Wrap"})", ""},
      {R"({"c":{"t":"A","t":"A"},"t":"Wrap"})", ""},
      {R"({"c":{"c":1,"c":1,"t":"B"},"t":"Wrap"})", ""},
      {R"({"c":{"c":1},"t":"Wrap"})", ""},
      {R"({"c":{"t":"a"},"t":"Wrap"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode(c.text), c.value);
  }
}

TEST(IpcJsonTagged, BudgetCountsSkippedLevelsOnlyInsideTrees) {
  auto deep = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Outer object (1) and inner object (2); the junk arrays start at level 3.
  auto buffered = [&](std::size_t levels) {
    // Putting "c" before "t" forces the content into a tree, where even the unknown key "x" has to
    // be stored and so counts towards the depth: 2 + 125 = 127 fits, 2 + 126 = 128 does not.
    return R"({"c":{"t":"B","c":5,"x":)" + deep(levels) + R"(},"t":"Wrap"})";
  };
  EXPECT_EQ(decode(buffered(125)), "Wrap:B5");  // reaches 127 levels
  EXPECT_EQ(decode(buffered(126)), "");         // reaches 128
  // With "t" first no tree is built; "x" is skipped in the text and its 5000 levels cost nothing.
  EXPECT_EQ(decode(R"({"t":"Wrap","c":{"t":"B","c":5,"x":)" + deep(5000) + "}}"), "Wrap:B5");
  // Coming before the tag is not enough to be buffered: "y" is an unknown key and is skipped,
  // whatever its depth.
  EXPECT_EQ(decode(R"({"y":)" + deep(5000) + R"(,"t":"Ping"})"), "Ping");
}

}  // namespace
