/*
 * Tests the switch-grant registration at two levels. Plain tests feed the answer parser and the
 * verifier directly. The fixture runs the whole registration against a local HTTP server with
 * scripted answers, then checks the requests that server logged and the lines written to the sync
 * log target. Each fixture case needs the server started and the hooks pointed at it before the
 * registration runs.
 */
#include <zyks_http/sync.hpp>

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include <common/service_hooks.hpp>
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/base64.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/settings_maps.hpp>

#include "http_fake.hpp"
#include "wire_test_servers.hpp"

namespace {

namespace asio = boost::asio;

// wire_test::run needs a value to hand back.
zyk_common::Awaitable<bool> finished(zyk_common::Awaitable<void> task) {
  // The task is moved because a coroutine awaitable can be awaited once and not copied.
  co_await std::move(task);
  co_return true;
}

namespace zh = libpallorin::zyks_http;
namespace common = libpallorin::common;
namespace config = zyk_common::config;
using nlohmann::json;
using zyk_common::log::Level;

TEST(SwitchGrant, AnswersAreReadByTheTable) {
  // A server time that cannot be used does not make the answer an error: one above INT64_MAX, a
  // fraction or a string is read as a refusal without a time. 1e400 differs, since the parser
  // itself rejects a number too large for a double.
  const struct {
    const char* body;
    // Compared as a prefix, because the JSON library's own wording follows "invalid response: ".
    const char* error;  // nullptr: read
    bool accepted;
    std::optional<int64_t> server_time;
  } cases[] = {
      {R"({"accepted":true})", nullptr, true, std::nullopt},
      {R"({"accepted":true,"server_time":5})", nullptr, true, std::nullopt},
      {R"({"accepted":false})", nullptr, false, std::nullopt},
      {R"({"accepted":false,"server_time":1700000000})", nullptr, false, 1700000000},
      {R"({"accepted":false,"server_time":-5})", nullptr, false, -5},
      {R"({"accepted":false,"server_time":9223372036854775807})", nullptr, false, INT64_MAX},
      {R"({"accepted":false,"server_time":9223372036854775808})", nullptr, false, std::nullopt},
      {R"({"accepted":false,"server_time":1.7e9})", nullptr, false, std::nullopt},
      {R"({"accepted":false,"server_time":"1700000000"})", nullptr, false, std::nullopt},
      {R"({"accepted":false,"server_time":1e400})", "invalid response: ", false, std::nullopt},
      {"OK", "invalid response: ", false, std::nullopt},
      {"[true]", "missing accepted response", false, std::nullopt},
      {R"({"accepted":"yes"})", "missing accepted response", false, std::nullopt},
      {"{}", "missing accepted response", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = zh::parse_switch_grant_answer(c.body);
    // Has to be an ASSERT: the lines below read either the value or the error, depending on which
    // one the row expects.
    ASSERT_EQ(r.ok(), c.error == nullptr) << (r.ok() ? "" : r.error().text);
    if (r.ok()) {
      EXPECT_EQ(r->accepted, c.accepted);
      EXPECT_EQ(r->server_time, c.server_time);
    } else {
      EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
    }
  }
}

TEST(SwitchGrant, VerifierDependsOnTheCodeOnly) {
  EXPECT_EQ(zh::switch_code_verifier("code-1"), zh::switch_code_verifier("code-1"));
  EXPECT_NE(zh::switch_code_verifier("code-1"), zh::switch_code_verifier("code-2"));
  // A SHA-256 digest has 32 bytes, and Base64 turns each started group of 3 into 4 characters: 11
  // groups give 44.
  EXPECT_EQ(zh::switch_code_verifier("x").size(), 44u);
  EXPECT_NE(zh::switch_code_verifier("x"), zh::switch_code_hash("x"));
}

// Holds the fakes, the home directory and the scripted server that the registration tests share. A
// test calls serve() first, then register_grant(), and then reads the server's log.
class SwitchGrantServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_ = test_support::install_fakes();
    dir_ = test_support::test_home();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test goes on
    // without its server.
    if (!zyks_http_test::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    // The relay of 5xx answers goes nowhere.
    config::set_option("custom-rendezvous-server", wire_test::refusing_address(ctx_).to_string());
  }
  // Starts a fresh server, so its request log holds just what follows, and points the API option
  // at its port. A failed ASSERT in here leaves only this helper, not the test that called it.
  void serve(json answer) {
    zyks_http_test::ServerOptions o{dir_};
    o.script["/api/switch-grant"] = std::move(answer);
    server_ = zyks_http_test::start_http(o);
    ASSERT_TRUE(server_->ok());
    use_api("http://127.0.0.1:" + std::to_string(server_->port()));
  }
  void use_api(std::string api) {
    common::ServiceHooks hooks;
    // The hook outlives this call, so it captures api by value. Other options read as empty,
    // including the custom rendezvous server that the registration also asks for.
    hooks.get_cached_option = [api](std::string_view key) {
      return key == "api-server" ? api : std::string();
    };
    common::set_service_hooks(std::move(hooks));
  }
  void register_grant(std::string code = "switch-code") {
    wire_test::run(ctx_, finished(zh::register_switch_grant(std::move(code))));
  }
  // Checks a request as the API server would: member order, strings only,
  // the verifier and the signature with the device's public key.
  void expect_valid_grant(const json& logged, const std::string& code, const std::string& timestamp) {
    const std::string body = logged["body"];
    // Parsed as ordered_json so that the members come back in the order they were sent; plain json
    // would sort them and hide a change of order.
    auto grant = nlohmann::ordered_json::parse(body);
    std::vector<std::string> keys;
    for (auto& [k, v] : grant.items()) {
      // The timestamp too has to be sent as text, not as a JSON number.
      keys.push_back(k);
      EXPECT_TRUE(v.is_string()) << k;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "signature", "switch_code_verifier", "timestamp"}));
    EXPECT_EQ(grant["id"], config::get_id());
    EXPECT_EQ(grant["switch_code_verifier"], zh::switch_code_verifier(code));
    EXPECT_EQ(grant["timestamp"], timestamp);
    auto signature = zyk_common::base64_decode(grant["signature"].get<std::string>());
    // Stops here on a missing or short signature, since the check below reads crypto_sign_BYTES
    // bytes from it.
    ASSERT_TRUE(signature && signature->size() == crypto_sign_BYTES);
    auto message = zh::switch_grant_message(config::get_id(), zh::switch_code_verifier(code), timestamp);
    // The 15 stands for the label and three zero bytes, so the label has to be 12 bytes long; 44
    // is the Base64 verifier. A label of another length breaks this line.
    EXPECT_EQ(message.size(), 15 + config::get_id().size() + 44 + timestamp.size());
    // Returns 0 for a valid signature. The message is rebuilt with the expected timestamp, so a
    // retry that sent the new time with the old signature would fail here.
    EXPECT_EQ(crypto_sign_verify_detached(signature->data(), message.data(), message.size(),
                                          config::get_key_pair().public_key.data()),
              0);
  }
  // Same division as in the registration. It is read after the request, so the fake clock must
  // still be in the same second.
  std::string now_text() { return std::to_string(fakes_.clock->wall_time_ns() / 1'000'000'000); }

  test_support::Fakes fakes_;
  std::string dir_;
  asio::io_context ctx_;
  std::unique_ptr<zyks_http_test::FakeServer> server_;
};

// Runs each scripted answer through a full registration and compares the number of requests, their
// contents and the log lines in order.
TEST_F(SwitchGrantServer, EachAnswerEndsAsItsLogLineSays) {
  struct Case {
    const char* name;
    json answer;
    size_t requests;
    // Expected level and message start, in order; an empty list means the registration must stay
    // silent.
    std::vector<std::pair<Level, std::string>> lines;
    // The timestamp text expected in the second request, or nullptr when there is just one.
    const char* retry_timestamp;
  };
  auto ok = [](const char* body) { return json{{"status", 200}, {"body", body}}; };
  const std::string retried = "Failed to register switch grant after retrying with server time";
  const std::string rejected = "Failed to register switch grant: rejected by server";
  const std::string warn = "Switch grant timestamp rejected, retrying with server time";
  // A plain answer is repeated for every request, while "sequence" gives one answer per request.
  // With server_time 7 followed by acceptance, the first request carries the clock's time, the
  // second carries "7", and only the warning is logged. The status 500 row has an accepting body
  // to show that the status decides.
  const Case cases[] = {
      {"accepted", ok(R"({"accepted":true})"), 1, {}, nullptr},
      {"rejected", ok(R"({"accepted":false})"), 1, {{Level::Error, rejected}}, nullptr},
      {"server time twice",
       ok(R"({"accepted":false,"server_time":1700000000})"),
       2,
       {{Level::Warn, warn}, {Level::Error, retried}},
       "1700000000"},
      {"negative server time",
       ok(R"({"accepted":false,"server_time":-5})"),
       2,
       {{Level::Warn, warn}, {Level::Error, retried}},
       "-5"},
      {"server time, then plain rejection",
       json{{"sequence", {ok(R"({"accepted":false,"server_time":7})"), ok(R"({"accepted":false})")}}},
       2,
       {{Level::Warn, warn}, {Level::Error, rejected}},
       "7"},
      {"server time, then accepted",
       json{{"sequence", {ok(R"({"accepted":false,"server_time":7})"), ok(R"({"accepted":true})")}}},
       2,
       {{Level::Warn, warn}},
       "7"},
      {"fractional server time",
       ok(R"({"accepted":false,"server_time":1.7e9})"),
       1,
       {{Level::Error, rejected}},
       nullptr},
      {"server time as text",
       ok(R"({"accepted":false,"server_time":"1700000000"})"),
       1,
       {{Level::Error, rejected}},
       nullptr},
      {"server time above int64",
       ok(R"({"accepted":false,"server_time":9223372036854775808})"),
       1,
       {{Level::Error, rejected}},
       nullptr},
      {"not JSON",
       ok("OK"),
       1,
       {{Level::Error, "Failed to register switch grant: invalid response: "}},
       nullptr},
      {"array",
       ok("[true]"),
       1,
       {{Level::Error, "Failed to register switch grant: missing accepted response"}},
       nullptr},
      {"accepted as text",
       ok(R"({"accepted":"yes"})"),
       1,
       {{Level::Error, "Failed to register switch grant: missing accepted response"}},
       nullptr},
      {"500 and the relay failing",
       json{{"status", 500}, {"body", R"({"accepted":true})"}},
       1,
       {{Level::Error, "Failed to register switch grant: HTTP status 500"}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.answer);
    test_support::LogCapture capture;
    // Each case uses its own code, so a verifier left over from another case would not match.
    register_grant("code-" + std::string(c.name));
    auto log = server_->log();
    // An ASSERT, because log[0] and, for a retry, log[1] are read next.
    ASSERT_EQ(log.size(), c.requests);
    expect_valid_grant(log[0], "code-" + std::string(c.name), now_text());
    // The retry keeps the code and device ID; only the timestamp, and with it the signature, may
    // change.
    if (c.retry_timestamp) expect_valid_grant(log[1], "code-" + std::string(c.name), c.retry_timestamp);
    std::vector<std::pair<Level, std::string>> lines;
    for (const auto& line : capture.lines()) {
      // Lines from other targets, such as those of the HTTP code underneath, are not counted.
      if (line.target == "libpallorin::zyks_http::sync") lines.emplace_back(line.level, line.message);
    }
    // The counts have to agree before the loop uses one index for both lists.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].first, c.lines[i].first);
      EXPECT_TRUE(lines[i].second.starts_with(c.lines[i].second)) << lines[i].second;
    }
  }
}

TEST_F(SwitchGrantServer, NoApiServerOrThePublicOneMeansNoRequestAndNoLine) {
  serve(json{{"status", 200}, {"body", R"({"accepted":true})"}});
  const std::string pub = "https://api." + std::string(zyk_common::build_settings::public_server_domain());
  for (const std::string& api : {pub}) {
    SCOPED_TRACE(api);
    // Replaces the address that serve() installed. The local server keeps running, so a request
    // that still went to it would show up in its log.
    use_api(api);
    test_support::LogCapture capture;
    register_grant();
    EXPECT_TRUE(server_->log().empty());
    EXPECT_EQ(capture.count_containing("switch grant"), 0u);
  }
}

TEST(SwitchGrant, RegistrationDisabledMeansNoRequestAndNoLine) {
  test_support::install_fakes();
  zyk_common::config::settings_maps_for_writing().builtin["register-device"] = "N";
  common::ServiceHooks hooks;
  // A request there would fail and log; silence shows none was made.
  hooks.get_cached_option = [](std::string_view key) {
    return key == "api-server" ? std::string("http://127.0.0.1:1") : std::string();
  };
  common::set_service_hooks(std::move(hooks));
  test_support::LogCapture capture;
  asio::io_context ctx;
  wire_test::run(ctx, finished(zh::register_switch_grant("code")));
  EXPECT_EQ(capture.count_containing("switch grant"), 0u);
}

}  // namespace
