// The audit note on virtual time: when the end-of-connection note may be
// asked, the saving step (empty notes, the fixed option, the 6 s wait) and
// the PUT to a loopback account server, directly and through the core; and
// the note field's capped edits.
#include "ui/models/audit_note.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "bridge/bridge_api.hpp"
#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/testing/fake_account_server.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using testing::FakeAccountServer;

// The fake bridge answers from the fields below at the time of each call, so a test sets up a case
// by editing them. Direct requests go over real sockets to `server`, while timers follow the
// window's virtual clock.
struct AuditNoteTest : ::testing::Test {
  test::TestWindow w{bridge::DesktopType::remote};
  FakeAccountServer server;
  test_support::LogCapture log;
  // "N" for the first option makes requests go straight to the loopback server; the test of the
  // core route replaces it.
  std::map<std::string, std::string> local{{"enable-ui-http-on-core", "N"}, {"allow-ask-for-note", "Y"}};
  std::map<std::string, std::string> audit{{"server", "https://audit.example.org"}, {"guid", "g-1"}, {"note", ""}};
  std::string apiServer;
  bool fixed = false;
  bool closesConnection = true;
  bridge::SessionId sid = bridge::SessionId::createV4();

  AuditNoteTest() {
    apiServer = server.baseUrl().toStdString();
    local["access_token"] = "tok-1";
    // Indexing the map gives an empty string for a key that was never set, so unknown options read
    // as empty instead of failing.
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    // Writes land in the map that reads come from, so a stored option is visible to the next
    // lookup and to the test.
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    // The key is ignored: `fixed` applies to whichever option is asked about.
    w.fake->setHandler("main_is_option_fixed", [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(fixed); });
    w.fake->setHandler("main_get_api_server", [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(apiServer); });
    w.fake->setHandler("main_get_option", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(""); });
    w.fake->setHandler("session_get_audit_server_sync",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(audit["server"]); });
    w.fake->setHandler("session_get_audit_guid", [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(audit["guid"]); });
    w.fake->setHandler("session_get_last_audit_note",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(audit["note"]); });
    w.fake->setHandler("will_session_close_close_session",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(closesConnection); });
  }
  // This body runs while the window and the server still exist. Draining comes first, since
  // finishing tasks may schedule more objects for deferred deletion, which the second step then
  // carries out.
  ~AuditNoteTest() override {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  bool allowed(bool closing) { return allowAskForNoteAtEndOfConnection(*w.ctx, sid, closing); }
  // Runs the saving step to its end on real network replies.
  void save(std::shared_ptr<AuditNoteState> state) {
    bool done = false;
    // State and flag are coroutine parameters, not captures: the lambda object is gone after this
    // statement, while parameters live in the coroutine's frame. `done` is passed by reference and
    // has to outlive the coroutine.
    spawn(w.ctx->tasks(), "save", [](std::shared_ptr<AuditNoteState> s, bool& d) -> Task<void> {
      co_await s->save();
      d = true;
    }(std::move(state), done));
    // Pumps events until the flag is set, because real network replies do not arrive through a
    // single drain.
    ASSERT_TRUE(bridge::test::waitUntil([&] { return done; }));
  }
  void update(const QString& note) {
    bool done = false;
    // As in save(), everything the coroutine needs is passed as a parameter, since the lambda
    // itself does not outlive the statement.
    spawn(w.ctx->tasks(), "update", [](WindowContext& ctx, QString n, bool& d) -> Task<void> {
      co_await updateAuditNoteByGuid(ctx, QStringLiteral("g-1"), n);
      d = true;
    }(*w.ctx, note, done));
    ASSERT_TRUE(bridge::test::waitUntil([&] { return done; }));
  }
  // Counts over everything logged since the test began, so the numbers add up across several
  // update() calls.
  std::size_t logged(const std::string& text) const { return log.count_containing(text); }
};

// The first row meets every condition, and each refusing row breaks just one, so a wrong result
// points at the check concerned.
TEST_F(AuditNoteTest, AllowedOnlyWhenEveryConditionHolds) {
  struct Case {
    const char* name;
    const char* option;
    const char* server;
    const char* guid;
    const char* note;
    bool closes;
    bool closing;
    bool allowed;
  };
  // The second and the last row both have a session that would not close. They differ in
  // `closing`: the question is allowed after an error but not when closing keeps the connection.
  const Case cases[] = {
      {"all set, closing", "Y", "s", "g", "", true, true, true},
      {"all set, at an error", "Y", "s", "g", "", false, false, true},
      {"option empty", "", "s", "g", "", true, true, false},
      {"option N", "N", "s", "g", "", true, true, false},
      {"no audit server", "Y", "", "g", "", true, true, false},
      {"no record", "Y", "s", "", "", true, true, false},
      {"note already sent", "Y", "s", "g", "done", true, false, false},
      {"closing keeps the connection", "Y", "s", "g", "", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    local["allow-ask-for-note"] = c.option;
    audit["server"] = c.server;
    audit["guid"] = c.guid;
    audit["note"] = c.note;
    closesConnection = c.closes;
    EXPECT_EQ(allowed(c.closing), c.allowed);
  }
  // Without a session id the answer is no before any option or session value is looked up.
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(*w.ctx, std::nullopt, false));
}

TEST_F(AuditNoteTest, PutCarriesTheTokenTheTypeAndTheOrderedBody) {
  // The quotes in the note show that it is escaped in the JSON body, yet logged as typed.
  update(QStringLiteral("fixed \"the\" printer"));
  const auto sent = server.requestsTo("/api/audit");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  // Compared as text and not as parsed JSON, so the order of the keys counts too.
  EXPECT_EQ(sent[0].body, R"({"guid":"g-1","note":"fixed \"the\" printer"})");
  EXPECT_EQ(logged("Updating audit note for GUID: g-1, note: fixed \"the\" printer"), 1u);
  EXPECT_EQ(logged("Successfully updated audit note for GUID: g-1"), 1u);
}

TEST_F(AuditNoteTest, FailuresGiveBoundedRedactedLinesAndNoRequestWithoutAServer) {
  // The body is far longer than the limit and ends in a byte that is not valid UTF-8. The line
  // must hold 256 of the x characters, and the check for 257 proves that no line holds more.
  server.setOverride("/api/audit", FakeAccountServer::Override::reply(500, QByteArray(5000, 'x') + "\xff"));
  update(QStringLiteral("n"));
  EXPECT_EQ(logged("Failed to update audit note. Status: 500, Body: " + std::string(256, 'x')), 1u);
  EXPECT_EQ(logged(std::string(257, 'x')), 0u);
  // The status must still be logged while the password's value must not appear.
  server.setOverride("/api/audit", FakeAccountServer::Override::reply(403, R"({"password":"hunter2"})"));
  update(QStringLiteral("n"));
  EXPECT_EQ(logged("Failed to update audit note. Status: 403"), 1u);
  EXPECT_EQ(logged("hunter2"), 0u);
  // A dropped connection gives no status at all, so it takes the "Error updating" path instead of
  // "Failed to update".
  server.setOverride("/api/audit", FakeAccountServer::Override::dropped());
  update(QStringLiteral("n"));
  EXPECT_EQ(logged("Error updating audit note: "), 1u);
  // Taken after the three requests that did reach the server; the two cases below must leave this
  // number as it is.
  const std::size_t asked = server.requestsTo("/api/audit").size();

  // With no address the update ends before a request is built.
  apiServer.clear();
  update(QStringLiteral("n"));
  EXPECT_EQ(logged("API server is empty, cannot update audit note"), 1u);
  // A plain-http server that is not this machine is refused.
  apiServer = "http://audit.example.org";
  update(QStringLiteral("n"));
  EXPECT_EQ(logged("Error updating audit note: Refused insecure API server address"), 1u);
  EXPECT_EQ(server.requestsTo("/api/audit").size(), asked);
  // A refused or failed direct request must not be tried again through the core.
  EXPECT_EQ(w.fake->countOf("main_http_request"), 0u);
}

TEST_F(AuditNoteTest, ThroughTheCoreTheSameRequestAndLines) {
  local["enable-ui-http-on-core"] = "";
  apiServer = "https://api.example.org";
  // The answer is queued before the request because the core route fetches its result by a
  // separate status call. The inner dump() is needed since the core hands the answer over as JSON
  // text, not as an object.
  w.fake->push("main_get_http_status",
               FakeJson(FakeJson{{"status_code", 200}, {"body", ""}, {"headers", FakeJson::object()}}.dump()));
  update(QStringLiteral("via core"));
  const auto calls = w.fake->callsOf("main_http_request");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["url"], "https://api.example.org/api/audit");
  // The core gets the method in lower case, whereas the direct route sends "PUT".
  EXPECT_EQ(calls[0]["method"], "put");
  EXPECT_EQ(calls[0]["body"], R"({"guid":"g-1","note":"via core"})");
  // The headers reach the core as one string, so the token is searched for inside it.
  EXPECT_NE(calls[0]["header"].get<std::string>().find("Bearer tok-1"), std::string::npos);
  EXPECT_EQ(logged("Successfully updated audit note for GUID: g-1"), 1u);
  w.fake->push("main_get_http_status",
               FakeJson(FakeJson{{"status_code", 502}, {"body", "bad gateway"}, {"headers", FakeJson::object()}}.dump()));
  update(QStringLiteral("again"));
  EXPECT_EQ(logged("Failed to update audit note. Status: 502, Body: bad gateway"), 1u);
  // Proves that neither update also went out directly.
  EXPECT_TRUE(server.requestsTo("/api/audit").empty());
}

TEST_F(AuditNoteTest, SavingSendsOnlyANonEmptyNoteAndStoresAskAgainUnlessFixed) {
  {
    // Each part makes its own state, as save() works only once per object.
    auto state = std::make_shared<AuditNoteState>(*w.ctx, sid, true);
    EXPECT_TRUE(state->askAgain.get());
    EXPECT_FALSE(state->optionFixed);
    state->askAgain.set(false);
    save(state);
    // Still set after the save has ended: the guard is not released for a second run.
    EXPECT_TRUE(state->inProgress.get());
    // The note was left empty, so nothing is sent, yet the ask-again choice is stored.
    EXPECT_TRUE(server.requestsTo("/api/audit").empty());
    EXPECT_EQ(w.fake->countOf("main_set_local_option"), 1u);
    EXPECT_EQ(local["allow-ask-for-note"], "");  // off
  }
  {
    auto state = std::make_shared<AuditNoteState>(*w.ctx, sid, true);
    // Two spaces are not an empty note: they are sent, and without trimming.
    state->note = QStringLiteral("  ");
    state->askAgain.set(true);
    save(state);
    ASSERT_EQ(server.requestsTo("/api/audit").size(), 1u);
    EXPECT_EQ(server.requestsTo("/api/audit")[0].body, R"({"guid":"g-1","note":"  "})");
    EXPECT_EQ(local["allow-ask-for-note"], "Y");
  }
  // Has to be set before the state is made, because the constructor reads it once.
  fixed = true;
  local["allow-ask-for-note"] = "Y";
  // Forgets the writes of the earlier parts, so the count of 0 below speaks for this save alone.
  w.fake->clearCalls();
  auto state = std::make_shared<AuditNoteState>(*w.ctx, sid, false);
  EXPECT_TRUE(state->optionFixed);
  state->askAgain.set(false);
  save(state);
  EXPECT_EQ(w.fake->countOf("main_set_local_option"), 0u);
  EXPECT_EQ(local["allow-ask-for-note"], "Y");
}

// The reply is held on a real socket while the limit runs on the virtual clock, so the six seconds
// pass without waiting and the request stays open for as long as the test wants.
TEST_F(AuditNoteTest, AHeldReplyStopsTheWaitAtSixSecondsAndEndsLaterWithItsLine) {
  server.setOverride("/api/audit", FakeAccountServer::Override::held());
  auto state = std::make_shared<AuditNoteState>(*w.ctx, sid, true);
  state->note = QStringLiteral("slow");
  bool done = false;
  spawn(w.ctx->tasks(), "save", [](std::shared_ptr<AuditNoteState> s, bool& d) -> Task<void> {
    co_await s->save();
    d = true;
  }(state, done));
  // The request must have arrived before the clock moves; otherwise the limit could pass with
  // nothing in flight.
  ASSERT_TRUE(bridge::test::waitUntil([&] { return server.heldCount() == 1; }));
  // A second saving step while this one runs does nothing.
  bool second = false;
  spawn(w.ctx->tasks(), "again", [](std::shared_ptr<AuditNoteState> s, bool& d) -> Task<void> {
    co_await s->save();
    d = true;
  }(state, second));
  test::drain();
  // The second call ends without the clock moving, so it did not wait for the first one's request.
  EXPECT_TRUE(second);
  // One millisecond short of the limit save() must still be waiting; the next one ends it.
  w.clock->advance(kAuditNoteWaitMs - 1);
  test::drain();
  EXPECT_FALSE(done);
  w.clock->advance(1);
  test::drain();
  EXPECT_TRUE(done);
  EXPECT_EQ(logged("updateAuditNoteByGuid timeout after 6s"), 1u);
  // Still a single PUT in spite of the second save().
  EXPECT_EQ(server.requestsTo("/api/audit").size(), 1u);
  // The request's own task was not cancelled by the limit, so the late reply is still handled and
  // logged.
  server.releaseHeld();
  ASSERT_TRUE(bridge::test::waitUntil([&] { return logged("Successfully updated audit note for GUID: g-1") == 1u; }));
}

// The core route over the stand-in: the PUT goes to `main_http_request` as
// the core gets it, and the stand-in's canned answers for the URL (200,
// then 500) give their lines.
TEST(AuditNoteStandInTest, ThroughTheCoreTheCannedAnswersGiveTheirLines) {
  const bridge::test::StandIn& standIn = bridge::test::StandIn::get();
  standIn.reset();
  // The stand-in's state goes with the test, however it ends (after the
  // window, made later).
  struct ResetAfter {
    ~ResetAfter() { bridge::test::StandIn::get().reset(); }
  } resetAfter;
  standIn.setCallLog(true);
  test_support::LogCapture log;
  const auto load = [&](const std::string& lines) {
    char err[256] = {};
    ASSERT_EQ(reinterpret_cast<decltype(&standin_load_scenario)>(standIn.symbol("standin_load_scenario"))(
                  lines.c_str(), err, sizeof err),
              0)
        << err;
  };
  // The canned answer is tied to this full URL: the server address loaded below with "/api/audit"
  // added.
  const std::string url = "https://api.example.org/api/audit";
  const auto canned = [&](int status, const std::string& body) {
    const nlohmann::json answer = {{"status_code", status}, {"body", body}};
    load(nlohmann::json{{"http", {{"url", url}, {"polls", 1}, {"answer", answer}}}}.dump());
  };
  // Two scenario lines, split by the newline: the access token that ends up in the Authorization
  // header, and the server address the PUT is built from.
  load(R"({"option": {"store": "local", "key": "access_token", "value": "tok-1"}})"
       "\n"
       R"({"fact": {"key": "api_server", "value": "https://api.example.org"}})");
  // Loaded before the update, so the answer is there when the request is made.
  canned(200, "");
  bridge::WindowContext::Options o;
  o.desktopType = bridge::DesktopType::main;
  o.lookup = standIn.lookup();
  auto ctx = std::make_unique<WindowContext>(std::move(o), WindowContext::Services{});
  ASSERT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("main"))).ok());
  const auto update = [&](const QString& note) {
    bool done = false;
    spawn(ctx->tasks(), "update", [](WindowContext& c, QString n, bool& d) -> Task<void> {
      co_await updateAuditNoteByGuid(c, QStringLiteral("g-1"), n);
      d = true;
    }(*ctx, note, done));
    ASSERT_TRUE(bridge::test::waitUntil([&] { return done; }));
  };

  update(QStringLiteral("via the core"));
  const auto calls = standIn.calls("main_http_request");
  ASSERT_EQ(calls.size(), 1u);
  // Arguments are checked by position: URL, method, body, headers.
  const nlohmann::json& args = calls[0]["args"];
  EXPECT_EQ(args[0]["value"], url);
  EXPECT_EQ(args[1]["value"], "put");
  EXPECT_EQ(args[2]["value"], R"({"guid":"g-1","note":"via the core"})");
  // The headers travel as JSON text; parsing them keeps the check independent of their order.
  const auto header = nlohmann::json::parse(args[3]["value"].get<std::string>());
  EXPECT_EQ(header["Authorization"], "Bearer tok-1");
  EXPECT_EQ(header["Content-Type"], "application/json");
  EXPECT_EQ(log.count_containing("Successfully updated audit note for GUID: g-1"), 1u);

  // The same URL now answers 500, and the second update has to get this answer and not the earlier
  // 200.
  canned(500, "the audit store is down");
  update(QStringLiteral("again"));
  // The call log was not cleared in between, so this counts both updates.
  EXPECT_EQ(standIn.calls("main_http_request").size(), 2u);
  EXPECT_EQ(log.count_containing("Failed to update audit note. Status: 500, Body: the audit store is down"), 1u);
}

TEST(AuditNoteFieldTest, InsertionsStayWithinTheCapWithoutSplittingAPair) {
  const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two units
  // Exactly at the cap, so every insertion that removes nothing has no room. Its left() parts give
  // texts a few units short of it.
  const QString full(kNoteMaxUnits, QLatin1Char('a'));
  struct Case {
    const char* name;
    QString text;
    int position;
    int removed;
    QString inserted;
    NoteEdit want;
  };
  // The two pair rows show the boundary. At 255 units there is room for one, half a pair would
  // remain, and so nothing is added and the caret stays at 255. At 254 both units fit and the
  // caret moves to 256.
  const Case cases[] = {
      {"line break at the anchor", QStringLiteral("ab"), 1, 0, QStringLiteral("\n"), {QStringLiteral("a\nb"), 2}},
      {"replacing a selection", QStringLiteral("abcd"), 1, 2, QStringLiteral("X"), {QStringLiteral("aXd"), 2}},
      {"no line break at the cap", full, 3, 0, QStringLiteral("\n"), {full, 3}},
      {"a paste cut at the cap", full.left(250), 250, 0, QString(10, QLatin1Char('b')),
       {full.left(250) + QString(6, QLatin1Char('b')), 256}},
      {"a pair that would be split", full.left(255), 255, 0, pair, {full.left(255), 255}},
      {"a pair that fits", full.left(254), 254, 0, pair, {full.left(254) + pair, 256}},
      {"control characters count", QString(), 0, 0, QStringLiteral("\t\x01"), {QStringLiteral("\t\x01"), 2}},
      {"a position past the end", QStringLiteral("ab"), 9, 4, QStringLiteral("c"), {QStringLiteral("abc"), 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves the cap to the function's default argument, and the expected values need that to be
    // 256.
    EXPECT_EQ(noteInsert(c.text, c.position, c.removed, c.inserted), c.want);
  }
}

}  // namespace
}  // namespace ui
