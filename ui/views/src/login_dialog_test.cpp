// The account dialogs offscreen against the loopback account server (their
// pictures are taken under X, in login_dialog_xvfb_test.cpp).
#include "ui/views/login_dialog.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "restore_app_style.hpp"
#include "ui/views/dialog_fields.hpp"
#include "ui/views/login_dialog_fixture.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using testing::FakeAccountServer;
using test::LoginDialogViewTest;

// Follows one dialog through each way it can end: signed in, cancelled and dismissed, checking
// what the callers receive and when the books are pulled.
TEST_F(LoginDialogViewTest, EnterSignsInAndASecondCallSharesTheResult) {
  std::vector<std::optional<bool>> results;
  loginDialog(*w.ctx, *ffi).then([&](bridge::Outcome<std::optional<bool>> r) { results.push_back(r.value()); });
  loginDialog(*w.ctx, *ffi).then([&](bridge::Outcome<std::optional<bool>> r) { results.push_back(r.value()); });
  // Lets the spawned coroutine run far enough to build the dialog. Two calls were made, yet one
  // dialog must exist.
  flush();
  EXPECT_EQ(host->findChildren<QWidget*>(QStringLiteral("loginDialog")).size(), 1);
  QLineEdit* user = editOf("loginUserName");
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(user->hasFocus());
  // Moves the clock by exactly the 100 ms after which the dialog sets the focus again, so the
  // second attempt runs before the check.
  w.clock->advance(100);
  EXPECT_TRUE(user->hasFocus());
  // Submits with both fields empty; the controller's message must appear in the user name field,
  // and the first typed text must hide it again.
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
  // The whole list is compared, so a second pull on behalf of the second caller would fail here.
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
  // Removes the dialog without the controller answering, which is the path that yields no value.
  ffi->dialogManager().dismissAll();
  ASSERT_TRUE(waitFor([&] { return results.size() == 2; }));
  EXPECT_EQ(results[1], std::nullopt);
  EXPECT_EQ(ffi->abModel.calls.size(), 2u);
}

// Covers the provider column and the code dialog in two consecutive dialogs, so that the second
// can also show whether the icons of the first are reused.
TEST_F(LoginDialogViewTest, ProvidersDisableLoginAndVerificationKeepsTheDialog) {
  server.setLoginOptions(FakeJson::array({"oidc/github", "oidc/azure", "oidc/keycloak"}));
  std::optional<std::optional<bool>> result;
  loginDialog(*w.ctx, *ffi).then([&](bridge::Outcome<std::optional<bool>> r) { result = r.value(); });
  // The options arrive from the loopback server after the dialog is up, so the test has to wait
  // for the provider's widget.
  ASSERT_TRUE(waitFor([&] { return find("oidcProvider_azure") != nullptr; }));
  auto* azure = find("oidcProvider_azure")->findChild<QPushButton*>(QStringLiteral("oidcButton"));
  EXPECT_EQ(azure->text(), QStringLiteral("Continue with {Microsoft}"));
  EXPECT_EQ(azure->size(), QSize(200, 36));
  // Icons are drawn once per window: the next dialog shows the same ones (a
  // fresh pixmap per dialog grows Qt's pixmap cache index for good).
  const auto iconKeys = [&] {
    return std::vector<qint64>{
        find("oidcProvider_azure")->findChild<QPushButton*>(QStringLiteral("oidcButton"))->icon().cacheKey(),
        find<QToolButton>("passwordEye")->icon().cacheKey(),
        find<DialogTextField>("loginPassword")->prefixIcon().cacheKey()};
  };
  // A cache key identifies the picture data, so equal keys in the next dialog mean the same icons
  // and not merely similar ones.
  const std::vector<qint64> firstIcons = iconKeys();
  auto* login = find<QPushButton>("loginButton");
  EXPECT_EQ(login->size(), QSize(200, 38));
  EXPECT_TRUE(login->isEnabled());
  QTest::mouseClick(azure, Qt::LeftButton);
  // The attempt's start reaches the form through its listener on the active login, which disables
  // the Login button.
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
  ASSERT_TRUE(waitFor([&] { return find("oidcProvider_azure") != nullptr; }));
  EXPECT_EQ(iconKeys(), firstIcons);
  QTest::keyClicks(editOf("loginUserName"), QStringLiteral("mail"));
  QTest::keyClicks(editOf("loginPassword"), QStringLiteral("pw"));
  QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return find("verificationDialog") != nullptr; }));
  auto* verify = find<QPushButton>("verificationVerify");
  EXPECT_FALSE(verify->isEnabled());
  QTest::mouseClick(find<QPushButton>("verificationCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return find("verificationDialog") == nullptr; }));
  // Cancelling the code must leave the login coroutine waiting: no result yet, the typed name kept
  // and Login usable for another try.
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(editOf("loginUserName")->text(), QStringLiteral("mail"));
  EXPECT_TRUE(find<QPushButton>("loginButton")->isEnabled());
  QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return find("verificationDialog") != nullptr; }));
  QTest::keyClicks(editOf("verificationCode"), QStringLiteral("123456"));  // submits by itself
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
  // The result is false even though a token was issued, so on this path the token is what proves
  // the sign-in.
  EXPECT_EQ(*result, false);
  EXPECT_TRUE(server.tokenValid(QString::fromStdString(local["access_token"])));
}

// An error text is the theme's red: on a plain palette (whose BrightText
// is white), then inside the themed window, dark, and after a switch.
TEST_F(LoginDialogViewTest, ErrorTextsAreTheThemesRedOnAPlainPaletteAndInTheTheme) {
  const test::RestoreAppStyle restoreStyle;
  // The request succeeds but its list holds a number, which the dialog reports as an options
  // error; no broken connection is needed.
  server.setOverride("/api/login-options", FakeAccountServer::Override::reply(200, "[1]"));
  // Opens a dialog and returns its error label. EXPECT_TRUE does not stop the test, so on a
  // timeout the label is null; textColour turns that into an invalid colour, and the comparison
  // fails without a crash.
  const auto errorShown = [&] {
    loginDialog(*w.ctx, *ffi).then([](bridge::Outcome<std::optional<bool>>) {});
    EXPECT_TRUE(waitFor([&] { return find<QLabel>("loginOptionsError") != nullptr; }));
    return find<QLabel>("loginOptionsError");
  };
  const auto textColour = [](QLabel* l) { return l == nullptr ? QColor() : l->palette().color(QPalette::WindowText); };
  EXPECT_EQ(textColour(errorShown()), QColor(0xB0, 0x00, 0x20));
  // The first dialog has to be gone and its coroutine finished, or the next call would only join
  // it and no new label would be built under the theme.
  ffi->dialogManager().dismissAll();
  flush();
  new ThemeApplier(*w.ctx, host.get());
  themeMode(*w.ctx).set(ThemeMode::dark);
  flush();
  QLabel* error = errorShown();
  EXPECT_EQ(textColour(error), QColor(0xCF, 0x66, 0x79));
  // The same label stays on screen during this switch, so its colour has to follow the theme
  // without a rebuild.
  themeMode(*w.ctx).set(ThemeMode::light);
  flush();
  EXPECT_EQ(textColour(error), QColor(0xB0, 0x00, 0x20));
  server.clearOverride("/api/login-options");
}

TEST_F(LoginDialogViewTest, ServerIconsAreDrawnOnlyWhenSelfContained) {
  // The namespace address in this document is neither an href nor a url(), so it does not count as
  // an outside reference.
  const QString own = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4" fill="red"/></svg>)");
  const QString outside = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="4" height="4"><image href="file:///etc/x.png" width="4" height="4"/></svg>)");
  const QString root = QStringLiteral(VIEWS_ASSET_ROOT);
  // The reference result: each refused icon below must come back as exactly these bytes.
  const QByteArray builtIn = oidcIconSvg(std::nullopt, QStringLiteral("keycloak"), root);
  EXPECT_TRUE(builtIn.contains("ID"));
  // An accepted icon is returned unchanged, and the key is not consulted.
  EXPECT_EQ(oidcIconSvg(own, QStringLiteral("x"), root), own.toUtf8());
  EXPECT_EQ(oidcIconSvg(outside, QStringLiteral("keycloak"), root), builtIn);
  EXPECT_EQ(oidcIconSvg(QStringLiteral("<svg"), QStringLiteral("keycloak"), root), builtIn);
  // Valid SVG followed by 70000 spaces exceeds the 65536 byte limit, so size alone causes the
  // fallback.
  EXPECT_EQ(oidcIconSvg(own + QString(70000, QLatin1Char(' ')), QStringLiteral("keycloak"), root), builtIn);
  EXPECT_EQ(oidcIconSvg(std::nullopt, QStringLiteral("github"), root),
            oidcIconSvg(std::nullopt, QStringLiteral("github"), root));
}

TEST_F(LoginDialogViewTest, LogoutConfirmationStartsTheLogout) {
  // Signs in by hand, with a token the server knows, so the test needs no login dialog first.
  local["access_token"] = server.issueToken(QStringLiteral("demo")).toStdString();
  ffi->userModel->userName.set(QStringLiteral("demo"));
  logOutConfirmDialog(*w.ctx, *ffi);
  flush();
  // Return goes through the dialog's submit handler, the same one the OK button uses.
  key(Qt::Key_Return);
  flush();
  // The dialog must already be closed here, while the end of the log-out is only awaited in the
  // next step.
  EXPECT_TRUE(ffi->dialogManager().tags().empty());
  ASSERT_TRUE(waitFor([&] { return ffi->userModel->userName.get().isEmpty(); }));
  EXPECT_EQ(server.requestsTo("/api/logout").size(), 1u);
}

}  // namespace
}  // namespace ui
