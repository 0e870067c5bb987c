// The line splitter and the JSON escape table.

#include <zyk_common/json_escape.hpp>
#include <zyk_common/lines.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyk_common {
namespace {

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : lines_of(text)) out.emplace_back(line);
  return out;
}

TEST(Lines, EndAtNewlineOrCrLfAndALastLineNeedsNoEnding) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    V lines;
  };
  const Case cases[] = {
      {"empty", "", V{}},
      {"one line without ending", "a", V{"a"}},
      {"ending gives no empty line after it", "a\n", V{"a"}},
      {"empty lines kept", "\n\na\n\nb", V{"", "", "a", "", "b"}},
      {"CRLF", "a\r\nb\r\n", V{"a", "b"}},
      {"lone CR stays inside", "a\rb\n\r", V{"a\rb", ""}},
      {"NUL is an ordinary byte", std::string("a\0b\nc", 5), V{std::string("a\0b", 3), "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.text), c.lines);
    EXPECT_EQ(first_line(c.text), c.lines.empty() ? "" : c.lines[0]);
  }
}

TEST(JsonEscape, QuoteBackslashAndControlsOnlyWithShortFormsWhereTheyExist) {
  for (int b = 0; b < 256; ++b) {
    auto c = static_cast<unsigned char>(b);
    SCOPED_TRACE(b);
    std::string out;
    bool escaped = c < 0x20 || c == '"' || c == '\\';
    ASSERT_EQ(json::needs_escape(c), escaped);
    if (!escaped) continue;
    json::append_escape(out, c);
    const char* hex = "0123456789abcdef";
    std::string expected = std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
    switch (c) {
      case '"':
        expected = "\\\"";
        break;
      case '\\':
        expected = "\\\\";
        break;
      case '\b':
        expected = "\\b";
        break;
      case '\f':
        expected = "\\f";
        break;
      case '\n':
        expected = "\\n";
        break;
      case '\r':
        expected = "\\r";
        break;
      case '\t':
        expected = "\\t";
        break;
      default:
        break;
    }
    EXPECT_EQ(out, expected);
    // What a reader makes of a short escape is the byte written.
    if (out.size() == 2) {
      EXPECT_EQ(json::kUnescape[static_cast<unsigned char>(out[1])], static_cast<char>(c));
    }
  }
  EXPECT_EQ(json::kUnescape['/'], '/');  // read, never written
  EXPECT_EQ(json::kUnescape['u'], 0);    // its hex digits are the reader's
  EXPECT_EQ(json::kUnescape['a'], 0);
  EXPECT_EQ(json::kUnescape['0'], 0);
}

}  // namespace
}  // namespace zyk_common
