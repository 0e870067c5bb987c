/*
 * Runs post_request against local servers and checks when a request goes out directly, when it is
 * relayed, how often it is retried and which error comes back. The fixture pairs a scripted HTTP
 * server with a fake rendezvous server and shares one io_context, one signing key and the cached
 * options between its helpers. A test starts the API server first, because that fixes the port and
 * the api-server option, then sets up the relay and posts. The outcome is read from the result,
 * the servers' own records and the captured log. The last two tests check the text helpers without
 * a server.
 */
#include <common/api_request.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <common/service_hooks.hpp>
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/settings_maps.hpp>

#include "fake_rendezvous.hpp"
#include "http_fake.hpp"

namespace {

namespace asio = boost::asio;
namespace common = libpallorin::common;
namespace zh = libpallorin::zyks_http;
namespace rv = zyk_common::rendezvous;
namespace config = zyk_common::config;
using rendezvous_test::FakeRendezvous;
using rendezvous_test::Script;
using rendezvous_test::SigningKey;
using zyks_http_test::ServerOptions;

// The error text decides how post_request sees this answer: a filled one becomes "TCP proxy error:
// ...", while an empty one leaves the status to decide, so 200 yields the body and 404 yields
// "HTTP status 404".
rv::RendezvousMessage proxy_answer(int32_t status, std::string body, std::string error = "") {
  rv::RendezvousMessage msg;
  auto& r = rv::set_body<rv::body_field::kHttpProxyResponse>(msg);
  r.status = status;
  r.body = zyk_common::Bytes::copy_from(body);
  r.error = std::move(error);
  return msg;
}

// An API server (Python's http.server) on 127.0.0.1 that is the API host of
// the cached options, and a rendezvous server that relays.
class PostRequestTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so no test reaches start_api
  // without Python.
  void SetUp() override {
    fakes_ = test_support::install_fakes();
    dir_ = test_support::test_home();
    if (!zyks_http_test::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  }
  // Also makes this server the API host, so a test that wants another API host must call use_api
  // after this, not before.
  void start_api(nlohmann::json script) {
    ServerOptions o{dir_};
    o.script = std::move(script);
    api_ = zyks_http_test::start_http(o);
    ASSERT_TRUE(api_->ok());
    use_api("http://127.0.0.1:" + std::to_string(api_->port()));
  }
  // Replaces the whole set of hooks. Keys other than api-server read as empty, so the custom
  // server cannot come from the cached options.
  void use_api(std::string api) {
    common::ServiceHooks hooks;
    // The address is captured by copy because the hook outlives this call and its argument.
    hooks.get_cached_option = [api](std::string_view key) {
      return key == "api-server" ? api : std::string();
    };
    common::set_service_hooks(std::move(hooks));
  }
  // A second call swaps in a new server with a fresh record and points the option at its address,
  // so checks on the record cover only what happened since.
  void start_rendezvous(Script script) {
    rendezvous_ = std::make_unique<FakeRendezvous>(ctx_, key_, std::move(script));
    config::set_option("custom-rendezvous-server", rendezvous_->address());
    config::set_option("key", key_.public_text());
  }
  // Makes the relay fail while connecting, for tests that need both the direct request and the
  // fallback to fail.
  void refuse_rendezvous() {
    config::set_option("custom-rendezvous-server", wire_test::refusing_address(ctx_).to_string());
  }
  std::string api_url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(api_->port()) + path;
  }
  // Drives the request to its end on ctx_. The fake rendezvous server is built on the same
  // context, so its handlers can run while the request waits for them.
  zyk::Result<std::string> post(std::string url, std::string body = R"({"a":1})") {
    return wire_test::run(ctx_, common::post_request(std::move(url), std::move(body), ""));
  }

  test_support::Fakes fakes_;
  std::string dir_;
  asio::io_context ctx_;
  SigningKey key_;
  std::unique_ptr<zyks_http_test::FakeServer> api_;
  // Declared after ctx_ and key_, which it is built from, so it is destroyed before them.
  std::unique_ptr<FakeRendezvous> rendezvous_;
};

TEST_F(PostRequestTest, StatusesBelow400AreTheAnswerAnd4xxIsAnErrorWithoutRelay) {
  nlohmann::json script;
  script["/ok"] = {{"status", 200}, {"body", "fine \xc3\xa9"}};
  script["/created"] = {{"status", 201}, {"body", "made"}};
  script["/missing"] = {{"status", 404}, {"body", "nope"}};
  script["/bad"] = {{"status", 400}, {"body", "bad"}};
  start_api(script);
  start_rendezvous(Script{});
  EXPECT_EQ(post(api_url("/ok")).value(), "fine \xc3\xa9");
  EXPECT_EQ(post(api_url("/created")).value(), "made");
  for (const char* path : {"/missing", "/bad"}) {
    auto r = post(api_url(path));
    ASSERT_FALSE(r.ok());
    // The second character tells the two paths apart: 'm' of /missing expects 404, 'b' of /bad
    // expects 400.
    EXPECT_EQ(r.error().text, std::string("HTTP status ") + (path[1] == 'm' ? "404" : "400"));
  }
  // A relay was available, so this shows that a 4xx counts as the server's answer and does not
  // start the fallback.
  EXPECT_FALSE(rendezvous_->record().accepted);
  auto log = api_->log();
  // Four posts leave four entries, which proves that neither the successes nor the 4xx answers
  // were retried.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["body"], R"({"a":1})");
}

TEST_F(PostRequestTest, A5xxOnTheApiHostIsRelayedAndTheRelayedBodyIsTheAnswer) {
  nlohmann::json script;
  script["/api/x"] = {{"status", 503}, {"body", "down"}};
  start_api(script);
  Script rs;
  rs.answer = proxy_answer(200, "relayed");
  start_rendezvous(rs);
  test_support::LogCapture capture;
  auto r = post(api_url("/api/x?q=1"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, "relayed");
  // The logged URL has lost its query, while the relayed path checked below must still carry
  // "?q=1".
  EXPECT_EQ(capture.count_containing("HTTP POST to " + api_url("/api/x") +
                                     " failed or 5xx (result: Ok(503)), trying TCP proxy fallback"),
            1u);
  ASSERT_EQ(rendezvous_->record().requests.size(), 1u);
  EXPECT_EQ(rv::get_body<rv::body_field::kHttpProxyRequest>(rendezvous_->record().requests[0])->path,
            "/api/x?q=1");
}

// When both ways fail, the caller gets the status of the direct request, here 500, and the relay's
// own failure shows up only in the log.
TEST_F(PostRequestTest, AFailingRelayGivesTheHttpOutcomeAsAnError) {
  nlohmann::json script;
  script["/api/x"] = {{"status", 500}, {"body", "the 5xx body"}};
  start_api(script);
  struct Case {
    const char* name;
    rv::RendezvousMessage answer;
    // The text expected right after the "also failed" prefix in the log, not the error returned to
    // the caller.
    const char* relay_error;
  };
  const Case cases[] = {
      {"relay error text", proxy_answer(0, "", "upstream down"), "TCP proxy error: upstream down"},
      {"relayed 4xx", proxy_answer(404, "missing"), "HTTP status 404"},
      {"relayed 5xx", proxy_answer(502, "gateway"), "HTTP status 502"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script rs;
    rs.answer = c.answer;
    start_rendezvous(rs);
    test_support::LogCapture capture;
    auto r = post(api_url("/api/x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "HTTP status 500");
    EXPECT_EQ(capture.count_containing(std::string("TCP proxy fallback also failed: ") + c.relay_error), 1u);
  }
}

TEST_F(PostRequestTest, ARefusedConnectionIsQuotedAndTheErrorReturned) {
  start_api(nlohmann::json::object());
  const std::string dead = "http://" + wire_test::refusing_address(ctx_).to_string() + "/api/x";
  // Only host names are compared when looking for the API host, so port 1 still matches and the
  // relay is tried.
  use_api("http://127.0.0.1:1");  // the same host as the dead URL
  refuse_rendezvous();
  test_support::LogCapture capture;
  auto r = post(dead);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("Couldn't connect to server"), std::string::npos) << r.error().text;
  // The search text stops inside the quoted error, so whatever follows the message is left
  // unchecked.
  EXPECT_EQ(capture.count_containing(" failed or 5xx (result: Err(\"Couldn't connect to server"), 1u);
  EXPECT_EQ(capture.count_containing("TCP proxy fallback also failed: "), 1u);
}

TEST_F(PostRequestTest, RawTcpModeSendsNoHttpAndWebsocketModeNeverRelays) {
  nlohmann::json script;
  script["/api/x"] = {{"status", 503}, {"body", "down"}};
  start_api(script);
  {
    // With this built-in option the relay is the first and only way, so the scripted 503 is never
    // fetched and the server's log stays empty.
    zyk_common::config::settings_maps_for_writing().builtin["use-raw-tcp-for-api"] = "Y";
    Script rs;
    rs.answer = proxy_answer(200, "raw");
    start_rendezvous(rs);
    EXPECT_EQ(post(api_url("/api/x")).value(), "raw");
    EXPECT_TRUE(api_->log().empty());
  }
  // Raw TCP is still switched on here, so this half also shows that the websocket option overrides
  // it: the request goes out over HTTP and its 503 stands.
  config::set_option("allow-websocket", "Y");
  Script rs;
  rs.answer = proxy_answer(200, "never");
  start_rendezvous(rs);
  auto r = post(api_url("/api/x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "HTTP status 503");
  // The single entry comes from this second post, as the raw one left none.
  EXPECT_EQ(api_->log().size(), 1u);
  EXPECT_FALSE(rendezvous_->record().accepted);
}

TEST_F(PostRequestTest, OtherHostsAreNeverRelayed) {
  nlohmann::json script;
  script["/x"] = {{"status", 503}, {"body", "down"}};
  start_api(script);
  // Must follow start_api, which had named the local server as the API host.
  use_api("https://api.elsewhere.example");
  start_rendezvous(Script{});
  auto r = post(api_url("/x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "HTTP status 503");
  EXPECT_FALSE(rendezvous_->record().accepted);
}

// The fake clock puts the three posts at 0, 1 and 701 seconds. The first is logged, the second
// falls inside the 600 second window and is held back, and the third is logged again.
TEST_F(PostRequestTest, HeartbeatWarningsAreWrittenOncePer600Seconds) {
  nlohmann::json script;
  script["/api/heartbeat"] = {{"status", 503}, {"body", "down"}};
  start_api(script);
  refuse_rendezvous();
  test_support::LogCapture capture;
  const std::string url = api_url("/api/heartbeat");
  auto fallback_lines = [&] { return capture.count_containing("trying TCP proxy fallback"); };
  ASSERT_FALSE(post(url).ok());
  EXPECT_EQ(fallback_lines(), 1u);
  fakes_.clock->advance(std::chrono::seconds(1));
  ASSERT_FALSE(post(url).ok());
  EXPECT_EQ(fallback_lines(), 1u);
  fakes_.clock->advance(std::chrono::seconds(700));
  ASSERT_FALSE(post(url).ok());
  EXPECT_EQ(fallback_lines(), 2u);
  // The count covers the post held back at 1 second and the one at 701, not the first, which had
  // its own line.
  EXPECT_EQ(capture.count_containing("trying TCP proxy fallback (x2)"), 1u);
  // The second warning is held back in the same way: three failed relays, two lines.
  EXPECT_EQ(capture.count_containing("TCP proxy fallback also failed: "), 2u);
}

TEST_F(PostRequestTest, BodiesAboveTheCapAreRefused) {
  // One byte above the limit of 8 * 1024 * 1024 = 8388608, the smallest body that must be refused.
  const std::string big(common::kMaxResponseBody + 1, 'x');
  zyks_http_test::spill(dir_ + "/big", big);
  nlohmann::json script;
  script["/big"] = {{"status", 200}, {"body_file", dir_ + "/big"}};
  start_api(script);
  use_api("");
  auto r = post(api_url("/big"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "response body exceeds 8388608 bytes");
}

// post_json's attempts against a server that is no TLS server at all.
TEST_F(PostRequestTest, BrokenHandshakesTakeTwoAttemptsOrFourWithTheInsecureOption) {
  start_api(nlohmann::json::object());
  use_api("");
  // An https URL aimed at the plain HTTP server, so each handshake fails whatever certificates are
  // accepted.
  const std::string url = "https://127.0.0.1:" + std::to_string(api_->port()) + "/x";
  for (bool insecure : {false, true}) {
    SCOPED_TRACE(insecure);
    config::set_option("allow-insecure-tls-fallback", insecure ? "Y" : "");
    test_support::LogCapture capture;
    auto r = post(url);
    ASSERT_FALSE(r.ok());
    auto warnings = capture.messages(zyk_common::log::Level::Warn);
    std::vector<std::string> retries;
    for (const auto& w : warnings) {
      // Cuts off the error text, which varies, and keeps the tail from the last ", try again",
      // which names the next attempt.
      if (w.starts_with("HTTP request failed: ")) retries.push_back(w.substr(w.rfind(", try again")));
    }
    // Each line announces one further attempt, so three lines mean four attempts: each of the two
    // TLS choices is tried with verification and then without it.
    if (insecure) {
      EXPECT_EQ(retries, (std::vector<std::string>{", try again, danger accept invalid cert",
                                                   ", try again with platform TLS",
                                                   ", try again, danger accept invalid cert"}));
      EXPECT_EQ(capture.count_containing("TLS certificate verification is off for " + url), 2u);
    } else {
      EXPECT_EQ(retries, (std::vector<std::string>{", try again with platform TLS"}));
      EXPECT_EQ(capture.count_containing("TLS certificate verification is off"), 0u);
    }
    // No attempt got an answer, so nothing may be remembered; otherwise the second pass of the
    // loop would start from a different TLS choice.
    EXPECT_FALSE(zh::get_cached_tls_type(url));
  }
}

TEST_F(PostRequestTest, PlainUrlsTakeOneAttemptAndTheAnsweringTlsChoiceIsRemembered) {
  if (!zyks_http_test::have_tool("openssl")) GTEST_SKIP() << "openssl is not installed";
  auto ca = zyks_http_test::make_test_ca(dir_);
  ASSERT_TRUE(ca);
  ServerOptions o{dir_};
  o.name = "tls";
  o.cert = ca->cert;
  o.key = ca->key;
  o.script["/x"] = {{"status", 200}, {"body", "secure"}};
  auto server = zyks_http_test::start_http(o);
  ASSERT_TRUE(server->ok());
  use_api("");
  // Makes the first attempt fail on the unknown CA and the platform TLS succeed, which gives
  // exactly one failure line and NativeTls as the remembered choice.
  zyks_http_test::trust_in_platform_store_only(ca->ca_pem);
  const std::string url = "https://127.0.0.1:" + std::to_string(server->port()) + "/x";
  test_support::LogCapture capture;
  EXPECT_EQ(post(url).value(), "secure");
  EXPECT_EQ(zh::get_cached_tls_type(url), zh::TlsType::NativeTls);
  EXPECT_EQ(capture.count_containing("HTTP request failed: "), 1u);
  // Remembered: the next request goes straight to the platform TLS.
  capture.clear();
  EXPECT_EQ(post(url).value(), "secure");
  EXPECT_EQ(capture.count_containing("HTTP request failed: "), 0u);

  start_api(nlohmann::json::object());
  use_api("");
  auto plain = post(api_url("/missing"));
  EXPECT_EQ(plain.error().text, "HTTP status 404");
  // One entry for the 404 shows that a plain http URL is not tried again with other TLS settings.
  EXPECT_EQ(api_->log().size(), 1u);
}

TEST(ApiRequestTexts, QuotedErrorEscapesQuotesBackslashesAndControlBytes) {
  EXPECT_EQ(common::quoted_error("a\"b\\c\nd\re\tf\x01g\x7f"), "\"a\\\"b\\\\c\\nd\\re\\tf\\u{1}g\\u{7f}\"");
  EXPECT_EQ(common::quoted_error(""), "\"\"");
}

// With an https proxy, the TLS session of a plain http or ws request is the one with the proxy, so
// its URL is returned. An https target keeps its own URL, and a socks5 proxy changes nothing.
TEST(ApiRequestTexts, TlsUrlIsTheHttpsProxyForPlainUrlsOnly) {
  test_support::install_fakes();
  EXPECT_EQ(common::tls_url_of("http://a.example/x"), "http://a.example/x");
  config::set_socks(config::Socks5Server{"https://proxy.example:8443", "", ""});
  EXPECT_EQ(common::tls_url_of("http://a.example/x"), "https://proxy.example:8443");
  EXPECT_EQ(common::tls_url_of("ws://a.example/x"), "https://proxy.example:8443");
  EXPECT_EQ(common::tls_url_of("https://a.example/x"), "https://a.example/x");
  config::set_socks(config::Socks5Server{"socks5://proxy.example:1080", "", ""});
  EXPECT_EQ(common::tls_url_of("http://a.example/x"), "http://a.example/x");
}

}  // namespace
