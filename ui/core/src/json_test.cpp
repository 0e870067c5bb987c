/*
 * Pins down the edges of the JSON helpers: which inputs count as not given, which as another kind,
 * and where the size, depth and int64 limits fall. The typed readers run against small literal
 * objects, and integer parsing runs through a table of texts. For refused JSON the message is
 * checked as well, which shows which limit did the refusing.
 */
#include "ui/core/json.hpp"
#include "ui/core/optional_member.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <string>

namespace ui {
namespace {

TEST(OptionalMemberTest, LeftOutAndNullAreNotGivenAndAnotherKindFails) {
  const Json object =
      Json::parse(R"({"text": "a", "flag": true, "real": 1.5, "whole": 800, "none": null, "list": [1]})");
  std::optional<QString> text;
  std::optional<bool> flag;
  std::optional<double> real;
  // The same three optionals go through both keys and must still be empty, so success here cannot
  // come from a value having been stored.
  for (const char* key : {"missing", "none"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(readOptionalMember(object, key, text));
    EXPECT_TRUE(readOptionalMember(object, key, flag));
    EXPECT_TRUE(readOptionalMember(object, key, real));
    EXPECT_FALSE(text || flag || real);
  }
  // These values stay in place for the failing reads below, which must not overwrite them.
  EXPECT_TRUE(readOptionalMember(object, "text", text));
  EXPECT_TRUE(readOptionalMember(object, "flag", flag));
  EXPECT_TRUE(readOptionalMember(object, "real", real));
  EXPECT_EQ(text, QStringLiteral("a"));
  EXPECT_EQ(flag, true);
  EXPECT_EQ(real, 1.5);

  // Another kind fails and leaves the value as it was.
  EXPECT_FALSE(readOptionalMember(object, "flag", text));
  EXPECT_FALSE(readOptionalMember(object, "list", text));
  EXPECT_FALSE(readOptionalMember(object, "text", flag));
  EXPECT_FALSE(readOptionalMember(object, "real", flag));
  EXPECT_FALSE(readOptionalMember(object, "whole", real));  // an integer is not a real
  EXPECT_FALSE(readOptionalMember(object, "text", real));
  EXPECT_EQ(text, QStringLiteral("a"));
  EXPECT_EQ(flag, true);
  EXPECT_EQ(real, 1.5);

  // A value that is not an object has no members.
  std::optional<QString> none;
  EXPECT_TRUE(readOptionalMember(Json::array(), "text", none));
  EXPECT_FALSE(none.has_value());
}

TEST(ParseIntegerTest, ReadsSignedDecimalAndHexWithinInt64AndNothingElse) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  // The edge cases come in pairs: 9223372036854775807 fits and one more does not, while the
  // negative side reaches one further. Spaces, fractions, exponents, a second sign and a prefix
  // without digits refuse the whole text; no leading part is returned.
  const Case cases[] = {
      {"123", 123},
      {"-1234", -1234},
      {"+7", 7},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"089", 89},  // no octal
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},  // 20 digits
      {"0x8000000000000000", std::nullopt},
      {"12 3", std::nullopt},
      {" 12", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"0xg", std::nullopt},
      {"1e3", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes keep the empty text and leading spaces visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(parseInteger(c.text), c.want);
  }
}

TEST(ReadJsonTest, RefusesOverSizeAndOverDepthBeforeParsingAndNonJson) {
  EXPECT_TRUE(readJson(R"({"a":[1,2]})", 64).ok());

  // This is 101 bytes of valid JSON, so only the size limit of 50 can refuse it.
  auto big = readJson(std::string(100, ' ') + "1", 50);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().text.find("over the limit"), std::string::npos);

  // Sixty-four arrays inside each other sit exactly on the depth limit, and their 128 bytes stay
  // well under the size limit.
  const std::string deep64 = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(readJson(deep64, 1000).ok());
  // Unbalanced on purpose: the depth is refused before the parser sees it.
  auto deep = readJson(std::string(65, '['), 1000);
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().text.find("deeper than 64"), std::string::npos);
  // Brackets inside strings do not count.
  EXPECT_TRUE(readJson("\"" + std::string(100, '[') + "\"", 1000).ok());

  // The unquoted key makes this a syntax error that passes both limits, so the refusal comes from
  // the parser.
  auto bad = readJson("{secret: 1}", 1000);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.find("secret"), std::string::npos);  // the input is not echoed
}

TEST(JsonReadsTest, TypedReadsTellIntegerFromReal) {
  // The members "i", "r" and "t" hold the same 800 as integer, real and string, so a reader that
  // converted would show up. The member "big" is the largest uint64_t, which has no int64_t
  // counterpart.
  const Json v =
      Json::parse(R"({"i":800,"r":800.0,"h":300.5,"t":"800","b":true,"n":null,"big":18446744073709551615})");
  EXPECT_EQ(jsonInteger(v, "i"), 800);
  EXPECT_EQ(jsonReal(v, "i"), std::nullopt);  // a stored 800 is no real
  EXPECT_EQ(jsonReal(v, "r"), 800.0);
  EXPECT_EQ(jsonInteger(v, "r"), std::nullopt);
  EXPECT_EQ(jsonInteger(v, "t"), std::nullopt);
  EXPECT_EQ(jsonText(v, "t"), "800");
  EXPECT_EQ(jsonBool(v, "b"), true);
  EXPECT_EQ(jsonText(v, "n"), std::nullopt);
  EXPECT_EQ(jsonInteger(v, "big"), std::nullopt);
  EXPECT_EQ(jsonInteger(v, "missing"), std::nullopt);
  EXPECT_EQ(jsonInteger(Json::array({1}), "i"), std::nullopt);
  // A real must be written with its ".0", or reading it back would turn it into an integer.
  EXPECT_EQ(writeJson(v.at("r")), "800.0");
  EXPECT_EQ(writeJson(v.at("h")), "300.5");
  EXPECT_EQ(writeJson(Json::parse(R"({"b":1,"a":2})")), R"({"b":1,"a":2})");  // member order kept
}

}  // namespace
}  // namespace ui
