/*
 * Runs the HTTP relay against a fake rendezvous server that shares one io_context with the client.
 * RelayFixture starts the server from a Script and points the configuration at its address and
 * key, and the tests then compare the result, the recorded request or the log. Platform fakes must
 * be installed before a fixture exists, because its constructor writes options. The last test
 * swaps in a manual clock to reach the time limit without waiting.
 */
#include <common/http_relay.hpp>

#include <gtest/gtest.h>

#include <string>

#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>

#include "fake_rendezvous.hpp"

namespace {

namespace asio = boost::asio;
namespace common = libpallorin::common;
namespace rv = zyk_common::rendezvous;
using rendezvous_test::FakeRendezvous;
using rendezvous_test::Script;
using rendezvous_test::SigningKey;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Turns the entries into plain pairs, which compare with == and print readably when a check fails.
Headers flat(const std::vector<rv::HeaderEntry>& entries) {
  Headers out;
  for (const auto& e : entries) out.emplace_back(e.name, e.value);
  return out;
}

TEST(HttpRelay, ProxyHeadersFromOneHeaderLine) {
  const std::pair<std::string, std::string> json = {"Content-Type", "application/json"};
  struct Case {
    const char* line;
    Headers headers;
  };
  // The separator is a colon followed by a space, so "X:1" has none and is dropped. In " Name : v
  // " it stands after the inner space, giving the name " Name " and the value "v " with their
  // spaces kept. The lower-case content-type shows that the name match ignores case and suppresses
  // the JSON default.
  const Case cases[] = {
      {"", {json}},
      {"content-type: text/plain", {{"content-type", "text/plain"}}},
      {"Authorization: Bearer t", {json, {"Authorization", "Bearer t"}}},
      {"X-Id: a: b", {json, {"X-Id", "a: b"}}},
      {"no separator", {json}},
      {"X:1", {json}},
      {" Name : v ", {json, {" Name ", "v "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(flat(common::build_proxy_headers(c.line)), c.headers);
  }
}

// Builds the kind of message that relay accepts; the status and body come back to the caller
// unchanged.
rv::RendezvousMessage proxy_answer(int32_t status, std::string body, std::string error = "") {
  rv::RendezvousMessage msg;
  auto& r = rv::set_body<rv::body_field::kHttpProxyResponse>(msg);
  r.status = status;
  r.body = zyk_common::Bytes::copy_from(body);
  r.error = std::move(error);
  return msg;
}

// Members are destroyed in reverse order, so the server goes before the io_context and the key it
// was constructed with.
struct RelayFixture {
  asio::io_context ctx;
  SigningKey key;
  std::unique_ptr<FakeRendezvous> server;
  // The test installs the platform fakes once, before the first fixture.
  explicit RelayFixture(Script script) {
    server = std::make_unique<FakeRendezvous>(ctx, key, std::move(script));
    // Both options are read when a request is made, so they must be set before request() is
    // called.
    zyk_common::config::set_option("custom-rendezvous-server", server->address());
    zyk_common::config::set_option("key", key.public_text());
  }
  // The empty header line yields just the JSON Content-Type. The call drives ctx, which serves the
  // client and the fake server alike.
  zyk::Result<rv::HttpProxyResponse> request(std::string url, std::string body = "{}") {
    return wire_test::run(ctx,
                          common::tcp_proxy_request(common::build_proxy_headers(""), "POST", std::move(url),
                                                    std::vector<uint8_t>(body.begin(), body.end())));
  }
};

TEST(HttpRelay, SendsMethodPathQueryHeadersAndBodyOverTheSecuredConnection) {
  test_support::install_fakes();
  Script script;
  script.answer = proxy_answer(201, "made");
  RelayFixture f(script);
  // The capture has to exist before the request, since the send is logged while the request is
  // being prepared.
  test_support::LogCapture capture;
  auto r = f.request("https://api.example:8443/api/x?a=1&b=2#frag", R"({"k":1})");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->body.data()), r->body.size()), "made");
  ASSERT_TRUE(f.server->record().keyed);
  // Asserted, not merely expected, because the next statement reads element 0.
  ASSERT_EQ(f.server->record().requests.size(), 1u);
  const auto* sent = rv::get_body<rv::body_field::kHttpProxyRequest>(f.server->record().requests[0]);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->method, "POST");
  // Scheme, host, port and fragment are gone, while the query is sent.
  EXPECT_EQ(sent->path, "/api/x?a=1&b=2");
  EXPECT_EQ(flat(sent->headers), (Headers{{"Content-Type", "application/json"}}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent->body.data()), sent->body.size()), R"({"k":1})");
  // The log shows the path without "?a=1&b=2", and the line appears exactly once.
  EXPECT_EQ(capture.count_containing("Sending POST /api/x via TCP proxy to " + f.server->address()), 1u);
}

TEST(HttpRelay, AnswersOtherThanAProxyResponseFailWithTheirTexts) {
  rv::RendezvousMessage other;
  rv::set_body<rv::body_field::kTestNatResponse>(other).port = 1;
  struct Case {
    const char* name;
    // nullopt makes the fake server close the connection without sending an answer.
    std::optional<rv::RendezvousMessage> answer;
    const char* error;
  };
  test_support::install_fakes();
  const Case cases[] = {
      {"another message", other, "Unexpected response from TCP proxy"},
      {"closed without an answer", std::nullopt, "TCP proxy connection closed without response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.answer = c.answer;
    RelayFixture f(script);
    auto r = f.request("https://api.example/api/x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(HttpRelay, AUrlThatDoesNotParseFailsWithTheParsersOwnText) {
  test_support::install_fakes();
  struct Case {
    const char* url;
    const char* error;
  };
  // The first three texts come from the URL grammar, the rest from the checks after it. Ports 0
  // and 65536 lie just outside the allowed 1 to 65535, and the twenty-digit port shows that a
  // number too large is refused and does not wrap. For ":-1" the port is empty and the path starts
  // with "-1", which gives it away.
  const Case cases[] = {
      {"api.example/api/x", "mismatch"},  // no scheme
      {"https://api example/x", "leftover"},
      {"https://api.example/%zz", "invalid"},
      {"https:///api/x", "empty host"},
      {"https://api.example:0/api/x", "invalid port"},
      {"https://api.example:65536/api/x", "invalid port"},
      {"https://api.example:99999999999999999999/api/x", "invalid port"},
      {"https://api.example:-1/api/x", "invalid port"},
      {"https://api.example:443x/api/x", "invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // No request reaches this server. It is needed because a missing server address is reported
    // before the URL is looked at.
    RelayFixture f(Script{});
    auto r = f.request(c.url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, zyk::ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().text, c.error);
  }
}

// The manual clock is installed before the request sets its deadline, so the limit is measured on
// virtual time.
TEST(HttpRelay, AServerThatNeverAnswersRunsIntoTheOverallLimit) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  zyk_common::install_timer_clock(clock);
  Script script;
  // The server keeps the connection open without answering; closing it would give the "closed
  // without response" error instead.
  script.hold = true;
  test_support::install_fakes();
  RelayFixture f(script);
  auto start = clock->now();
  auto r = wire_test::run_virtual(
      f.ctx, *clock,
      common::tcp_proxy_request(common::build_proxy_headers(""), "POST", "https://api.example/api/x", {}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "deadline has elapsed");
  auto took = clock->now() - start;
  // The lower bound shows that the limit does not fire early; the upper one leaves less than a
  // second for steps of the virtual clock.
  EXPECT_GE(took, std::chrono::milliseconds(common::kRelayLimitMs));
  EXPECT_LT(took, std::chrono::milliseconds(common::kRelayLimitMs + 1000));
}

}  // namespace
