// The port-forward page's rules: stored records, the port cells, the add
// row and the tab argument.
#include "ui/models/port_forward_rules.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ui {
namespace {

// The comparison covers order as well as content. An empty list is a successful read with no
// rules, unlike a record without the member, which fails.
TEST(PortForwardRulesTest, ReadsTheRulesOfAStoredRecordInOrder) {
  auto rules =
      readPortForwards(R"({"alias":"x","port_forwards":[[8080,"localhost",80],[2222,"10.0.0.2",22]]})");
  ASSERT_TRUE(rules) << rules.error().text;
  EXPECT_EQ(rules.value(),
            (PortForwards{{8080, QStringLiteral("localhost"), 80}, {2222, QStringLiteral("10.0.0.2"), 22}}));
  auto empty = readPortForwards(R"({"port_forwards":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
}

// Each record fails at one step of readPortForwards, from parsing to the checks on a single rule.
TEST(PortForwardRulesTest, ARecordOfAnotherFormFailsTheRead) {
  struct Case {
    const char* name;
    std::string record;
  };
  // 8080.0 is a whole number but parses as a real, so it is no integer. 4294967296 is 2^32: it
  // parses as a 64-bit integer and fails only the int range test. In the case with a good rule
  // first, that rule must not come back alone. The last record pads itself with 2^20 characters,
  // which together with the text around them exceed the limit of 2^20.
  const Case cases[] = {
      {"not JSON", "{"},
      {"not an object", R"([[1,"a",2]])"},
      {"no member", R"({"alias":"x"})"},
      {"member not a list", R"({"port_forwards":{"a":1}})"},
      {"element not a list", R"({"port_forwards":[8080]})"},
      {"two elements", R"({"port_forwards":[[8080,"a"]]})"},
      {"four elements", R"({"port_forwards":[[8080,"a",80,1]]})"},
      {"real port", R"({"port_forwards":[[8080.0,"a",80]]})"},
      {"numeric text port", R"({"port_forwards":[["8080","a",80]]})"},
      {"host not text", R"({"port_forwards":[[8080,7,80]]})"},
      {"port past 32 bits", R"({"port_forwards":[[4294967296,"a",80]]})"},
      {"a bad element after a good one", R"({"port_forwards":[[1,"a",2],[1,"a",null]]})"},
      {"over the size bound", R"({"port_forwards":[],"pad":")" + std::string(1 << 20, 'x') + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(readPortForwards(c.record));
  }
}

TEST(PortForwardRulesTest, PortCellsKeepOnlyWholePortsWithoutLeadingZeros) {
  struct Case {
    const char* text;
    bool port;
  };
  // The accepted values take each branch of the pattern quoted in isPortCellText, with 59999,
  // 64999, 65499, 65529 and 65535 at the upper ends of the five-digit ones. 65536 is the first
  // value past the range. The last two cases are Unicode digits outside ASCII.
  const Case cases[] = {
      {"0", true},       {"7", true},      {"80", true},     {"999", true},   {"8080", true},
      {"10000", true},   {"59999", true},  {"64999", true},  {"65499", true}, {"65529", true},
      {"65535", true},   {"65536", false}, {"70000", false}, {"080", false},  {"00", false},
      {"", false},       {"-1", false},    {"+1", false},    {" 80", false},  {"8a", false},
      {"123456", false}, {"٣", false},     {"１", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(isPortCellText(text), c.port);
    // The filter has to agree with the predicate: the same text back, or an empty string.
    EXPECT_EQ(filterPortCell(text), c.port ? text : QString());
  }
}

// An empty host takes the default, blanks around a host are trimmed, and a host of blanks alone or
// an empty port gives no rule.
TEST(PortForwardRulesTest, TheAddRowReadsAsARuleOrNothing) {
  const auto rule = readAddRow(QStringLiteral("8080"), QString(), QStringLiteral("80"));
  ASSERT_TRUE(rule);
  EXPECT_EQ(*rule, (PortForward{8080, QStringLiteral("localhost"), 80}));
  EXPECT_EQ(readAddRow(QStringLiteral("1"), QStringLiteral(" example "), QStringLiteral("2"))->remoteHost,
            QStringLiteral("example"));
  EXPECT_FALSE(readAddRow(QStringLiteral("1"), QStringLiteral("   "), QStringLiteral("2")));
  EXPECT_FALSE(readAddRow(QString(), QStringLiteral("h"), QStringLiteral("2")));
  EXPECT_FALSE(readAddRow(QStringLiteral("1"), QStringLiteral("h"), QString()));
}

TEST(PortForwardRulesTest, TabArgumentsReadOrGiveAnError) {
  auto args = readPortForwardArgs(
      Json::parse(R"({"id":"123","password":"pw","connToken":"t","isRDP":true,"forceRelay":true})"));
  ASSERT_TRUE(args);
  EXPECT_EQ(args.value().id, QStringLiteral("123"));
  EXPECT_EQ(args.value().password, QStringLiteral("pw"));
  EXPECT_TRUE(args.value().isRDP);
  EXPECT_EQ(args.value().forceRelay, true);
  // The input has no such member, and its absence must not turn into true.
  EXPECT_FALSE(args.value().isSharedPassword);
  // A missing "isRDP" is the tunnel variant.
  EXPECT_FALSE(readPortForwardArgs(Json::parse(R"({"id":"123"})")).value().isRDP);

  // Each text is valid JSON, so the refusal comes from the checks in readPortForwardArgs and not
  // from the parser.
  const char* bad[] = {R"([])",
                       R"({"id":5})",
                       R"({"password":"x"})",
                       R"({"id":"1","password":5})",
                       R"({"id":"1","connToken":[]})",
                       R"({"id":"1","isRDP":"true"})",
                       R"({"id":"1","isSharedPassword":1})",
                       R"({"id":"1","forceRelay":"no"})"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(readPortForwardArgs(Json::parse(text)));
    // The same text wrapped in a JSON string shows that decodeNewPortForward passes the inner
    // error on.
    EXPECT_FALSE(decodeNewPortForward(Json(std::string(text))));
  }
  // Here the outer string is accepted and parsing its content fails.
  EXPECT_FALSE(decodeNewPortForward(Json("not json")));
  EXPECT_FALSE(decodeNewPortForward(Json::parse(R"({"id":"1"})")));  // an object, not its text
}

TEST(PortForwardRulesTest, TheCallLineMasksSecrets) {
  // Json built from a raw string is a JSON string, not an object, so this takes the branch that
  // parses the text before masking.
  const std::string line = portForwardCallLine(
      "new_port_forward", Json(R"({"id":"1","password":"hunter2","connToken":"tok"})"), 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(line.rfind("[Port Forward] call new_port_forward with args ", 0), 0u) << line;
  EXPECT_NE(line.find("from window 0"), std::string::npos) << line;
  EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  // The closing quote ties the search to the token's value as it would stand in the written JSON.
  EXPECT_EQ(line.find("tok\""), std::string::npos) << line;
  // Text that does not read shows its length only.
  EXPECT_EQ(portForwardCallLine("new_port_forward", Json("{\"password\":\"hunter2"), 3).find("hunter2"),
            std::string::npos);
}

}  // namespace
}  // namespace ui
