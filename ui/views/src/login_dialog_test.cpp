// The account dialogs offscreen against the loopback account server, and
// their pictures.
#include "ui/views/login_dialog.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

#include "harness.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/testing/fake_account_server.hpp"
#include "ui/models/theme.hpp"
#include "ui/models/user_model.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using testing::FakeAccountServer;

class LoginDialogViewTest : public ::testing::Test {
 protected:
  LoginDialogViewTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(700, 760);
    host->show();
    QApplication::setActiveWindow(host.get());
    w.ctx->registry().put<app::UrlLauncher>(QString(), launcher);
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    const std::string base = server.baseUrl().toStdString();
    w.fake->setHandler("main_get_api_server", [base](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(base); });
    w.fake->setHandler("main_get_proxy_status", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(false); });
    w.fake->setHandler("main_get_login_device_info", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("{}"); });
    w.fake->setHandler("main_account_auth_result", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(""); });
    UserPayload demo;
    demo.name = QStringLiteral("demo");
    demo.email = QStringLiteral("demo@example.org");
    server.addAccount({demo, QStringLiteral("demo")});
    UserPayload mail;
    mail.name = QStringLiteral("mail");
    mail.email = QStringLiteral("mail@example.org");
    server.addAccount({mail, QStringLiteral("pw"), FakeAccountServer::CodeCheck::email});
    ffi = std::make_unique<FFI>(*w.ctx);
  }
  ~LoginDialogViewTest() override {
    ffi->dialogManager().dismissAll();
    flush();
    ffi.reset();
    flush();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The loop's turns and the widgets closed dialogs left to delete.
  static void flush() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  template <class T = QWidget>
  T* find(const char* name) const {
    return host->findChild<T*>(QString::fromLatin1(name));
  }
  QLineEdit* editOf(const char* field) const {
    QWidget* f = find(field);
    return f == nullptr ? nullptr : f->findChild<QLineEdit*>(QStringLiteral("fieldEdit"));
  }
  void key(Qt::Key k) {
    flush();
    QTest::keyClick(QApplication::focusWidget(), k);
  }
  bool waitFor(const std::function<bool()>& done) {
    return bridge::test::waitUntil([&] {
      w.clock->advance(0);  // what is due now (the provider list's request)
      flush();
      return done();
    });
  }
  void shot(const QString& name, bool dark) {
    flush();
    QApplication::processEvents();
    EXPECT_TRUE(test::saveScreenshot(*host, name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"))));
  }
  void setDark(bool dark) {
    QPalette palette = test::screenshotPalette(dark);
    palette.setColor(QPalette::BrightText, dark ? QColor(0xCF, 0x66, 0x79) : QColor(0xB0, 0x00, 0x20));  // the error colour
    host->setPalette(palette);
    w.appearance->appearance = dark ? Appearance::dark : Appearance::light;
    themeMode(*w.ctx).set(ThemeMode::system);
  }

  test::TestWindow w;
  FakeAccountServer server;
  std::map<std::string, std::string> local{{"enable-ui-http-on-core", "N"}};
  std::unique_ptr<OverlayHost> host;
  std::shared_ptr<test::FakeUrlLauncher> launcher = std::make_shared<test::FakeUrlLauncher>();
  std::unique_ptr<FFI> ffi;
};

TEST_F(LoginDialogViewTest, EnterSignsInAndASecondCallSharesTheResult) {
  std::vector<std::optional<bool>> results;
  loginDialog(*w.ctx, *ffi).then([&](bridge::Outcome<std::optional<bool>> r) { results.push_back(r.value()); });
  loginDialog(*w.ctx, *ffi).then([&](bridge::Outcome<std::optional<bool>> r) { results.push_back(r.value()); });
  flush();
  EXPECT_EQ(host->findChildren<QWidget*>(QStringLiteral("loginDialog")).size(), 1);
  QLineEdit* user = editOf("loginUserName");
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(user->hasFocus());
  w.clock->advance(100);
  EXPECT_TRUE(user->hasFocus());
  key(Qt::Key_Return);
  auto* error = find("loginUserName")->findChild<QLabel*>(QStringLiteral("fieldError"));
  EXPECT_EQ(error->text(), QStringLiteral("Username missed"));
  QTest::keyClicks(user, QStringLiteral("demo"));
  EXPECT_FALSE(error->isVisible());
  QTest::keyClicks(editOf("loginPassword"), QStringLiteral("demo"));
  key(Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<std::optional<bool>>{true, true}));
  EXPECT_TRUE(server.tokenValid(QString::fromStdString(local["access_token"])));
  EXPECT_EQ(ffi->userModel->userName.get(), QStringLiteral("demo"));
  EXPECT_EQ(ffi->abModel.calls, std::vector<std::string>{"pullAb(listAndCurrent)"});

  // Escape: false, and the books still pull; a dismissal: none, no pull.
  results.clear();
  loginDialog(*w.ctx, *ffi).then([&](bridge::Outcome<std::optional<bool>> r) { results.push_back(r.value()); });
  flush();
  key(Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return results.size() == 1; }));
  EXPECT_EQ(results[0], false);
  EXPECT_EQ(ffi->abModel.calls.size(), 2u);
  loginDialog(*w.ctx, *ffi).then([&](bridge::Outcome<std::optional<bool>> r) { results.push_back(r.value()); });
  flush();
  ffi->dialogManager().dismissAll();
  ASSERT_TRUE(waitFor([&] { return results.size() == 2; }));
  EXPECT_EQ(results[1], std::nullopt);
  EXPECT_EQ(ffi->abModel.calls.size(), 2u);
}

TEST_F(LoginDialogViewTest, ProvidersDisableLoginAndVerificationKeepsTheDialog) {
  server.setLoginOptions(FakeJson::array({"oidc/github", "oidc/azure", "oidc/keycloak"}));
  std::optional<std::optional<bool>> result;
  loginDialog(*w.ctx, *ffi).then([&](bridge::Outcome<std::optional<bool>> r) { result = r.value(); });
  ASSERT_TRUE(waitFor([&] { return find("oidcProvider_azure") != nullptr; }));
  auto* azure = find("oidcProvider_azure")->findChild<QPushButton*>(QStringLiteral("oidcButton"));
  EXPECT_EQ(azure->text(), QStringLiteral("Continue with {Microsoft}"));
  EXPECT_EQ(azure->size(), QSize(200, 36));
  auto* login = find<QPushButton>("loginButton");
  EXPECT_EQ(login->size(), QSize(200, 38));
  EXPECT_TRUE(login->isEnabled());
  QTest::mouseClick(azure, Qt::LeftButton);
  flush();
  EXPECT_FALSE(login->isEnabled());
  EXPECT_EQ(w.fake->callsOf("main_account_auth").at(0)["op"], "azure");
  // Closing cancels the attempt.
  w.fake->clearCalls();
  QTest::mouseClick(find<QWidget>("loginClose"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
  EXPECT_EQ(*result, false);
  EXPECT_EQ(w.fake->countOf("main_account_auth_cancel"), 2u);

  // An e-mail code: the verification dialog over the login dialog.
  result.reset();
  loginDialog(*w.ctx, *ffi).then([&](bridge::Outcome<std::optional<bool>> r) { result = r.value(); });
  flush();
  QTest::keyClicks(editOf("loginUserName"), QStringLiteral("mail"));
  QTest::keyClicks(editOf("loginPassword"), QStringLiteral("pw"));
  QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return find("verificationDialog") != nullptr; }));
  auto* verify = find<QPushButton>("verificationVerify");
  EXPECT_FALSE(verify->isEnabled());
  QTest::mouseClick(find<QPushButton>("verificationCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return find("verificationDialog") == nullptr; }));
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(editOf("loginUserName")->text(), QStringLiteral("mail"));
  EXPECT_TRUE(find<QPushButton>("loginButton")->isEnabled());
  QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return find("verificationDialog") != nullptr; }));
  QTest::keyClicks(editOf("verificationCode"), QStringLiteral("123456"));  // submits by itself
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
  EXPECT_EQ(*result, false);
  EXPECT_TRUE(server.tokenValid(QString::fromStdString(local["access_token"])));
}

TEST_F(LoginDialogViewTest, ServerIconsAreDrawnOnlyWhenSelfContained) {
  const QString own = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4" fill="red"/></svg>)");
  const QString outside = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="4" height="4"><image href="file:///etc/x.png" width="4" height="4"/></svg>)");
  const QString root = QStringLiteral(VIEWS_ASSET_ROOT);
  const QByteArray builtIn = oidcIconSvg(std::nullopt, QStringLiteral("keycloak"), root);
  EXPECT_TRUE(builtIn.contains("ID"));
  EXPECT_EQ(oidcIconSvg(own, QStringLiteral("x"), root), own.toUtf8());
  EXPECT_EQ(oidcIconSvg(outside, QStringLiteral("keycloak"), root), builtIn);
  EXPECT_EQ(oidcIconSvg(QStringLiteral("<svg"), QStringLiteral("keycloak"), root), builtIn);
  EXPECT_EQ(oidcIconSvg(own + QString(70000, QLatin1Char(' ')), QStringLiteral("keycloak"), root), builtIn);
  EXPECT_EQ(oidcIconSvg(std::nullopt, QStringLiteral("github"), root),
            oidcIconSvg(std::nullopt, QStringLiteral("github"), root));
}

TEST_F(LoginDialogViewTest, Pictures) {
  server.setLoginOptions(FakeJson::array({"oidc/github", "oidc/google", "oidc/keycloak"}));
  for (bool dark : {false, true}) {
    setDark(dark);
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

TEST_F(LoginDialogViewTest, LogoutConfirmationStartsTheLogout) {
  local["access_token"] = server.issueToken(QStringLiteral("demo")).toStdString();
  ffi->userModel->userName.set(QStringLiteral("demo"));
  logOutConfirmDialog(*w.ctx, *ffi);
  flush();
  key(Qt::Key_Return);
  flush();
  EXPECT_TRUE(ffi->dialogManager().tags().empty());
  ASSERT_TRUE(waitFor([&] { return ffi->userModel->userName.get().isEmpty(); }));
  EXPECT_EQ(server.requestsTo("/api/logout").size(), 1u);
}

}  // namespace
}  // namespace ui
