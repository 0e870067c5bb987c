// The connection, chat and permission records carried by Login, ChatMessage
// and SwitchPermission: strict objects, any member order, extra members
// skipped, every field required exactly once.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "data_test_support.hpp"

namespace {

namespace ipc = libpallorin::ipc;
using OrderedJson = nlohmann::ordered_json;

// The baseline content that the cases alter: all 19 members, in the order in which a Login is
// written back. Ordered JSON keeps insertion order through dump(), and the last test compares
// written text with it, so moving a member here changes what that test expects.
OrderedJson login_fields() {
  return OrderedJson::parse(
      R"({"id":7,"is_file_transfer":true,"is_view_camera":false,"is_terminal":true,)"
      R"("peer_id":"123","name":"Ana","avatar":"a.png","authorized":true,"port_forward":"",)"
      R"("keyboard":true,"clipboard":false,"audio":true,"file":false,"file_transfer_enabled":true,)"
      R"("restart":false,"recording":true,"block_input":false,"privacy_mode":true,"from_switch":false})");
}

// The content's written text inside the message, with "t" first and with "c"
// first; both orders give the same outcome.
std::string decode_both_orders(const std::string& tag, const std::string& content) {
  // Tag and content are spliced in as raw text, unescaped, so a caller can pass content that a
  // JSON object could not hold, such as a repeated member. The content must be complete JSON by
  // itself.
  std::string t_first = R"({"t":")" + tag + R"(","c":)" + content + "}";
  // Here the content comes before the tag that tells which record it is.
  std::string c_first = R"({"c":)" + content + R"(,"t":")" + tag + R"("})";
  std::string a = ipc_test::show(ipc::parse_data_message(t_first));
  std::string b = ipc_test::show(ipc::parse_data_message(c_first));
  EXPECT_EQ(a, b) << content;
  return a;
}

TEST(IpcRecords, LoginChatAndPermissionRules) {
  struct Case {
    const char* name;
    std::string tag;
    // A function rather than a value, so each case builds its own content and no change leaks into
    // another.
    std::function<OrderedJson()> content;
    bool readable;
  };
  // Wraps one change to the baseline. The change is captured by value because the returned closure
  // runs later, after this call's parameter is gone.
  auto login = [](std::function<void(OrderedJson&)> change) {
    return [change] {
      OrderedJson j = login_fields();
      change(j);
      return j;
    };
  };
  // Range and type are checked apart: -1 is a valid id, 2147483648 is one above the largest int32
  // and is refused, and so are 1.5 and the text "7".
  const Case cases[] = {
      {"as written", "Login", login([](OrderedJson&) {}), true},
      {"reverse order", "Login",
       [] {
         OrderedJson j = login_fields();
         // Refilling an ordered object from the back is what reverses the dumped text: from_switch
         // comes first and id last.
         OrderedJson r = OrderedJson::object();
         std::vector<std::pair<std::string, OrderedJson>> members;
         for (const auto& [k, v] : j.items()) members.emplace_back(k, v);
         for (auto it = members.rbegin(); it != members.rend(); ++it) r[it->first] = it->second;
         return r;
       },
       true},
      {"extra member", "Login", login([](OrderedJson& j) { j["version"] = OrderedJson::parse(R"([1,{"a":null}])"); }),
       true},
      {"empty peer id", "Login", login([](OrderedJson& j) { j["peer_id"] = ""; }), true},
      {"id -1", "Login", login([](OrderedJson& j) { j["id"] = -1; }), true},
      {"no from_switch", "Login", login([](OrderedJson& j) { j.erase("from_switch"); }), false},
      {"no id", "Login", login([](OrderedJson& j) { j.erase("id"); }), false},
      {"id above int32", "Login", login([](OrderedJson& j) { j["id"] = 2147483648LL; }), false},
      {"id 1.5", "Login", login([](OrderedJson& j) { j["id"] = 1.5; }), false},
      {"id as text", "Login", login([](OrderedJson& j) { j["id"] = "7"; }), false},
      {"flag as number", "Login", login([](OrderedJson& j) { j["audio"] = 1; }), false},
      {"Name for name", "Login", login([](OrderedJson& j) {
         // Member names are case-sensitive: "Name" is skipped as an extra member, so the content
         // fails for want of "name".
         j.erase("name");
         j["Name"] = "Ana";
       }),
       false},
      {"as array", "Login",
       [] {
         // The right values in declared order but without names: a record is not read by position.
         OrderedJson a = OrderedJson::array();
         OrderedJson fields = login_fields();
         for (const auto& [k, v] : fields.items()) a.push_back(v);
         return a;
       },
       false},
      {"null", "Login", [] { return OrderedJson(nullptr); }, false},
      {"empty text", "ChatMessage", [] { return OrderedJson::parse(R"({"text":""})"); }, true},
      {"text null", "ChatMessage", [] { return OrderedJson::parse(R"({"text":null})"); }, false},
      {"no text", "ChatMessage", [] { return OrderedJson::parse(R"({"Text":"x"})"); }, false},
      {"permission", "SwitchPermission", [] { return OrderedJson::parse(R"({"enabled":false,"name":"audio"})"); },
       true},
      {"enabled as text", "SwitchPermission",
       [] { return OrderedJson::parse(R"({"name":"audio","enabled":"true"})"); }, false},
      {"permission as array", "SwitchPermission", [] { return OrderedJson::parse(R"(["audio",true])"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = decode_both_orders(c.tag, c.content().dump());
    // A refused message is shown as exactly "no message"; other text means that it was read.
    EXPECT_EQ(out != "no message", c.readable) << out;
  }
  // A member given twice, even with the same value (nlohmann cannot build it).
  EXPECT_EQ(decode_both_orders("ChatMessage", R"({"text":"a","text":"a"})"), "no message");
  // The repeats are neither adjacent nor equal, so the duplicate has to be noticed across another
  // member.
  EXPECT_EQ(decode_both_orders("SwitchPermission", R"({"name":"a","enabled":true,"name":"b"})"),
            "no message");
}

TEST(IpcRecords, ReadsFieldsInAnyOrderIntoTheirPlaces) {
  OrderedJson j = login_fields();
  std::vector<std::pair<std::string, OrderedJson>> members;
  for (const auto& [k, v] : j.items()) members.emplace_back(k, v);
  OrderedJson reversed = OrderedJson::object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) reversed[it->first] = it->second;
  auto message = ipc::parse_data_message(R"({"t":"Login","c":)" + reversed.dump() + "}");
  // Stops the test here on a refused message, since the next line dereferences it.
  ASSERT_TRUE(message);
  const auto& login = std::get<ipc::data::Login>(*message);
  EXPECT_EQ(login.id, 7);
  EXPECT_TRUE(login.is_file_transfer);
  EXPECT_TRUE(login.is_terminal);
  EXPECT_EQ(login.peer_id, "123");
  EXPECT_EQ(login.name, "Ana");
  EXPECT_EQ(login.avatar, "a.png");
  EXPECT_TRUE(login.recording);
  EXPECT_TRUE(login.privacy_mode);
  EXPECT_FALSE(login.from_switch);
  // Written back in declared order.
  EXPECT_EQ(ipc_test::text_of(*message), R"({"t":"Login","c":)" + j.dump() + "}");
}

}  // namespace
