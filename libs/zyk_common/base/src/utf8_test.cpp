#include <zyk_common/utf8.hpp>

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ValidityAndReplacementOfMaximalInvalidParts) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
    size_t chars;
  };
  const Case cases[] = {
      {"ASCII", "abc", true, "abc", 3},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
      {"lone continuation",
       "a\x80"
       "b",
       false, "a" + fffd + "b", 3},
      {"overlong", "\xC0\xAF", false, fffd + fffd, 2},
      {"surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd, 4},
      {"truncated sequence is one replacement",
       "\xE2\x82"
       "x",
       false, fffd + "x", 2},
      {"truncated at the end", "x\xF0\x9F\x98", false, "x" + fffd, 2},
      {"NUL is valid", std::string("a\0b", 3), true, std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zyk_common::is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(zyk_common::utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(zyk_common::utf8_char_count(c.bytes), c.chars);
  }
}

// Every boundary of the strict rule, alone and behind the eight-byte ASCII
// run that the validator skips in one step.
TEST(Utf8, StrictValidationAndSequenceLengths) {
  struct Case {
    std::string text;
    size_t length;  // of the sequence at the start; 0: none
  };
  const Case cases[] = {
      {"a", 1},
      {"\xc3\xa9", 2},
      {"\xed\x9f\xbf", 3},
      {"\xee\x80\x80", 3},
      {"\xef\xbf\xbf", 3},
      {"\xf0\x90\x80\x80", 4},
      {"\xf4\x8f\xbf\xbf", 4},
      {"\x80", 0},
      {"\xc0\x80", 0},
      {"\xc1\xbf", 0},
      {"\xe0\x80\x80", 0},
      {"\xe0\x9f\xbf", 0},
      {"\xed\xa0\x80", 0},
      {"\xed\xbf\xbf", 0},
      {"\xf0\x80\x80\x80", 0},
      {"\xf0\x8f\xbf\xbf", 0},
      {"\xf4\x90\x80\x80", 0},
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
      {"\xe2\x82", 0},
      {"\xc3", 0},
      {"\xc3(", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(zyk_common::utf8_sequence_length(c.text), c.length);
    bool valid = c.length == c.text.size();
    EXPECT_EQ(zyk_common::is_valid_utf8(c.text), valid);
    // At every offset around the eight-byte steps, and followed by text.
    for (size_t pad = 0; pad <= 17; ++pad) {
      std::string at = std::string(pad, 'x') + c.text + "tail";
      ASSERT_EQ(zyk_common::is_valid_utf8(at), valid) << "after " << pad << " ASCII bytes";
    }
  }
  EXPECT_EQ(zyk_common::utf8_sequence_length(""), 0u);
  EXPECT_TRUE(zyk_common::is_valid_utf8(""));
  EXPECT_TRUE(zyk_common::is_valid_utf8("plain ascii text, longer than eight"));
}

}  // namespace
