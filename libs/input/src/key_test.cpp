/*
 * Pins the key and mouse button names, their numeric order and their log text. The order matters
 * because other code uses it as an index, and names are checked in both directions so that the
 * table and the enum cannot drift apart. Log text is compared through to_string, fmt and the test
 * framework's printer, which must agree.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <input/key.hpp>

namespace {

using input::Key;
using input::KeyKind;
using input::MouseButton;

// The order is the injector's table index: pin the places where a list
// sorted by name would differ, and both ends.
TEST(Key, IndicesFollowTheDeclaredOrder) {
  // Checks sample positions, among them the step from Windows (34) to Numpad0 (35), where
  // alphabetical order ends. Layout and Raw close the list at 80 and 81.
  struct Case {
    std::string_view name;
    std::size_t index;
  } cases[] = {
      {"Alt", 0},      {"Escape", 8},    {"F1", 9},        {"F10", 10},       {"F12", 12},
      {"F2", 13},      {"F9", 20},       {"Home", 21},     {"Windows", 34},   {"Numpad0", 35},
      {"Numpad9", 44}, {"Cancel", 45},   {"Kanji", 53},    {"Separator", 62}, {"VolumeUp", 63},
      {"Apps", 69},    {"Multiply", 70}, {"RightAlt", 79}, {"Layout", 80},    {"Raw", 81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kind = input::key_kind_from_name(c.name);
    // Stops the test here if the name is unknown, because the next lines dereference the optional.
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(Key(*kind).index(), c.index);
    EXPECT_EQ(input::key_name(*kind), c.name);
  }
  // Every name is distinct, so a name always leads back to its own index.
  for (std::size_t i = 0; i < input::kKeyVariantCount; ++i) {
    // The lookup returns the first match, so a duplicated name would give the earlier index and
    // fail for the later one.
    EXPECT_EQ(input::key_kind_from_name(input::kKeyNames[i]), static_cast<KeyKind>(i)) << input::kKeyNames[i];
  }
  // Near misses: wrong case, no text, a key beyond F12, a trailing space, and the log form with
  // its content.
  for (std::string_view bad : {"alt", "ALT", "", "F13", "Alt ", "Layout('a')"}) {
    EXPECT_FALSE(input::key_kind_from_name(bad).has_value()) << bad;
  }
}

TEST(Key, ContentBelongsToItsKindAndTakesPartInEquality) {
  EXPECT_EQ(Key::layout(U'a').character(), U'a');
  // Asking a key for content that belongs to another kind gives 0 and not the stored number.
  EXPECT_EQ(Key::layout(U'a').code(), 0);
  EXPECT_EQ(Key::raw(65535).code(), 65535);
  EXPECT_EQ(Key::raw(97).character(), 0u);
  EXPECT_NE(Key::layout(U'a'), Key::layout(U'b'));
  // Both hold the number 97, so only the kind sets them apart.
  EXPECT_NE(Key::raw(97), Key::layout(U'a'));
  EXPECT_EQ(Key(KeyKind::Alt), Key(KeyKind::Alt));
  EXPECT_NE(Key(KeyKind::Alt), Key(KeyKind::Option));
  EXPECT_NE(Key(KeyKind::Windows), Key(KeyKind::RWin));
}

TEST(Key, LogTextForms) {
  // The expected text spells non-ASCII characters as UTF-8 bytes: U+00E9 is C3 A9. Quotes and
  // backslashes are escaped, while DEL and a lone surrogate, which UTF-8 cannot encode, appear as
  // hex.
  struct Case {
    Key key;
    std::string_view text;
  } cases[] = {
      {Key(KeyKind::Alt), "Alt"},
      {Key(KeyKind::NumpadEnter), "NumpadEnter"},
      {Key::layout(U'a'), "Layout('a')"},
      {Key::layout(U'\u00e9'), "Layout('\xc3\xa9')"},
      {Key::layout(U'\U0001F600'), "Layout('\xf0\x9f\x98\x80')"},
      {Key::layout(U'\''), "Layout('\\'')"},
      {Key::layout(U'\\'), "Layout('\\\\')"},
      {Key::layout(U'\n'), "Layout('\\n')"},
      {Key::layout(U'\x7f'), "Layout('\\u{7f}')"},
      {Key::layout(char32_t{0xD800}), "Layout('\\u{d800}')"},
      {Key::raw(12), "Raw(12)"},
      {Key::raw(0), "Raw(0)"},
      {Key::raw(65535), "Raw(65535)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(input::to_string(c.key), c.text);
    EXPECT_EQ(fmt::format("{}", c.key), c.text);
    EXPECT_EQ(testing::PrintToString(c.key), c.text);
  }
}

TEST(MouseButton, NamesOrderAndLogForm) {
  const std::string_view expected[] = {"Left",     "Middle",     "Right",      "Back",       "Forward",
                                       "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};
  // Guards the loop below, which indexes expected by the library's count and would run past its
  // end if a button were added.
  ASSERT_EQ(std::size(expected), input::kMouseButtonCount);
  for (std::size_t i = 0; i < input::kMouseButtonCount; ++i) {
    auto button = input::mouse_button_from_name(expected[i]);
    ASSERT_TRUE(button.has_value()) << expected[i];
    EXPECT_EQ(static_cast<std::size_t>(*button), i);
    EXPECT_EQ(fmt::format("{}", *button), expected[i]);
  }
  // Names are case-sensitive, and key names are not accepted for buttons.
  EXPECT_FALSE(input::mouse_button_from_name("left").has_value());
  EXPECT_FALSE(input::mouse_button_from_name("Alt").has_value());
}

}  // namespace
