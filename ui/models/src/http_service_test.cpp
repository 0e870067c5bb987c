/*
 * Tests the HTTP calls against a fake core and, for the direct route, against real sockets. The
 * fixture steers the route through one local option: left alone it leads to the core, set to "N"
 * it leads to the direct route unless a proxy is reported. Core tests script the status answers
 * and drain the loop, moving a virtual clock where a poll has to sleep. Direct tests wait for the
 * sockets in the Qt event loop, while the request's time limit still runs on the virtual clock,
 * and they deliver Qt's deferred deletions themselves.
 */
#include "ui/models/http_service.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <string>

#include "harness.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/testing/fake_account_server.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

struct HttpTest : ::testing::Test {
  test::TestWindow w;
  // The handler reads it at the time of the call, so a test can set it after the fixture is built,
  // but before sending its request.
  std::string httpOnCore;  // local option "enable-ui-http-on-core"
  HttpTest() {
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // Other options, access_token among them, read as empty text.
      return FakeJson(a["key"] == "enable-ui-http-on-core" ? httpOnCore : std::string());
    });
  }
  // Runs the loop and virtual time until `f` settles (bounded).
  template <class T>
  bridge::Outcome<T> run(bridge::Future<T> f, int64_t stepMs = 100) {
    std::optional<bridge::Outcome<T>> out;
    f.then([&](bridge::Outcome<T> r) { out.emplace(std::move(r)); });
    for (int i = 0; i < 200 && !out; ++i) {
      test::drain();
      if (!out) w.clock->advance(stepMs);
    }
    if (!out) return bridge::BridgeError::type(QStringLiteral("never settled"));
    return std::move(*out);
  }
  static FakeJson answer(const std::string& body, int status = 200) {
    // The object is dumped to text and wrapped again, because the core's answer is a string
    // holding JSON, which readCoreHttpAnswer parses itself.
    return FakeJson(FakeJson{{"body", body}, {"headers", {{"x", "y"}}}, {"status_code", status}}.dump());
  }
};

TEST_F(HttpTest, CoreRouteDefaultHeaderAndPollsEvery100ms) {
  // Two spaces and then an answer: poll, sleep, poll, sleep, poll, hence the count of 3 below.
  w.fake->push("main_get_http_status", FakeJson(" "));
  w.fake->push("main_get_http_status", FakeJson(" "));
  w.fake->push("main_get_http_status", answer("ok", 201));
  auto r = run(httpPost(*w.ctx, QStringLiteral("https://api/x"), QStringLiteral("{}")));
  ASSERT_TRUE(r.ok()) << r.error().message.toStdString();
  EXPECT_EQ(r->statusCode, 201);
  EXPECT_EQ(r->body, QStringLiteral("ok"));
  EXPECT_EQ(r->headers.at(QStringLiteral("x")), QStringLiteral("y"));
  EXPECT_TRUE(r->reasonPhrase.isEmpty());
  EXPECT_EQ(w.fake->countOf("main_get_http_status"), 3u);
  EXPECT_EQ(w.fake->countOf("main_get_proxy_status"), 0u);  // the switch decides first
  const auto request = w.fake->callsOf("main_http_request").at(0);
  EXPECT_EQ(request["url"], "https://api/x");
  EXPECT_EQ(request["method"], "post");
  EXPECT_EQ(request["body"], "{}");
  EXPECT_EQ(request["header"], R"({"Content-Type":"application/json"})");

  w.fake->push("main_get_http_status", answer("ok"));
  // The caller's headers replace the default, so Content-Type is gone, and the token reads as
  // empty from the fixture, which leaves "Bearer " alone.
  ASSERT_TRUE(run(httpGet(*w.ctx, QStringLiteral("https://api/y"), getHttpHeaders(*w.ctx))).ok());
  EXPECT_EQ(w.fake->callsOf("main_http_request").at(1)["header"], R"({"Authorization":"Bearer "})");
  // A request without a body reaches the core as null, not as empty text.
  EXPECT_EQ(w.fake->callsOf("main_http_request").at(1)["body"], nullptr);
}

TEST_F(HttpTest, SwitchOffGoesThroughTheCoreOnlyBehindAProxy) {
  httpOnCore = "N";
  // The option is off but a proxy is on, so send still chooses the core.
  w.fake->push("main_get_proxy_status", FakeJson(true));
  w.fake->push("main_get_http_status", answer("via proxy"));
  auto r = run(httpGet(*w.ctx, QStringLiteral("https://api/x")));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, QStringLiteral("via proxy"));
  EXPECT_EQ(w.fake->countOf("main_http_request"), 1u);
}

TEST_F(HttpTest, CoreAnswerFailures) {
  // A null status is a failure to the poll loop, unlike the single space that means still running.
  w.fake->push("main_get_http_status", FakeJson());
  auto none = run(httpGet(*w.ctx, QStringLiteral("https://api/x")));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, QStringLiteral("The HTTP request failed"));

  const std::string secret = "s3cr3t-value";
  // The status is a text here, so the answer is refused although it is valid JSON. The token is
  // there to test the masking, and 1000 characters of padding make the answer long for the length
  // check below.
  const std::string bad = R"({"status_code":"200","body":"","headers":{},"access_token":")" + secret +
                          "\",\"pad\":\"" + std::string(1000, 'x') + "\"}";
  struct Case {
    std::string answer;
  };
  // In order: a status given as text, text that does not parse, an array, a numeric body, a
  // numeric header value, and 1,048,576 opening braces. The last stays under the 64 MiB limit, so
  // it is refused by the parser and not for its size.
  const Case cases[] = {{bad},
                        {"not json"},
                        {"[1]"},
                        {R"({"status_code":200,"body":1,"headers":{}})"},
                        {R"({"status_code":200,"body":"","headers":{"a":1}})"},
                        {std::string(1 << 20, '{')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 40));
    w.fake->push("main_get_http_status", FakeJson(c.answer));
    auto r = run(httpGet(*w.ctx, QStringLiteral("https://api/x")));
    ASSERT_FALSE(r.ok());
    const QString m = r.error().message;
    EXPECT_TRUE(m.startsWith(QStringLiteral("Failed to parse response.\n"))) << m.left(80).toStdString();
    // 26 is the length of the fixed text before the answer: 25 characters and the line break.
    EXPECT_LE(m.size(), 26 + kShownAnswerChars);
    EXPECT_FALSE(m.contains(QString::fromStdString(secret)));
  }
}

TEST_F(HttpTest, TwoRequestsToOneUrlGetTheirOwnAnswers) {
  int served = 0;
  // Were both requests in flight together, the first poll would already see b as the last request.
  // With turns it sees a and gives a#1; then b starts and gets b#2.
  w.fake->setHandler("main_get_http_status", [&](const FakeJson&) -> bridge::FakeAnswer {
    // The answer belongs to whichever request the core ran last.
    return answer(w.fake->callsOf("main_http_request").back()["body"].get<std::string>() + "#" +
                  std::to_string(++served));
  });
  std::optional<QString> a, b;
  httpPost(*w.ctx, QStringLiteral("https://api/same"), QStringLiteral("a")).then([&](auto r) {
    a = r->body;
  });
  httpPost(*w.ctx, QStringLiteral("https://api/same"), QStringLiteral("b")).then([&](auto r) {
    b = r->body;
  });
  // The clock is not moved: the first poll finds a full answer, so viaCore does not sleep here.
  for (int i = 0; i < 10; ++i) test::drain();
  EXPECT_EQ(a, QStringLiteral("a#1"));
  EXPECT_EQ(b, QStringLiteral("b#2"));
  // The second request starts only after the first one's answer.
  EXPECT_EQ(w.fake->callNames(),
            (std::vector<std::string>{"main_get_local_option", "main_http_request", "main_get_local_option",
                                      "main_get_http_status", "main_http_request", "main_get_http_status"}));
}

// A one-shot HTTP server on loopback.
struct LocalServer {
  QTcpServer server;
  QByteArray request;
  // Left empty, the server takes the request and stays silent, which the timeout test relies on.
  QByteArray reply;
  LocalServer() {
    // Port 0 lets the system choose a free port, which url() reads back.
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      QTcpSocket* s = server.nextPendingConnection();
      QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
        // A request may arrive in pieces, so it is collected until the blank line that ends its
        // headers is there.
        request += s->readAll();
        if (request.contains("\r\n\r\n") && !reply.isEmpty()) {
          s->write(reply);
          s->flush();
          s->disconnectFromHost();
        }
      });
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/path").arg(server.serverPort()); }
};

TEST_F(HttpTest, DirectRouteAgainstALocalServer) {
  httpOnCore = "N";
  LocalServer server;
  server.reply =
      "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-Test: yes\r\nConnection: close\r\n\r\nh\xC3\xA9y";
  std::optional<bridge::Outcome<HttpResponse>> out;
  httpPut(*w.ctx, server.url(), QStringLiteral("data")).then([&](bridge::Outcome<HttpResponse> r) {
    out.emplace(std::move(r));
  });
  ASSERT_TRUE(bridge::test::waitUntil([&] { return out.has_value(); }));
  ASSERT_TRUE(out->ok()) << out->error().message.toStdString();
  const HttpResponse& r = out->value();
  EXPECT_EQ(r.statusCode, 201);
  EXPECT_EQ(r.reasonPhrase, QStringLiteral("Created"));
  EXPECT_EQ(r.body, QString::fromUtf8("h\xC3\xA9y"));
  // Sent as X-Test and looked up in lowercase, as the direct route stores it.
  EXPECT_EQ(r.headers.at(QStringLiteral("x-test")), QStringLiteral("yes"));
  EXPECT_TRUE(server.request.startsWith("PUT /path HTTP/1.1"));
  EXPECT_TRUE(server.request.contains("Content-Type: application/json"));
  EXPECT_TRUE(server.request.endsWith("data"));
  EXPECT_EQ(w.fake->countOf("main_http_request"), 0u);
  // Cleanup called deleteLater on the reply. Delivering that deletion here runs it while the
  // window and its client still exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the request's client
}

TEST_F(HttpTest, DirectRouteGivesUpAfter30VirtualSeconds) {
  httpOnCore = "N";
  LocalServer server;  // never answers
  std::optional<bridge::Outcome<HttpResponse>> out;
  httpGet(*w.ctx, server.url()).then([&](bridge::Outcome<HttpResponse> r) { out.emplace(std::move(r)); });
  // The clock must not move before the request is out. The direct route sets its timer without
  // suspending after the send, so once the server has seen the request the limit is counting.
  ASSERT_TRUE(bridge::test::waitUntil([&] { return !server.request.isEmpty(); }));
  // One millisecond short of the limit nothing may happen; the single millisecond further down
  // then reaches it exactly.
  w.clock->advance(kDirectTimeLimitMs - 1);
  test::drain();
  EXPECT_FALSE(out.has_value());
  w.clock->advance(1);
  ASSERT_TRUE(bridge::test::waitUntil([&] { return out.has_value(); }));
  ASSERT_FALSE(out->ok());
  EXPECT_EQ(out->error().message, QStringLiteral("The HTTP request timed out"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the request's client
}

// The window's direct requests share one client: the second request goes on
// the connection the first one opened, and its answer is its own.
TEST_F(HttpTest, DirectRequestsOfOneWindowShareAConnection) {
  httpOnCore = "N";
  testing::FakeAccountServer server;
  server.setLoginOptions(Json::array({"common-oidc/[]"}));
  const QString base = server.baseUrl();
  // Waits for the whole answer before returning, so the two requests run one after the other. Sent
  // together, they could open a connection each.
  const auto get = [&](const QString& path) {
    std::optional<bridge::Outcome<HttpResponse>> out;
    httpGet(*w.ctx, base + path).then([&](bridge::Outcome<HttpResponse> r) { out.emplace(std::move(r)); });
    EXPECT_TRUE(bridge::test::waitUntil([&] { return out.has_value(); }));
    return out.value_or(bridge::BridgeError::type(QStringLiteral("no answer")));
  };
  auto first = get(QStringLiteral("/api/login-options"));
  ASSERT_TRUE(first.ok()) << first.error().message.toStdString();
  EXPECT_EQ(first->statusCode, 200);
  EXPECT_EQ(first->body, QStringLiteral(R"(["common-oidc/[]"])"));
  auto second = get(QStringLiteral("/api/nothing-here"));
  // A 404 is still an HTTP answer, so the outcome is ok and the status tells the caller.
  ASSERT_TRUE(second.ok()) << second.error().message.toStdString();
  EXPECT_EQ(second->statusCode, 404);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].connection, server.requests()[0].connection);
  EXPECT_EQ(server.connectionCount(), 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the replies
}

// A request still waiting when its window closes ends there; the window's
// client goes with the window and nothing of it is touched afterwards.
TEST_F(HttpTest, DirectRequestInFlightEndsWithItsWindow) {
  httpOnCore = "N";
  testing::FakeAccountServer server;
  // The answer is held back, so the request is still in flight when the window goes.
  server.setOverride("/api/login-options", testing::FakeAccountServer::Override::held());
  std::optional<bridge::Outcome<HttpResponse>> out;
  httpGet(*w.ctx, server.baseUrl() + QStringLiteral("/api/login-options"))
      .then([&](bridge::Outcome<HttpResponse> r) { out.emplace(std::move(r)); });
  ASSERT_TRUE(bridge::test::waitUntil([&] { return server.heldCount() == 1; }));
  // Ends the request's task in the middle of its wait: Cleanup aborts the reply and queues its
  // deletion, which the next line delivers.
  w.ctx.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The late answer now finds no reply to go to, and the rounds of the event loop give any
  // leftover callback its chance to run.
  server.releaseHeld();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // The future may stay unsettled or settle with an error; success alone is ruled out.
  EXPECT_FALSE(out.has_value() && out->ok());
}

}  // namespace
}  // namespace ui
