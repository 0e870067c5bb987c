/*
 * Drives the user model against an in-process account server, with the core's bridge faked and its
 * options held in maps. Tests start an operation, pump the event loop until it ends, and then
 * compare three things: what the model shows, what was stored, and which requests reached the
 * server. The coroutine helpers turn exceptions into plain fields so that failures can be compared
 * in tables. The address book and group models record their calls, which shows when they are
 * pulled or reset.
 */
#include "ui/models/user_model.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <test_support/log_capture.hpp>

#include <map>
#include <memory>
#include <string>

#include "harness.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/session_messages.hpp"
#include "ui/models/testing/fake_account_server.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using testing::FakeAccountServer;

// Records the texts it is asked to show as loading; the two dialog methods do nothing because
// these tests do not need them.
class UserModelLoadingViews final : public SessionMessageViews {
 public:
  void msgBox(OverlayDialogManager&, const SessionMsgBoxRequest&) override {}
  void choiceDialog(OverlayDialogManager&, const SessionChoiceDialog&) override {}
  QString showLoading(OverlayDialogManager& manager, const QString& text, std::function<void()>) override {
    loading.push_back(text);
    // Takes a tag from the manager's own counter, so that logOut() has a tag to dismiss at its
    // end.
    tag = manager.takeCounterTag();
    return tag;
  }
  std::vector<QString> loading;
  QString tag;
};

// What a login or provider query ended with.
struct UserModelOutcome {
  bool done = false;
  std::optional<LoginResponse> response;
  std::optional<std::vector<Json>> options;
  std::optional<int> status;  // a RequestException's
  QString error;              // its error, or another failure's text
};

// Takes the model and the result by reference, so both must live until done is set.
// RequestException has its own handler to keep the status; any other failure leaves only a text.
Task<void> userModelCaptureLogin(UserModel& m, LoginRequest r, UserModelOutcome& out) {
  try {
    out.response = co_await m.login(std::move(r));
  } catch (const RequestException& e) {
    out.status = e.statusCode;
    out.error = e.error;
  } catch (const std::exception& e) {
    out.error = QString::fromStdString(e.what());
  }
  // Set last, so whoever waits on it finds the other fields complete.
  out.done = true;
}

// The same capture for the provider query, where a success fills options.
Task<void> userModelCaptureOptions(UserModel& m, UserModelOutcome& out) {
  try {
    out.options = co_await m.queryOidcLoginOptions();
  } catch (const RequestException& e) {
    out.status = e.statusCode;
    out.error = e.error;
  } catch (const std::exception& e) {
    out.error = QString::fromStdString(e.what());
  }
  out.done = true;
}

// Catches just the refusal. If the check passes, status stays unset, and the table test reads that
// as allowed.
Task<void> userModelCaptureCheck(WindowContext& ctx, QString base, UserModelOutcome& out) {
  try {
    co_await checkApiServerBase(ctx, std::move(base));
  } catch (const RequestException& e) {
    out.status = e.statusCode;
    out.error = e.error;
  }
  out.done = true;
}

// Each test gets its own window, account server and option maps. The fake's handlers read those
// members at call time, so a test can change an option or the server address halfway through.
struct UserModelTest : ::testing::Test {
  test::TestWindow w;
  FakeAccountServer server;
  // With "N" the requests go straight to the fake server; tests that clear this key send them
  // through the core instead.
  std::map<std::string, std::string> local{{"enable-ui-http-on-core", "N"}};
  std::map<std::string, std::string> options;
  std::string apiServer;
  bool accountDisabled = false;
  std::unique_ptr<FFI> ffi;
  // Borrowed from ffi, which owns the model; it dangles once ffi is reset.
  UserModel* user = nullptr;

  UserModelTest() {
    apiServer = server.baseUrl().toStdString();
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // Indexing the map creates an empty entry for an unknown key, so an unset option reads as an
      // empty string.
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // Writes land in the same map that the getter reads, so a test can inspect what the model
      // stored.
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("main_get_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(options[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_get_api_server", [this](const FakeJson&) -> bridge::FakeAnswer {
      return FakeJson(apiServer);
    });
    // The fixed id and uuid let the tests compare request bodies as exact strings.
    w.fake->setHandler("main_get_my_id", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("123"); });
    w.fake->setHandler("main_get_uuid", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("uuid-1"); });
    w.fake->setHandler("main_get_proxy_status", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(false); });
    w.fake->setHandler("is_disable_account", [this](const FakeJson&) -> bridge::FakeAnswer {
      return FakeJson(accountDisabled);
    });
    w.fake->setHandler("main_get_login_device_info", [](const FakeJson&) -> bridge::FakeAnswer {
      return FakeJson(R"({"os":"linux"})");
    });
    // Returns the text unchanged, so expected labels can be written in English.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // Built after the handlers are in place, so any bridge call made during construction already
    // finds its answer.
    ffi = std::make_unique<FFI>(*w.ctx);
    user = ffi->userModel.get();
    // The server's version of the user. Its display name differs from the one signIn() stores,
    // which shows whose data is on display.
    UserPayload ann;
    ann.name = QStringLiteral("ann");
    ann.displayName = QStringLiteral("Ann Lee");
    ann.avatar = QStringLiteral("av");
    ann.email = QStringLiteral("ann@example.org");
    ann.isAdmin = true;
    server.addAccount({ann, QStringLiteral("pw")});
  }
  ~UserModelTest() override {
    // The models go first, then the queued work is drained, and last the objects waiting for
    // deferred deletion are removed, all while the window still exists.
    ffi.reset();
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the requests' clients
  }

  // Waits until the future completes and ignores its outcome, since the tests judge by the state
  // left behind. The callback refers to a local variable, which the wait keeps alive.
  void settle(bridge::Future<void> f) {
    bool done = false;
    f.then([&](bridge::Outcome<void>) { done = true; });
    ASSERT_TRUE(bridge::test::waitUntil([&] { return done; }));
  }
  // Starts the login as a task and pumps the loop until it has ended; only then may out be
  // returned, because the coroutine writes into it.
  UserModelOutcome login(LoginRequest r) {
    UserModelOutcome out;
    spawn(w.ctx->tasks(), "login", userModelCaptureLogin(*user, std::move(r), out));
    EXPECT_TRUE(bridge::test::waitUntil([&] { return out.done; }));
    return out;
  }
  UserModelOutcome loginOptions() {
    UserModelOutcome out;
    spawn(w.ctx->tasks(), "options", userModelCaptureOptions(*user, out));
    EXPECT_TRUE(bridge::test::waitUntil([&] { return out.done; }));
    return out;
  }
  // Plants a token that the server accepts and a stored user with the display name "Old", as an
  // earlier session would have left them.
  void signIn() {
    local["access_token"] = server.issueToken(QStringLiteral("ann")).toStdString();
    local["user_info"] = R"({"name":"ann","display_name":"Old","avatar":"","status":1})";
  }
  std::vector<std::string> abCalls() const { return ffi->abModel.calls; }
  std::vector<std::string> groupCalls() const { return ffi->groupModel.calls; }
};

// What one refresh leaves in the recorders: a single pull of each model.
const std::vector<std::string> kUserModelPulled{"pullAb(listAndCurrent)"};
const std::vector<std::string> kUserModelGroupPulled{"pull"};

// A refresh without a token makes no HTTP request, yet both other models are still pulled once.
TEST_F(UserModelTest, WithoutTokenOnlyPulls) {
  settle(user->refreshCurrentUser());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(abCalls(), kUserModelPulled);
  EXPECT_EQ(groupCalls(), kUserModelGroupPulled);
}

TEST_F(UserModelTest, RefreshShowsTheStoredUserThenTheServersAndStoresIt) {
  signIn();
  // The coroutine runs up to its first real wait inside this call, so the stored user is visible
  // before any reply is processed.
  auto f = user->refreshCurrentUser();
  EXPECT_EQ(user->userName.get(), QStringLiteral("ann"));  // before any reply
  EXPECT_EQ(user->displayName.get(), QStringLiteral("Old"));
  settle(std::move(f));
  EXPECT_EQ(user->displayName.get(), QStringLiteral("Ann Lee"));
  EXPECT_EQ(user->avatar.get(), QStringLiteral("av"));
  EXPECT_TRUE(user->isAdmin.get());
  // The stored copy holds neither the e-mail address nor the admin flag, although the server's
  // user has both.
  EXPECT_EQ(local["user_info"], R"({"name":"ann","display_name":"Ann Lee","avatar":"av","status":1})");
  const auto sent = server.requestsTo("/api/currentUser");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"id":"123","uuid":"uuid-1"})");
  // The bearer token must be the one from local options, not merely some valid token.
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer " + QByteArray::fromStdString(local["access_token"]));
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(abCalls(), kUserModelPulled);
  EXPECT_EQ(user->accountLabelWithHandle(), QStringLiteral("Ann Lee (@ann)"));
}

// Checks the in-flight flag from both sides: it stops a second refresh in the same window and has
// no effect on another window.
TEST_F(UserModelTest, ARefreshMeetingOneInFlightDoesNothingAndWindowsKeepTheirOwnFlag) {
  signIn();
  // A held reply keeps the first refresh waiting, and with it the flag.
  server.setOverride("/api/currentUser", FakeAccountServer::Override::held());
  auto first = user->refreshCurrentUser();
  ASSERT_TRUE(bridge::test::waitUntil([&] { return server.heldCount() == 1; }));
  settle(user->refreshCurrentUser());
  EXPECT_EQ(server.requestsTo("/api/currentUser").size(), 1u);
  // The second refresh returned without pulling, and the first has not reached its pull yet.
  EXPECT_TRUE(abCalls().empty());

  // Another window's model is not held back by this window's flag.
  test::TestWindow other;
  other.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson(local[a["key"].get<std::string>()]);
  });
  other.fake->setHandler("main_get_api_server", [this](const FakeJson&) -> bridge::FakeAnswer {
    return FakeJson(apiServer);
  });
  other.fake->setHandler("main_get_proxy_status", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(false); });
  {
    // The second FFI lives only in this block, so its refresh must be settled before the block
    // ends. Its window is declared outside and outlives it.
    FFI otherFfi(*other.ctx);
    auto second = otherFfi.userModel->refreshCurrentUser();
    // Two held requests prove that the other window got past its own flag.
    ASSERT_TRUE(bridge::test::waitUntil([&] { return server.heldCount() == 2; }));
    server.releaseHeld();
    settle(std::move(second));
    settle(std::move(first));
  }
  // One pull in total for this window, made by the first refresh.
  EXPECT_EQ(abCalls(), kUserModelPulled);
  EXPECT_EQ(user->displayName.get(), QStringLiteral("Ann Lee"));
}

// Both statuses clear the account, but only 401 also resets the address book and group models
// before the pull.
TEST_F(UserModelTest, Status401And400SignOut) {
  struct SignOutCase {
    int status;
    std::vector<std::string> ab;
    std::vector<std::string> group;
  };
  const SignOutCase cases[] = {{401, {"reset", "pullAb(listAndCurrent)"}, {"reset", "pull"}},
                               {400, {"pullAb(listAndCurrent)"}, {"pull"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    signIn();
    // The recorders keep their entries between rounds, so each case starts from empty lists.
    ffi->abModel.calls.clear();
    ffi->groupModel.calls.clear();
    w.fake->clearCalls();
    server.setOverride("/api/currentUser", FakeAccountServer::Override::reply(c.status, R"({"error":"gone"})"));
    settle(user->refreshCurrentUser());
    EXPECT_EQ(local["access_token"], "");
    EXPECT_EQ(local["user_info"], "");
    std::vector<std::string> stored;
    for (const auto& call : w.fake->callsOf("main_set_local_option")) stored.push_back(call["key"]);
    // The order matters here: the token goes first. There is no third write, so the refused reply
    // was not stored as a user.
    EXPECT_EQ(stored, (std::vector<std::string>{"access_token", "user_info"}));
    EXPECT_EQ(abCalls(), c.ab);
    EXPECT_EQ(groupCalls(), c.group);
    EXPECT_TRUE(user->userName.get().isEmpty());
    // The reply's "gone" text is not shown, because a refused token counts as a sign-out and not
    // as an error.
    EXPECT_TRUE(user->networkError.get().isEmpty());
  }
}

// Goes through failures in sequence on one model, so each step also shows what the previous one
// left behind.
TEST_F(UserModelTest, RefreshFailuresKeepTheStoredUser) {
  signIn();
  // Status 200 with an error field: the server itself reports the failure, so errorFromServer is
  // expected to be set.
  server.setOverride("/api/currentUser", FakeAccountServer::Override::reply(200, R"({"error":"x"})"));
  settle(user->refreshCurrentUser());
  EXPECT_EQ(user->networkError.get(), QStringLiteral("x"));
  EXPECT_TRUE(user->errorFromServer.get());
  EXPECT_EQ(user->userName.get(), QStringLiteral("ann"));

  // Unreachable server: the transport's error, the stored user kept.
  test_support::LogCapture log;
  // A loopback address passes the plain HTTP check, so this failure comes from the connection.
  apiServer = "http://127.0.0.1:1";
  settle(user->refreshCurrentUser());
  EXPECT_FALSE(user->networkError.get().isEmpty());
  // The flag set by the previous step was cleared when this refresh began.
  EXPECT_FALSE(user->errorFromServer.get());
  EXPECT_EQ(user->userName.get(), QStringLiteral("ann"));
  EXPECT_NE(local["user_info"], "");
  EXPECT_EQ(log.count_containing("Failed to refreshCurrentUser: "), 1u);

  // Replies that do not read: the failure, nothing adopted.
  apiServer = server.baseUrl().toStdString();
  // In turn: no JSON at all, a name of the wrong type, an array where an object is needed, and
  // bytes that are not valid UTF-8.
  for (const char* body : {"not json", R"({"name":5})", "[]", "\xff\xfe"}) {
    SCOPED_TRACE(body);
    server.setOverride("/api/currentUser", FakeAccountServer::Override::reply(200, body));
    settle(user->refreshCurrentUser());
    EXPECT_FALSE(user->networkError.get().isEmpty());
    // None of these replies replaced the stored user, not even in part.
    EXPECT_EQ(user->displayName.get(), QStringLiteral("Old"));
  }

  // A disabled account: nothing at all.
  accountDisabled = true;
  w.fake->clearCalls();
  const auto before = server.requests().size();
  settle(user->refreshCurrentUser());
  EXPECT_EQ(server.requests().size(), before);
  // The error left by the loop above is still there, because a refresh for a disabled account
  // returns before clearing it.
  EXPECT_FALSE(user->networkError.get().isEmpty());
  // Not even the token was read.
  EXPECT_EQ(w.fake->countOf("main_get_local_option"), 0u);
}

// Goes from a successful login through error replies that can be read to one that cannot, checking
// the exception type, status and text.
TEST_F(UserModelTest, LoginReplies) {
  LoginRequest r;
  r.username = QStringLiteral("ann");
  r.password = QStringLiteral("pw");
  r.type = QStringLiteral("account");
  r.deviceInfo = QStringLiteral("{}");
  auto ok = login(r);
  ASSERT_TRUE(ok.response.has_value()) << ok.error.toStdString();
  EXPECT_EQ(ok.response->type, QStringLiteral("access_token"));
  EXPECT_TRUE(server.tokenValid(*ok.response->access_token));
  EXPECT_EQ(user->userName.get(), QStringLiteral("ann"));  // adopted, token left to the caller
  // The login adopts the user but leaves storing the token to its caller.
  EXPECT_EQ(local["access_token"], "");
  const auto sent = server.requestsTo("/api/login");
  ASSERT_EQ(sent.size(), 1u);
  // A login has no token to send yet, so no authorization header may appear.
  EXPECT_FALSE(sent[0].headers.count("authorization"));
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");

  // exceptionStatus is unset where the failure is not a RequestException, and then only the lack
  // of a response is checked.
  struct LoginCase {
    int status;
    QByteArray body;
    std::optional<int> exceptionStatus;
    QString error;
  };
  // An error in a 200 reply gives status 0, an error object is shown as its JSON text, and a type
  // that is not a string fails while the response is being read.
  const LoginCase cases[] = {
      {403, R"({"error":"Wrong"})", 403, QStringLiteral("Wrong")},
      {200, R"({"error":"Nope"})", 0, QStringLiteral("Nope")},
      {401, R"({})", 401, QString()},
      {200, R"({"error":{"code":7}})", 0, QStringLiteral(R"({"code":7})")},
      {200, R"({"type":5})", std::nullopt, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    server.setOverride("/api/login", FakeAccountServer::Override::reply(c.status, c.body));
    auto out = login(r);
    EXPECT_FALSE(out.response.has_value());
    EXPECT_EQ(out.status, c.exceptionStatus);
    if (c.exceptionStatus) {
      EXPECT_EQ(out.error, c.error);
    }
  }
  EXPECT_TRUE(w.toasts->toasts.empty());

  // HTML instead of JSON: the login fails without a status, and the number appears only in the
  // notice.
  server.setOverride("/api/login", FakeAccountServer::Override::reply(500, "<html>"));
  auto broken = login(r);
  EXPECT_FALSE(broken.status.has_value());
  EXPECT_FALSE(broken.error.isEmpty());
  // Exactly one notice in all, so the readable error replies above raised none.
  ASSERT_EQ(w.toasts->notices.size(), 1u);
  EXPECT_EQ(w.toasts->notices[0].text, QStringLiteral("HTTP 500"));
  EXPECT_TRUE(w.toasts->notices[0].options.error);
}

TEST_F(UserModelTest, LoginOptions) {
  // "webauthn" has no provider prefix and is left out, while the other two come back as bare names
  // in their order.
  server.setLoginOptions(FakeJson::array({"oidc/google", "webauthn", "oidc/okta"}));
  auto two = loginOptions();
  ASSERT_TRUE(two.options.has_value()) << two.error.toStdString();
  EXPECT_EQ(*two.options, (std::vector<Json>{Json{{"name", "google"}}, Json{{"name", "okta"}}}));

  // Once a common-oidc entry is present its list is the whole result, so "google" does not appear.
  server.setLoginOptions(
      FakeJson::array({"oidc/google", R"(common-oidc/[{"name":"corp","icon":"<svg/>"},{"name":"b"}])"}));
  auto common = loginOptions();
  ASSERT_TRUE(common.options.has_value()) << common.error.toStdString();
  EXPECT_EQ(*common.options, (std::vector<Json>{Json{{"name", "corp"}, {"icon", "<svg/>"}}, Json{{"name", "b"}}}));

  // Each value breaks one rule: the outer type, the element type, the embedded JSON's type, the
  // name, the entry type and the icon. They fail as parse errors, so no HTTP status is set.
  for (FakeJson bad : {FakeJson::object(), FakeJson::array({1}), FakeJson::array({"common-oidc/{}"}),
                       FakeJson::array({R"(common-oidc/[{"name":1}])"}), FakeJson::array({R"(common-oidc/["a"])"}),
                       FakeJson::array({R"(common-oidc/[{"name":"a","icon":2}])"})}) {
    SCOPED_TRACE(bad.dump());
    server.setLoginOptions(bad);
    auto out = loginOptions();
    EXPECT_FALSE(out.options.has_value());
    EXPECT_FALSE(out.status.has_value());
    EXPECT_FALSE(out.error.isEmpty());
  }

  // A refusal outside 2xx keeps its status and uses the reply's reason phrase as the text.
  server.setOverride("/api/login-options", FakeAccountServer::Override::reply(404, "{}"));
  auto missing = loginOptions();
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error, QStringLiteral("Not Found"));

  const auto asked = server.requests().size();
  // Spaces count as no address, so the result is an empty list and the request count stays the
  // same.
  apiServer = "  ";
  auto blank = loginOptions();
  ASSERT_TRUE(blank.options.has_value());
  EXPECT_TRUE(blank.options->empty());
  EXPECT_EQ(server.requests().size(), asked);

  // Through the core a refusal has no reason phrase.
  apiServer = "https://api.example.org";
  // Clearing the key routes the request through the core, so the answer comes from the queued
  // main_get_http_status reply and not from the fake server.
  local["enable-ui-http-on-core"] = "";
  w.fake->push("main_get_http_status",
               FakeJson(FakeJson{{"status_code", 404}, {"body", ""}, {"headers", FakeJson::object()}}.dump()));
  auto core = loginOptions();
  EXPECT_EQ(core.status, 404);
  EXPECT_EQ(core.error, QStringLiteral("Request failed"));
}

// The good path of a logout, with a loading view registered for the window.
TEST_F(UserModelTest, LogOutSendsTheTokenShowsWaitingAndResets) {
  auto views = std::make_shared<UserModelLoadingViews>();
  w.ctx->registry().put<SessionMessageViews>(QString(), views);
  signIn();
  // Copied now, because the logout clears the stored token before the headers are compared.
  const QByteArray token = QByteArray::fromStdString(local["access_token"]);
  user->userName.set(QStringLiteral("ann"));
  auto f = user->logOut();
  // The loading text is requested before the first wait, so it can be checked without pumping the
  // loop.
  EXPECT_EQ(views->loading, std::vector<QString>{QStringLiteral("Waiting")});
  settle(std::move(f));
  const auto sent = server.requestsTo("/api/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"id":"123","uuid":"uuid-1"})");
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer " + token);
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  // The server has dropped the token too, so the request was really processed.
  EXPECT_FALSE(server.tokenValid(QString::fromUtf8(token)));
  EXPECT_EQ(local["access_token"], "");
  EXPECT_TRUE(user->userName.get().isEmpty());
  // A logout resets the address book but, unlike a refresh, does not pull it again.
  EXPECT_EQ(abCalls(), std::vector<std::string>{"reset"});
}

// Uses a second server that does not answer, to test the time limit and the explicit address
// together.
TEST_F(UserModelTest, LogOutGivesUpAfterTwoSecondsAndTakesTheGivenServer) {
  FakeAccountServer old;
  old.setOverride("/api/logout", FakeAccountServer::Override::held());
  signIn();
  user->userName.set(QStringLiteral("ann"));
  test_support::LogCapture log;
  bool done = false;
  user->logOut(old.baseUrl()).then([&](bridge::Outcome<void>) { done = true; });
  ASSERT_TRUE(bridge::test::waitUntil([&] { return old.heldCount() == 1; }));
  // The configured server gets nothing, since the given address replaces it.
  EXPECT_TRUE(server.requests().empty());
  // One millisecond short of the limit the logout must still be waiting and the name still
  // showing; the next millisecond ends it.
  w.clock->advance(kLogoutTimeLimitMs - 1);
  test::drain();
  EXPECT_FALSE(done);
  EXPECT_EQ(user->userName.get(), QStringLiteral("ann"));
  w.clock->advance(1);
  ASSERT_TRUE(bridge::test::waitUntil([&] { return done; }));
  // The local sign-out completes although the server stayed silent.
  EXPECT_TRUE(user->userName.get().isEmpty());
  EXPECT_EQ(log.count_containing("request /api/logout failed: err="), 1u);
  old.releaseHeld();
}

TEST_F(UserModelTest, AccountLabelAndStoredUser) {
  struct LabelCase {
    const char* name;
    const char* display;
    const char* label;
  };
  // Covers a differing display name, one that equals the name once trimmed, a missing name, and a
  // name with spaces around it.
  const LabelCase cases[] = {{"ann", "Ann Lee", "Ann Lee (@ann)"}, {"ann", " ann ", "ann"}, {"", "Ann", ""},
                             {" ann ", "", "ann"}};
  for (const auto& c : cases) {
    user->userName.set(QString::fromUtf8(c.name));
    user->displayName.set(QString::fromUtf8(c.display));
    EXPECT_EQ(user->accountLabelWithHandle(), QString::fromUtf8(c.label)) << c.name << "/" << c.display;
  }
  test_support::LogCapture log;
  local["user_info"] = "{broken";
  EXPECT_FALSE(user->getLocalUserInfo().has_value());
  EXPECT_EQ(log.count_containing("Failed to get local user info \"{broken\": "), 1u);
  // A stored null yields no user and logs nothing, which is why the final count is 2: one line for
  // "{broken" and one for "[1]".
  local["user_info"] = "null";
  EXPECT_FALSE(user->getLocalUserInfo().has_value());
  local["user_info"] = "[1]";
  EXPECT_FALSE(user->getLocalUserInfo().has_value());
  EXPECT_EQ(log.count_containing("Failed to get local user info "), 2u);
}

// Checks which settings permit a plain HTTP server, then that a refusal stops the request itself.
TEST_F(UserModelTest, PlainHttpOnlyWhenChosen) {
  struct PlainCase {
    const char* base;
    const char* apiOption;
    const char* rendezvous;
    bool allowed;
  };
  // HTTPS and loopback hosts pass under any settings shown here. A remote plain HTTP base needs
  // api-server to be plain HTTP as well, or to be empty with a rendezvous server set; an HTTPS
  // api-server outweighs the rendezvous server.
  const PlainCase cases[] = {
      {"https://api.example.org", "", "", true},
      {"http://api.example.org", "", "", false},
      {"http://api.example.org", "https://api.example.org", "", false},
      {"http://api.example.org", "http://api.example.org", "", true},
      {"http://api.example.org", "", "rs.example.org", true},
      {"http://api.example.org", "https://x", "rs.example.org", false},
      {"http://127.0.0.1:21114", "", "", true},
      {"http://[::1]:21114", "", "", true},
      {"http://localhost:21114", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    options["api-server"] = c.apiOption;
    options["custom-rendezvous-server"] = c.rendezvous;
    UserModelOutcome out;
    spawn(w.ctx->tasks(), "check", userModelCaptureCheck(*w.ctx, QString::fromUtf8(c.base), out));
    ASSERT_TRUE(bridge::test::waitUntil([&] { return out.done; }));
    // No status means that the check returned normally.
    EXPECT_EQ(!out.status.has_value(), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(out.error, QStringLiteral("Refused insecure API server address"));
    }
  }
  // Nothing leaves for a refused address.
  apiServer = "http://api.example.org";
  options.clear();
  LoginRequest r;
  r.type = QStringLiteral("account");
  auto refused = login(r);
  // Status 0 marks a refusal made locally, without a reply from a server.
  EXPECT_EQ(refused.status, 0);
  // The proxy query is used as a sign of HTTP activity; a count of zero shows that the refusal
  // came before it.
  EXPECT_EQ(w.fake->countOf("main_get_proxy_status"), 0u);
}

// Sends marked secrets down the failing paths, where error texts are most likely to quote input,
// and then searches every captured log line for them.
TEST_F(UserModelTest, NoSecretReachesTheLog) {
  test_support::LogCapture log;
  signIn();
  const std::string token = local["access_token"];
  LoginRequest r;
  r.username = QStringLiteral("ann");
  r.password = QStringLiteral("PW-MARKER");
  r.tfaCode = QStringLiteral("CODE-MARKER");
  r.secret = QStringLiteral("SECRET-MARKER");
  r.type = QStringLiteral("account");
  // One body fails to parse and the other parses but has a wrong type. Sending each with 500 and
  // 200 covers both sides of the status check.
  for (const QByteArray& body : {QByteArray("not json"), QByteArray(R"({"access_token":5,"secret":"SECRET-MARKER"})")}) {
    server.setOverride("/api/login", FakeAccountServer::Override::reply(500, body));
    login(r);
    server.setOverride("/api/login", FakeAccountServer::Override::reply(200, body));
    login(r);
  }
  // The JSON is cut off right after the token, so a parser message that quoted its input would
  // reveal it.
  server.setOverride("/api/currentUser", FakeAccountServer::Override::reply(200, "{\"access_token\":\"" + QByteArray::fromStdString(token)));
  settle(user->refreshCurrentUser());
  // Through the core as well.
  local["enable-ui-http-on-core"] = "";
  apiServer = "https://api.example.org";
  // Two queued answers, one for the login and one for the refresh that follow.
  for (int i = 0; i < 2; ++i) {
    w.fake->push("main_get_http_status", FakeJson("{\"status_code\":200,\"access_token\":\"" + token + "\""));
  }
  login(r);
  settle(user->refreshCurrentUser());
  for (const auto& m : log.messages()) {
    // The token is included because the server generated it, so no fixed marker could stand for
    // it.
    for (const std::string& marker : {std::string("PW-MARKER"), std::string("CODE-MARKER"),
                                     std::string("SECRET-MARKER"), token}) {
      EXPECT_EQ(m.find(marker), std::string::npos) << m;
    }
  }
}

}  // namespace
}  // namespace ui
