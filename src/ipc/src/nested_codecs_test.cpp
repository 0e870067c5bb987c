/*
 * Checks the key, mouse button and whiteboard codecs for exact written text, for round trips and
 * for which inputs they refuse. Most reads go through a helper that decodes the same JSON once
 * straight from text and once by way of a buffered tree, so that both paths are held to their
 * expected results. The tables give an expected value per path where the two differ and a single
 * one where they must agree. Failed writes are seen through the writer's state or a marker string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nested_codecs.hpp"

namespace {

namespace ipc = libpallorin::ipc;
namespace ij = zyk_common::ipc_json;
namespace wb = libpallorin::ipc::whiteboard;
using input::Key;
using input::KeyKind;
using input::MouseButton;
using ipc::CustomEvent;

// Uses a non-fatal check, so a failed writer is reported and its text still comes back for the
// comparison that follows.
template <typename C>
std::string write_text(const typename C::value_type& v) {
  ij::Writer w;
  C::write(w, v);
  EXPECT_FALSE(w.failed());
  return w.text();
}

// The value read from the text itself, and the one read from a buffered
// tree of it (as when "c" comes before "t"): each reader has its own path.
template <typename C>
struct BothReads {
  // Empty when that path refused the input, which lets a table row expect a refusal by writing {}.
  std::optional<typename C::value_type> text;
  std::optional<typename C::value_type> tree;
};

template <typename C>
BothReads<C> read_both(std::string_view json) {
  BothReads<C> out;
  {
    ij::Reader r(json);
    typename C::value_type v{};
    // at_end makes leftover input count as a refusal, so a codec that stops too early cannot pass.
    if (C::read(r, v) && r.at_end()) out.text = v;
  }
  {
    ij::Reader r(json);
    ij::BufferedTree tree;
    typename C::value_type v{};
    // The order matters: the tree is parsed to its end first, and only then is its root handed to
    // the codec.
    if (ij::parse_buffered_content(r, tree) && r.at_end() && C::read(tree.root(), v)) out.tree = v;
  }
  return out;
}

std::vector<Key> every_key() {
  std::vector<Key> keys;
  // Builds each plain kind from its number, so the plain kinds must be numbered from zero without
  // gaps.
  for (std::size_t i = 0; i < input::kPlainKeyCount; ++i) keys.emplace_back(static_cast<KeyKind>(i));
  // Covers UTF-8 lengths from one to four bytes, characters that JSON must escape, and the highest
  // code point, U+10FFFF.
  for (char32_t c : {U'a', U'\0', U'"', U'\\', U'\x7f', U'\u00e9', U'\uFFFF', U'\U0001F600', U'\U0010FFFF'}) {
    keys.push_back(Key::layout(c));
  }
  // Zero and 65535 are the two ends of the uint16_t range.
  for (uint16_t code : {0, 36, 65535}) keys.push_back(Key::raw(code));
  return keys;
}

TEST(KeyJson, WrittenFormsAndRoundTripOfEveryVariant) {
  EXPECT_EQ(write_text<ipc::codec::KeyCodec>(Key(KeyKind::Alt)), R"("Alt")");
  EXPECT_EQ(write_text<ipc::codec::KeyCodec>(Key(KeyKind::NumpadEnter)), R"("NumpadEnter")");
  EXPECT_EQ(write_text<ipc::codec::KeyCodec>(Key::layout(U'a')), R"({"Layout":"a"})");
  EXPECT_EQ(write_text<ipc::codec::KeyCodec>(Key::layout(U'"')), R"({"Layout":"\""})");
  EXPECT_EQ(write_text<ipc::codec::KeyCodec>(Key::raw(36)), R"({"Raw":36})");

  for (const Key& key : every_key()) {
    SCOPED_TRACE(input::to_string(key));
    std::string text = write_text<ipc::codec::KeyCodec>(key);
    auto back = read_both<ipc::codec::KeyCodec>(text);
    EXPECT_EQ(back.text, key);
    EXPECT_EQ(back.tree, key);
    // Parsing with a second JSON library and dumping again must give the same bytes. This holds
    // the output to valid, compact JSON with the same escaping as that library.
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);
  }
}

TEST(KeyJson, ALayoutThatIsNoScalarValueFailsTheWriter) {
  // The first and last surrogate, and the first number past U+10FFFF, are the edges of what
  // is_scalar_value refuses.
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    ij::Writer w;
    ipc::codec::KeyCodec::write(w, Key::layout(c));
    // The cast makes the failure message show a number.
    EXPECT_TRUE(w.failed()) << static_cast<uint32_t>(c);
  }
}

// Each row has two expectations because {"Alt":{}} is read from a tree but not from text. An empty
// expectation means the input must be refused, as with 65536, one past the largest raw code, or
// 12.0, which is whole but not written as an integer.
TEST(KeyJson, ReadingTable) {
  struct Case {
    std::string_view json;
    std::optional<Key> text;  // from the text
    std::optional<Key> tree;  // from a buffered tree
  };
  const Key alt(KeyKind::Alt);
  const Case cases[] = {
      {R"("Alt")", alt, alt},
      {R"("alt")", {}, {}},
      {R"("F10")", Key(KeyKind::F10), Key(KeyKind::F10)},
      {R"({"Alt":null})", alt, alt},
      {R"({"Alt":{}})", {}, alt},  // the empty object only from a tree
      {R"({"Alt":1})", {}, {}},
      {R"({"Alt":null,"Shift":null})", {}, {}},
      {R"({})", {}, {}},
      {R"("Layout")", {}, {}},
      {R"("Raw")", {}, {}},
      {R"({"Layout":"a"})", Key::layout(U'a'), Key::layout(U'a')},
      {R"({"Layout":"\u00e9"})", Key::layout(U'\u00e9'), Key::layout(U'\u00e9')},
      {R"({"Layout":"\ud83d\ude00"})", Key::layout(U'\U0001F600'), Key::layout(U'\U0001F600')},
      {"{\"Layout\":\"\xf0\x9f\x98\x80\"}", Key::layout(U'\U0001F600'), Key::layout(U'\U0001F600')},
      {R"({"Layout":"ab"})", {}, {}},
      {R"({"Layout":"e\u0301"})", {}, {}},  // two scalar values, one grapheme
      {R"({"Layout":""})", {}, {}},
      {R"({"Layout":null})", {}, {}},
      {R"({"Layout":97})", {}, {}},
      {R"({"Raw":0})", Key::raw(0), Key::raw(0)},
      {R"({"Raw":65535})", Key::raw(65535), Key::raw(65535)},
      {R"({"Raw":65536})", {}, {}},
      {R"({"Raw":-1})", {}, {}},
      {R"({"Raw":12.0})", {}, {}},
      {R"({"Raw":"12"})", {}, {}},
      {R"({"Raw":null})", {}, {}},
      {R"(12)", {}, {}},
      {R"(null)", {}, {}},
      {R"(["Alt"])", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read_both<ipc::codec::KeyCodec>(c.json);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.tree, c.tree);
  }
}

TEST(MouseButtonJson, EveryButtonRoundTripsAndOnlyItsFormsRead) {
  for (std::size_t i = 0; i < input::kMouseButtonCount; ++i) {
    auto button = static_cast<MouseButton>(i);
    std::string text = write_text<ipc::codec::MouseButtonCodec>(button);
    // Ties the enum order to kMouseButtonNames: the button numbered i must be written as entry i
    // of that array.
    EXPECT_EQ(text, "\"" + std::string(input::kMouseButtonNames[i]) + "\"");
    auto back = read_both<ipc::codec::MouseButtonCodec>(text);
    EXPECT_EQ(back.text, button);
    EXPECT_EQ(back.tree, button);
  }
  // As with keys, the empty object splits the two paths. Names are case-sensitive, and a key's
  // name such as "Alt" is no button.
  struct Case {
    std::string_view json;
    std::optional<MouseButton> text;
    std::optional<MouseButton> tree;
  } cases[] = {
      {R"({"Left":null})", MouseButton::Left, MouseButton::Left},
      {R"({"Left":{}})", {}, MouseButton::Left},
      {R"("left")", {}, {}},
      {R"("Alt")", {}, {}},
      {R"(0)", {}, {}},
      {R"({})", {}, {}},
      {R"({"Left":null,"Right":null})", {}, {}},
      {R"({"Left":0})", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read_both<ipc::codec::MouseButtonCodec>(c.json);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.tree, c.tree);
  }
}

std::string event_text(const CustomEvent& e) {
  ij::Writer w;
  ipc::write_custom_event(w, e);
  // finish() is called on an rvalue, so the writer is given up here and its result tells success
  // from failure.
  auto r = std::move(w).finish();
  // The marker is not valid JSON, so it cannot be mistaken for a written event.
  return r.ok() ? r.value() : "<failed>";
}

TEST(WhiteboardJson, WrittenForms) {
  EXPECT_EQ(event_text(wb::Clear{}), R"({"t":"Clear"})");
  EXPECT_EQ(event_text(wb::Exit{}), R"({"t":"Exit"})");
  // 4294967295 is the largest uint32_t and would come out as -1 if argb were written as signed,
  // while btns must keep its sign. The empty text is still written as a member.
  EXPECT_EQ(event_text(wb::Cursor{1.5f, -2.0f, 4294967295u, -1, ""}),
            R"({"t":"Cursor","c":{"t":"Cursor","x":1.5,"y":-2.0,"argb":4294967295,"btns":-1,"text":""}})");
  // 0.1f has to appear as 0.1, not as the longer digits of its double value, and the quote in the
  // text must be escaped while the two-byte character stays as it is.
  EXPECT_EQ(event_text(wb::Cursor{0.1f, 3e20f, 0, std::numeric_limits<int32_t>::min(), "\xc3\xa9\""}),
            "{\"t\":\"Cursor\",\"c\":{\"t\":\"Cursor\",\"x\":0.1,\"y\":3e20,\"argb\":0,"
            "\"btns\":-2147483648,\"text\":\"\xc3\xa9\\\"\"}}");

  ij::Writer w;
  // The object is opened by hand because serialize_whiteboard_content adds only the "c" member and
  // leaves the closing brace to its caller.
  w.raw("{\"t\":\"Whiteboard\"");
  ipc::serialize_whiteboard_content(w, {"abc", wb::Clear{}});
  w.end_object();
  EXPECT_EQ(w.text(), R"({"t":"Whiteboard","c":["abc",{"t":"Clear"}]})");
}

// Nobody can read a null position: writing one fails instead of sending it.
TEST(WhiteboardJson, ANonFinitePositionFailsTheWriter) {
  const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float v : bad) {
    // The bad value is tried in x and then in y, since each field names its own codec and one
    // could lose the finite check without the other.
    EXPECT_EQ(event_text(wb::Cursor{v, 0, 0, 0, ""}), "<failed>") << v;
    EXPECT_EQ(event_text(wb::Cursor{0, v, 0, 0, ""}), "<failed>") << v;
  }
}

TEST(WhiteboardJson, EveryVariantRoundTrips) {
  // The largest float and the smallest denormal show that the written digits lose nothing, and the
  // newline in the text has to survive escaping.
  const CustomEvent events[] = {
      wb::Cursor{1.5f, -2.0f, 4294967295u, -1, ""},
      wb::Cursor{std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 1,
                 std::numeric_limits<int32_t>::max(), "x\ny"},
      wb::Clear{},
      wb::Exit{},
  };
  for (const auto& e : events) {
    std::string text = event_text(e);
    SCOPED_TRACE(text);
    auto back = read_both<ipc::codec::CustomEventCodec>(text);
    EXPECT_EQ(back.text, e);
    EXPECT_EQ(back.tree, e);
  }
}

// Both paths must agree on every row here. An event without a payload may omit "c" or give null,
// but {} is refused even from a tree, unlike for keys and buttons. Unknown members are skipped,
// while repeated or missing ones fail, and the array form needs exactly five elements.
TEST(WhiteboardJson, EventReadingTable) {
  // 3.0 and -0.5 are exact in binary, so 3, 3.0 and -5e-1 in the rows compare equal to these
  // values.
  const CustomEvent cursor = wb::Cursor{3.0f, -0.5f, 7, -2, "t"};
  struct Case {
    std::string_view json;
    // The limit rows go just past each range: 4294967296 is one above uint32_t, 2147483648 and
    // -2147483649 lie one outside int32_t, and 1e39 is beyond the largest float, about 3.4e38.
    std::optional<CustomEvent> expected;  // the same from the text and from a tree
  } cases[] = {
      {R"({"t":"Clear"})", wb::Clear{}},
      {R"({"t":"Exit","c":null})", wb::Exit{}},
      {R"({"c":null,"t":"Exit"})", wb::Exit{}},
      {R"({"t":"Exit","c":{}})", {}},
      {R"({"t":"Exit","c":0})", {}},
      {R"({"t":"exit"})", {}},
      {R"({"t":"Cursor"})", {}},
      {R"({"t":"Cursor","c":null})", {}},
      {R"({"t":"Clear","t":"Clear"})", {}},
      {R"({"t":"Clear","junk":[1,{"t":2}]})", wb::Clear{}},
      {R"(["Clear",null])", wb::Clear{}},
      {R"(["Clear"])", {}},
      {R"({"t":"Cursor","c":{"t":"Cursor","x":3,"y":-0.5,"argb":7,"btns":-2,"text":"t"}})", cursor},
      {R"({"c":{"text":"t","btns":-2,"argb":7,"y":-5e-1,"x":3.0},"t":"Cursor"})", cursor},
      {R"({"t":"Cursor","c":{"x":3,"y":-0.5,"argb":7,"btns":-2,"text":"t"}})", cursor},
      {R"({"t":"Cursor","c":{"t":"Other","x":3,"y":-0.5,"argb":7,"btns":-2,"text":"t","z":[]}})", cursor},
      {R"({"t":"Cursor","c":[3,-0.5,7,-2,"t"]})", cursor},
      {R"(["Cursor",[3,-0.5,7,-2,"t"]])", cursor},
      {R"({"t":"Cursor","c":[3,-0.5,7,-2]})", {}},
      {R"({"t":"Cursor","c":[3,-0.5,7,-2,"t",0]})", {}},
      {R"({"t":"Cursor","c":{"x":3,"y":-0.5,"argb":7,"btns":-2}})", {}},
      {R"({"t":"Cursor","c":{"x":3,"x":3,"y":-0.5,"argb":7,"btns":-2,"text":"t"}})", {}},
      {R"({"t":"Cursor","c":{"x":null,"y":-0.5,"argb":7,"btns":-2,"text":"t"}})", {}},
      {R"({"t":"Cursor","c":{"x":"3","y":-0.5,"argb":7,"btns":-2,"text":"t"}})", {}},
      {R"({"t":"Cursor","c":{"x":1e39,"y":-0.5,"argb":7,"btns":-2,"text":"t"}})", {}},
      {R"({"t":"Cursor","c":{"x":3,"y":-0.5,"argb":-1,"btns":-2,"text":"t"}})", {}},
      {R"({"t":"Cursor","c":{"x":3,"y":-0.5,"argb":4294967296,"btns":-2,"text":"t"}})", {}},
      {R"({"t":"Cursor","c":{"x":3,"y":-0.5,"argb":7,"btns":2147483648,"text":"t"}})", {}},
      {R"({"t":"Cursor","c":{"x":3,"y":-0.5,"argb":7,"btns":-2147483649,"text":"t"}})", {}},
      {R"({"t":"Cursor","c":{"x":3,"y":-0.5,"argb":7.0,"btns":-2,"text":"t"}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read_both<ipc::codec::CustomEventCodec>(c.json);
    EXPECT_EQ(got.text, c.expected);
    EXPECT_EQ(got.tree, c.expected);
  }
}

TEST(WhiteboardJson, EntryPointsAgreeWithTheOneDescription) {
  // These positions follow the order of the variants, so reordering the variants changes what
  // callers get back.
  EXPECT_EQ(ipc::custom_event_variant_from_name("Cursor"), 0u);
  EXPECT_EQ(ipc::custom_event_variant_from_name("Clear"), 1u);
  EXPECT_EQ(ipc::custom_event_variant_from_name("Exit"), 2u);
  EXPECT_FALSE(ipc::custom_event_variant_from_name("clear").has_value());

  // The reader takes a variant as a bare name or as a one-entry object, again with {} accepted
  // from a tree alone. The number 2 is refused although it is the position of "Exit".
  struct Case {
    std::string_view json;
    std::optional<std::size_t> text;
    std::optional<std::size_t> tree;
  } cases[] = {
      {R"("Exit")", 2, 2}, {R"({"Exit":null})", 2, 2}, {R"({"Exit":{}})", {}, 2}, {R"("Other")", {}, {}},
      {"2", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ij::Reader r(c.json);
    EXPECT_EQ(ipc::custom_event_variant_from_json(r), c.text);
    // The first reader has already been advanced by the text path, so the tree is built from a
    // fresh one.
    ij::Reader r2(c.json);
    ij::BufferedTree tree;
    // Fatal, because the root of a tree that failed to parse would make the next check
    // meaningless.
    ASSERT_TRUE(ij::parse_buffered_content(r2, tree));
    EXPECT_EQ(ipc::custom_event_variant_from_content(tree.root()), c.tree);
  }
}

}  // namespace
