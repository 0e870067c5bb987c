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

}  // namespace
