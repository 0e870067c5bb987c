#include "gen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace {

using bridge_gen::Catalogue;
using nlohmann::json;

std::string read(const char* path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

json row(const std::string& name, const std::string& kind, const std::string& result,
         json args = json::array()) {
  return {{"name", name},
          {"group", bridge_gen::group_of(name)},
          {"kind", kind},
          {"args", args},
          {"result", result}};
}

std::string refusal(const json& doc, bool counts = false) {
  auto r = bridge_gen::parse(doc.dump(), {counts});
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  return {};
}

TEST(BridgeGen, MethodNames) {
  struct Case {
    const char* op;
    const char* method;
  } cases[] = {
      {"main_get_option", "mainGetOption"},
      {"main_generate2fa", "mainGenerate2Fa"},
      {"session_send2fa", "sessionSend2Fa"},
      {"translate", "translate"},
      {"cm_init", "cmInit"},
      {"main_get_app_name_sync", "mainGetAppNameSync"},
      {"session_get_rgba_size", "sessionGetRgbaSize"},
      {"x2y3z_w", "x2Y3ZW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(bridge_gen::method_name(c.op), c.method);
  }
}

TEST(BridgeGen, FixtureParsesWithoutCountsAndIsRefusedWithThem) {
  const std::string text = read(BRIDGE_GEN_FIXTURE);
  auto ok = bridge_gen::parse(text, {false});
  ASSERT_TRUE(std::holds_alternative<Catalogue>(ok)) << std::get<std::string>(ok);
  EXPECT_GT(std::get<Catalogue>(ok).operations.size(), 30u);
  auto counted = bridge_gen::parse(text, {true});
  ASSERT_TRUE(std::holds_alternative<std::string>(counted));
  EXPECT_NE(std::get<std::string>(counted).find("expected 283"), std::string::npos);
}

TEST(BridgeGen, RefusesBrokenRows) {
  const json text_arg = json::array({{{"name", "k"}, {"form", "text"}, {"secret", false}}});
  struct Case {
    const char* name;
    json doc;
    const char* expect;
  } cases[] = {
      {"not json", json("{"), "not valid JSON"},  // replaced below
      {"no list", json{{"ops", json::array()}}, "'operations' list"},
      {"duplicate name",
       json{{"operations", {row("cm_init", "async", "nothing"), row("cm_init", "sync", "bool")}}},
       "appears twice"},
      {"unknown kind", json{{"operations", {row("cm_init", "later", "nothing")}}}, "unknown kind 'later'"},
      {"unknown result", json{{"operations", {row("cm_init", "async", "float")}}},
       "unknown result form 'float'"},
      {"unknown arg form",
       json{{"operations",
             {row("cm_x", "async", "nothing",
                  json::array({{{"name", "a"}, {"form", "int16"}, {"secret", false}}}))}}},
       "unknown argument form 'int16'"},
      {"stream result on async",
       json{{"operations", {row("session_start", "async", "stream of EventToUI", text_arg)}}},
       "stream result"},
      {"stream with plain result", json{{"operations", {row("start_x", "stream", "text")}}},
       "non-stream result"},
      {"group mismatch",
       json{{"operations",
             {{{"name", "cm_init"},
               {"group", "main"},
               {"kind", "async"},
               {"args", json::array()},
               {"result", "nothing"}}}}},
       "does not match"},
      {"duplicate argument",
       json{{"operations", {row("cm_x", "async", "nothing", json::array({text_arg[0], text_arg[0]}))}}},
       "appears twice"},
      {"secret not bool",
       json{{"operations",
             {row("cm_x", "async", "nothing",
                  json::array({{{"name", "a"}, {"form", "text"}, {"secret", "yes"}}}))}}},
       "bool 'secret'"},
      {"bad name", json{{"operations", {row("Main-x", "sync", "bool")}}}, "bad operation name"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string e = std::string(c.name) == "not json" ? std::get<std::string>(bridge_gen::parse("{", {false}))
                                                      : refusal(c.doc);
    EXPECT_NE(e.find(c.expect), std::string::npos) << e;
  }
}

// A catalogue with the real file's counts; `tweak` breaks one of them.
json counted_doc(int main_ops, int sync_ops) {
  json ops = json::array();
  int sync_left = sync_ops;
  int async_left = 197;
  auto add = [&](const std::string& name) {
    if (sync_left > 0) {
      ops.push_back(row(name, "sync", "bool"));
      --sync_left;
    } else if (async_left > 0) {
      ops.push_back(row(name, "async", "nothing"));
      --async_left;
    } else {
      ops.push_back(row(name, "async", "nothing"));
    }
  };
  for (int i = 0; i < main_ops; ++i) add("main_op" + std::to_string(i));
  for (int i = 0; i < 109; ++i) add("session_op" + std::to_string(i));
  for (int i = 0; i < 18; ++i) add("cm_op" + std::to_string(i));
  for (int i = 0; i < 29; ++i) add("other_op" + std::to_string(i));
  for (int i = 0; i < 3; ++i) ops.push_back(row("stream_op" + std::to_string(i), "stream", "stream of text"));
  return json{{"operations", ops}};
}

TEST(BridgeGen, CountsApplyToTheRealFileOnly) {
  EXPECT_EQ(refusal(counted_doc(124, 83), true), "");
  EXPECT_NE(refusal(counted_doc(125, 83), true).find("expected 283 in all"), std::string::npos);
  EXPECT_NE(refusal(counted_doc(124, 84), true).find("expected 83 sync"), std::string::npos);
  EXPECT_EQ(refusal(counted_doc(124, 84), false), "");
}

TEST(BridgeGen, EmitsDeclarationsForEveryKind) {
  auto parsed = bridge_gen::parse(read(BRIDGE_GEN_FIXTURE), {false});
  auto files = bridge_gen::emit(std::get<Catalogue>(parsed));
  const std::string& c = files.at("include/bridge/wire_api.h");
  EXPECT_NE(c.find("typedef WireSyncReturn (*wire_is_custom_client_t)(void);"), std::string::npos);
  EXPECT_NE(c.find("typedef void (*wire_set_local_ui_option_t)(int64_t, struct wire_uint_8_list *, "
                   "struct wire_uint_8_list *);"),
            std::string::npos);
  const std::string& h = files.at("include/bridge/pallorin_impl.hpp");
  EXPECT_NE(h.find("Future<void> setLocalUiOption(const QString& k, const QString& v) override;"),
            std::string::npos);
  EXPECT_NE(h.find("Stream<EventToUI> sessionStart(const SessionId& sessionId, const QString& id) override;"),
            std::string::npos);
  EXPECT_NE(
      h.find("Outcome<uint64_t> sessionGetRgbaSize(const SessionId& sessionId, uintptr_t display) override;"),
      std::string::npos);
  EXPECT_NE(h.find("Future<QString> mainGenerate2Fa() override;"), std::string::npos);
  const std::string& map = files.at("standin/standin_exports.map");
  EXPECT_NE(map.find("wire_session_start;"), std::string::npos);
  const std::string& table = files.at("src/operation_table.cpp");
  EXPECT_NE(table.find("{\"server\", ArgForm::Text, ArgLog::RedactUrl}"), std::string::npos);
  EXPECT_NE(table.find("{\"password\", ArgForm::Text, ArgLog::Secret}"), std::string::npos);
}

// The secret flags of the real data file follow one rule; a transcription slip
// here would put a secret into the call logs.
TEST(BridgeGen, RealFileHasTheCountsAndTheSecretFlags) {
  auto parsed = bridge_gen::parse(read(BRIDGE_OPERATIONS_FILE), {true});
  ASSERT_TRUE(std::holds_alternative<Catalogue>(parsed)) << std::get<std::string>(parsed);
  const std::set<std::string> names{"password",  "osPassword", "pin",    "code", "token",
                                    "connToken", "switchUuid", "header", "body"};
  const std::set<std::pair<std::string, std::string>> pairs{{"session_input_os_password", "value"},
                                                            {"session_input_string", "value"},
                                                            {"main_set_option", "value"},
                                                            {"main_set_local_option", "value"},
                                                            {"main_set_peer_option", "value"},
                                                            {"session_peer_option", "value"},
                                                            {"main_save_ab", "json"},
                                                            {"main_save_group", "json"},
                                                            {"session_send_terminal_input", "data"},
                                                            {"send_url_scheme", "url"}};
  for (const auto& op : std::get<Catalogue>(parsed).operations) {
    for (const auto& a : op.args) {
      const bool expected =
          names.count(a.name) || op.name == "main_set_socks" || pairs.count({op.name, a.name});
      EXPECT_EQ(a.secret, expected) << op.name << "." << a.name;
    }
  }
}

}  // namespace
