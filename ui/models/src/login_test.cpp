/*
 * Drives the login and verification controllers against a fake account server and a fake bridge.
 * The fixture keeps local options in a map, notes the order of writes and records what the dialogs
 * would have been told. The tests submit names and passwords, wait for the coroutines, then
 * compare messages, stored options and the requests the server received.
 */
#include "ui/models/login.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

#include "harness.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/testing/fake_account_server.hpp"
#include "ui/models/user_model.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using testing::FakeAccountServer;

// Sets up three accounts: "demo" needs just a password, "mail" also the emailed code "abc123", and
// "totp" an authenticator code.
struct LoginTest : ::testing::Test {
  test::TestWindow w;
  FakeAccountServer server;
  std::map<std::string, std::string> local{{"enable-ui-http-on-core", "N"}};
  std::vector<std::string> stored;  // keys, in order
  std::unique_ptr<FFI> ffi;
  std::unique_ptr<LoginController> login;
  std::vector<bool> closed;
  // What the controller passed to the verification dialog, kept so that a test can check it or
  // continue the login with it.
  struct VerifyAsk {
    std::optional<UserPayload> user;
    std::optional<QString> secret;
    bool isEmail;
  };
  std::vector<VerifyAsk> verifyAsks;
  // The fake dialog's answer, read at each ask, so a test can change it between logins: true is an
  // accepted code, nullopt a cancelled dialog.
  std::optional<bool> verifyAnswer = true;

  LoginTest() {
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // An option that was never written reads as an empty string, because operator[] inserts one.
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      stored.push_back(a["key"]);
      return FakeJson();
    });
    const std::string base = server.baseUrl().toStdString();
    w.fake->setHandler("main_get_api_server", [base](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(base); });
    w.fake->setHandler("main_get_my_id", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("123"); });
    w.fake->setHandler("main_get_uuid", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("uuid-1"); });
    w.fake->setHandler("main_get_proxy_status", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(false); });
    w.fake->setHandler("main_get_login_device_info", [](const FakeJson&) -> bridge::FakeAnswer {
      return FakeJson(R"({"os":"linux"})");
    });
    // The "T:" prefix shows which messages went through translation and which were set as they
    // are.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson("T:" + a["name"].get<std::string>());
    });
    UserPayload demo;
    demo.name = QStringLiteral("demo");
    demo.email = QStringLiteral("demo@example.org");
    server.addAccount({demo, QStringLiteral("demo")});
    UserPayload mail;
    mail.name = QStringLiteral("mail");
    mail.email = QStringLiteral("mail@example.org");
    server.addAccount({mail, QStringLiteral("pw"), FakeAccountServer::CodeCheck::email, QStringLiteral("abc123")});
    UserPayload totp;
    totp.name = QStringLiteral("totp");
    server.addAccount({totp, QStringLiteral("pw"), FakeAccountServer::CodeCheck::authenticator});
    // Must be in place before the LoginController is built, as its constructor reads the
    // remembered name.
    local["user_info"] = R"({"name":"remembered"})";
    ffi = std::make_unique<FFI>(*w.ctx);
    login = std::make_unique<LoginController>(*w.ctx, *ffi->userModel);
    // Closing is only recorded. The controller lives on, so its fields can still be checked
    // afterwards.
    login->close = [this](bool r) { closed.push_back(r); };
    login->verificationCodeDialog = [this](std::optional<UserPayload> u, std::optional<QString> s, bool e) {
      verifyAsks.push_back({std::move(u), std::move(s), e});
      return bridge::Future<std::optional<bool>>::ready(verifyAnswer);
    };
  }
  ~LoginTest() override {
    // The controller refers to the user model owned by `ffi`, so it goes first. Draining then lets
    // tasks still under way finish, and the last call runs pending deleteLater() requests, which
    // otherwise wait for an event loop.
    login.reset();
    ffi.reset();
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Logs in and waits for the end. `isInProgress` already drops when a code is asked for, so the
  // drain is needed to let the rest of loginTask() run.
  void submit(const char* name, const char* password) {
    login->userNameText.setText(QString::fromUtf8(name));
    login->passwordText.setText(QString::fromUtf8(password));
    login->onLogin();
    ASSERT_TRUE(bridge::test::waitUntil([&] { return !login->isInProgress.get(); }));
    test::drain();
  }
};

// Follows a password login from the empty-field checks to the stored token.
TEST_F(LoginTest, PasswordLoginStoresTokenThenUserAndCloses) {
  EXPECT_EQ(login->userNameText.text(), QStringLiteral("remembered"));
  login->userNameText.setText(QString());
  login->onLogin();
  EXPECT_EQ(login->usernameMsg.get(), QStringLiteral("T:Username missed"));
  login->userNameText.setText(QStringLiteral("demo"));
  login->userNameEdited();
  EXPECT_FALSE(login->usernameMsg.get().has_value());
  login->onLogin();
  EXPECT_EQ(login->passwordMsg.get(), QStringLiteral("T:Password missed"));
  // Missing fields are caught locally, before a request is made.
  EXPECT_TRUE(server.requests().empty());

  login->passwordText.setText(QStringLiteral("demo"));
  login->onLogin();
  EXPECT_EQ(login->oidc()->activeLogin.get(), kPasswordLoginMark);
  EXPECT_FALSE(login->loginEnabled());
  login->onLogin();  // ignored while it runs
  ASSERT_TRUE(bridge::test::waitUntil([&] { return !closed.empty(); }));
  test::drain();
  EXPECT_EQ(closed, std::vector<bool>{true});
  EXPECT_TRUE(server.tokenValid(QString::fromStdString(local["access_token"])));
  // The last two writes are the controller's own, token before user; the first one happens before
  // the controller stores the reply.
  EXPECT_EQ(stored, (std::vector<std::string>{"user_info", "access_token", "user_info"}));
  EXPECT_EQ(local["user_info"], R"({"name":"demo","display_name":"","avatar":"","status":1})");
  EXPECT_TRUE(login->oidc()->activeLogin.get().isEmpty());
  // One request proves that the second onLogin() was ignored.
  EXPECT_EQ(server.requestsTo("/api/login").size(), 1u);

  // Blanks are sent as typed.
  submit("  ", "demo");
  const auto sent = server.requestsTo("/api/login");
  // The empty check doesn't trim, so two blanks pass it and the server has to reject them.
  EXPECT_EQ(Json::parse(sent.back().body.toStdString())["username"], "  ");
  EXPECT_EQ(login->passwordMsg.get(), QStringLiteral("T:Wrong credentials"));
}

// Covers replies that ask for a code and replies that must end in an error message.
TEST_F(LoginTest, CodeChecksAndBadReplies) {
  submit("mail", "pw");
  ASSERT_EQ(verifyAsks.size(), 1u);
  EXPECT_TRUE(verifyAsks[0].isEmail);
  ASSERT_TRUE(verifyAsks[0].user.has_value());
  EXPECT_EQ(verifyAsks[0].user->email, QStringLiteral("mail@example.org"));
  EXPECT_EQ(closed, std::vector<bool>{false});  // the code was accepted

  verifyAnswer = std::nullopt;  // cancelled: the dialog stays usable
  submit("totp", "pw");
  ASSERT_EQ(verifyAsks.size(), 2u);
  EXPECT_FALSE(verifyAsks[1].isEmail);
  // Still the one entry from the "mail" login, since a cancelled code closes nothing.
  EXPECT_EQ(closed.size(), 1u);
  EXPECT_TRUE(login->loginEnabled());
  EXPECT_EQ(login->userNameText.text(), QStringLiteral("totp"));

  // `message` is compared as a prefix, because an "Unknown Error: " goes on with the exception's
  // own text.
  struct ReplyCase {
    int status;
    QByteArray body;
    QString message;
  };
  // In order: an unknown code type, an unknown reply type, no type at all, a token with a line
  // break, a server error whose text is translated, and a token of the wrong JSON type.
  const ReplyCase cases[] = {
      {200, R"({"type":"email_check","tfa_type":"sms"})", QStringLiteral("Failed, bad tfa type from server")},
      {200, R"({"type":"other"})", QStringLiteral("Failed, bad response from server")},
      {200, R"({})", QStringLiteral("Failed, bad response from server")},
      {200, "{\"type\":\"access_token\",\"access_token\":\"a\\r\\nX-Evil: 1\"}",
       QStringLiteral("Failed, bad response from server")},
      {403, R"({"error":"Wrong"})", QStringLiteral("T:Wrong")},
      {200, R"({"access_token":5})", QStringLiteral("Unknown Error: ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    // Drops the keys written by earlier logins, so the check below sees this case's writes alone.
    stored.clear();
    server.setOverride("/api/login", FakeAccountServer::Override::reply(c.status, c.body));
    submit("demo", "demo");
    ASSERT_TRUE(login->passwordMsg.get().has_value());
    EXPECT_TRUE(login->passwordMsg.get()->startsWith(c.message)) << login->passwordMsg.get()->toStdString();
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(login->loginEnabled());
  }
}

// Checks which codes count as complete, then retries a wrong emailed code until the login
// succeeds.
TEST_F(LoginTest, VerificationCodes) {
  VerificationController totp(*w.ctx, *ffi->userModel, std::nullopt, QStringLiteral("s"), false);
  totp.code.setText(QStringLiteral("12345a"));
  EXPECT_FALSE(totp.codeComplete());
  totp.code.setText(QStringLiteral("123456"));
  EXPECT_TRUE(totp.codeComplete());
  VerificationController mail(*w.ctx, *ffi->userModel, std::nullopt, QStringLiteral("s"), true);
  mail.code.setText(QStringLiteral("abc123"));
  EXPECT_TRUE(mail.codeComplete());

  // Against the server: a wrong code, then the right one.
  verifyAnswer = std::nullopt;
  submit("mail", "pw");
  ASSERT_EQ(verifyAsks.size(), 1u);
  VerificationController v(*w.ctx, *ffi->userModel, verifyAsks[0].user, verifyAsks[0].secret, true);
  std::vector<std::optional<bool>> results;
  v.close = [&](std::optional<bool> r) { results.push_back(r); };
  v.code.setText(QStringLiteral("zzz999"));
  v.onVerify();
  ASSERT_TRUE(bridge::test::waitUntil([&] { return !v.isInProgress.get(); }));
  EXPECT_EQ(v.error.get(), QStringLiteral("T:Verification code mismatch"));
  v.code.setText(QStringLiteral("abc123"));
  v.onVerify();
  // Waits for the close call, as `isInProgress` stays set after a success.
  ASSERT_TRUE(bridge::test::waitUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, (std::vector<std::optional<bool>>{true}));
  EXPECT_TRUE(server.tokenValid(QString::fromStdString(local["access_token"])));
  // The last request is the one with the right code. It must name the user from the first reply
  // and carry neither password nor authenticator field.
  const auto body = Json::parse(server.requestsTo("/api/login").back().body.toStdString());
  EXPECT_EQ(body["type"], "email_code");
  EXPECT_EQ(body["username"], "mail");
  EXPECT_FALSE(body.contains("tfaCode"));
  EXPECT_FALSE(body.contains("password"));
}

// Tells the two kinds of provider list failure apart, then feeds in finished single sign-on
// replies.
TEST_F(LoginTest, ProviderListFailuresAndAuthBody) {
  server.setOverride("/api/login-options", FakeAccountServer::Override::reply(500, "{}"));
  login->fetchLoginOptions();
  ASSERT_TRUE(bridge::test::waitUntil([&] { return login->loginOptionsError.get().has_value(); }));
  EXPECT_TRUE(login->loginOptionsError.get()->isRequestException);
  EXPECT_EQ(login->loginOptionsError.get()->text,
            QStringLiteral("RequestException, statusCode: 500, error: Internal Server Error"));
  // Valid JSON but not a usable list, so the error is no RequestException. The old error stays
  // until the new fetch ends, hence the wait for its flag to change.
  server.setOverride("/api/login-options", FakeAccountServer::Override::reply(200, "[1]"));
  login->fetchLoginOptions();
  ASSERT_TRUE(bridge::test::waitUntil([&] { return !login->loginOptionsError.get()->isRequestException; }));
  EXPECT_FALSE(login->loadingLoginOptions.get());
  server.clearOverride("/api/login-options");
  server.setLoginOptions(FakeJson::array({"oidc/github"}));
  login->fetchLoginOptions();
  ASSERT_TRUE(bridge::test::waitUntil([&] { return !login->loginOptionsError.get().has_value(); }));
  EXPECT_EQ(login->loginOptions.get().size(), 1u);

  // A single sign-on reply: the user adopted, the token left to the core.
  login->onAuthBody(Json::parse(R"({"type":"access_token","access_token":"t","user":{"name":"sso"}})"));
  test::drain();
  EXPECT_EQ(closed, std::vector<bool>{true});
  EXPECT_EQ(ffi->userModel->userName.get(), QStringLiteral("sso"));
  // Nothing was written: the map gives an empty string for a missing key.
  EXPECT_EQ(local["access_token"], "");
  login->onAuthBody(Json::parse(R"({"type":"email_check","user":{"name":"sso"}})"));
  test::drain();
  // A reply without a code type counts as an email check, so the dialog is asked once, although
  // onAuthBody() closes as well.
  EXPECT_EQ(verifyAsks.size(), 1u);
  login->onAuthBody(Json::parse(R"({"type":1})"));
  // The numeric type fails to parse, yet the dialog is closed again: three calls, three entries.
  EXPECT_EQ(closed.size(), 3u);
}

}  // namespace
}  // namespace ui
