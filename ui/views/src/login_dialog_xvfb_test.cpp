// The account dialogs on a real X server (Xvfb, label xvfb), light and
// dark, grabbed from the screen into the screenshots folder: the login
// dialog plain, with providers, busy and with its errors, an attempt with
// its address to copy, both kinds of verification code and the logout
// confirmation. Skipped on any other platform.
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

#include "ui/views/login_dialog.hpp"
#include "ui/views/login_dialog_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using testing::FakeAccountServer;
using test::LoginDialogViewTest;

TEST_F(LoginDialogViewTest, PicturesOnScreen) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  for (bool dark : {false, true}) {
    setDark(dark);
    // No providers: the form alone.
    server.setLoginOptions(FakeJson::array());
    const std::size_t asked = server.requestsTo("/api/login-options").size();
    loginDialog(*w.ctx, *ffi).then([](bridge::Outcome<std::optional<bool>>) {});
    ASSERT_TRUE(waitFor([&] { return server.requestsTo("/api/login-options").size() > asked; }));
    flush();
    shot(QStringLiteral("login_plain"), dark);
    ffi->dialogManager().dismissAll();
    flush();

    server.setLoginOptions(FakeJson::array({"oidc/github", "oidc/google", "oidc/keycloak"}));
    loginDialog(*w.ctx, *ffi).then([](bridge::Outcome<std::optional<bool>>) {});
    ASSERT_TRUE(waitFor([&] { return find("oidcProvider_github") != nullptr; }));
    shot(QStringLiteral("login_providers"), dark);
    key(Qt::Key_Return);
    shot(QStringLiteral("login_errors"), dark);
    // An attempt whose browser did not open: the address to copy.
    w.fake->push("main_account_auth_result",
                 FakeJson(R"({"state_msg":"Waiting account auth","url":"https://idp.example.org/authorize?client=demo","url_launched":true})"));
    QTest::mouseClick(find("oidcProvider_github")->findChild<QPushButton*>(QStringLiteral("oidcButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return find("oidcFallback") != nullptr; }));
    shot(QStringLiteral("login_attempt"), dark);
    ffi->dialogManager().dismissAll();
    flush();

    server.setOverride("/api/login-options", FakeAccountServer::Override::reply(200, "[1]"));
    loginDialog(*w.ctx, *ffi).then([](bridge::Outcome<std::optional<bool>>) {});
    ASSERT_TRUE(waitFor([&] { return find("loginRetry") != nullptr; }));
    server.setOverride("/api/login", FakeAccountServer::Override::held());
    editOf("loginUserName")->clear();
    QTest::keyClicks(editOf("loginUserName"), QStringLiteral("demo"));
    QTest::keyClicks(editOf("loginPassword"), QStringLiteral("demo"));
    key(Qt::Key_Return);
    shot(QStringLiteral("login_busy"), dark);
    server.clearOverride("/api/login");
    server.clearOverride("/api/login-options");
    ffi->dialogManager().dismissAll();
    flush();

    for (bool email : {true, false}) {
      UserPayload u;
      u.name = QStringLiteral("mail");
      u.email = QStringLiteral("mail@example.org");
      static_cast<void>(verificationCodeDialog(*w.ctx, *ffi, u, QStringLiteral("s"), email));
      flush();
      QTest::keyClicks(editOf("verificationCode"), QStringLiteral("12a"));
      shot(email ? QStringLiteral("verification_email") : QStringLiteral("verification_2fa"), dark);
      ffi->dialogManager().dismissAll();
      flush();
    }
    logOutConfirmDialog(*w.ctx, *ffi);
    shot(QStringLiteral("logout_confirm"), dark);
    ffi->dialogManager().dismissAll();
    flush();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace ui
