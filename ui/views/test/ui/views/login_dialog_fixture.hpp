/*
 * Sets up everything an account dialog needs to run through a login without a real server or user
 * settings. Requests go to a loopback server on real sockets, while timers run on the window's
 * virtual clock, so waiting has to serve both. A test opens a dialog on the host, finds its
 * widgets by object name, types or presses keys, and uses waitFor until the expected state is
 * reached. Screenshots can be taken in a light and a dark palette.
 */
#pragma once
// The account dialogs' test window: an overlay host over the fake core,
// with the loopback account server as the API server (direct route), the
// users "demo" (password "demo") and "mail" (password "pw", an e-mail code),
// and local options kept in a map.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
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

namespace ui::test {

// Base for the dialog tests. Its members are protected so that the test bodies, which are
// subclasses, can use them directly.
class LoginDialogViewTest : public ::testing::Test {
 protected:
  LoginDialogViewTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(700, 760);
    host->show();
    // Key events go to the application's focus widget, which needs an active window.
    QApplication::setActiveWindow(host.get());
    w.ctx->registry().put<app::UrlLauncher>(QString(), launcher);
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // An option never written reads as an empty string, and one written through the handler below
    // is returned by later reads.
    w.fake->setHandler("main_get_local_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return bridge::FakeJson();
    });
    // Copied into the handler, which then doesn't depend on this local variable.
    const std::string base = server.baseUrl().toStdString();
    w.fake->setHandler("main_get_api_server", [base](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(base); });
    w.fake->setHandler("main_get_proxy_status", [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(false); });
    w.fake->setHandler("main_get_login_device_info", [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson("{}"); });
    w.fake->setHandler("main_account_auth_result", [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(""); });
    UserPayload demo;
    demo.name = QStringLiteral("demo");
    demo.email = QStringLiteral("demo@example.org");
    server.addAccount({demo, QStringLiteral("demo")});
    UserPayload mail;
    mail.name = QStringLiteral("mail");
    mail.email = QStringLiteral("mail@example.org");
    server.addAccount({mail, QStringLiteral("pw"), ui::testing::FakeAccountServer::CodeCheck::email});
    // Built last, so calls it makes while starting up already find their handlers and accounts.
    ffi = std::make_unique<FFI>(*w.ctx);
  }
  // Dialogs are closed and flushed while the session they belong to still exists. The flush after
  // the reset then runs what its destruction posted, before host and window go.
  ~LoginDialogViewTest() override {
    ffi->dialogManager().dismissAll();
    flush();
    ffi.reset();
    flush();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The loop's turns and the widgets closed dialogs left to delete.
  static void flush() {
    drain();
    // Deferred deletions have to be asked for by name here, since no event loop returns to deliver
    // them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Searches the host's whole subtree and gives null when no widget of that type has the name.
  template <class T = QWidget>
  T* find(const char* name) const {
    return host->findChild<T*>(QString::fromLatin1(name));
  }
  QLineEdit* editOf(const char* field) const {
    // The name belongs to the field around the edit. The edit inside is always called fieldEdit,
    // so it can't be looked up in the host directly.
    QWidget* f = find(field);
    return f == nullptr ? nullptr : f->findChild<QLineEdit*>(QStringLiteral("fieldEdit"));
  }
  // Flushes first so that a pending focus change lands before the key is sent. Some widget must
  // have the focus.
  void key(Qt::Key k) {
    flush();
    QTest::keyClick(QApplication::focusWidget(), k);
  }
  // Tries again until done() holds or the wait gives up, and returns which it was. Each round runs
  // due timers without moving virtual time, so timeouts don't expire meanwhile.
  bool waitFor(const std::function<bool()>& done) {
    return bridge::test::waitUntil([&] {
      w.clock->advance(0);  // what is due now (the provider list's request)
      flush();
      return done();
    });
  }
  // The host as it is on the screen under X (its rendering elsewhere),
  // saved as "<name>_<light|dark>.png" in the screenshots folder.
  void shot(const QString& name, bool dark) {
    flush();
    QApplication::processEvents();
    host->repaint();
    QImage image;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && host->screen() != nullptr) {
      image = host->screen()->grabWindow(host->winId()).toImage();
    }
    // Also covers a screen grab that came back empty, so there is a picture to save on either
    // path.
    if (image.isNull()) image = host->grab().toImage();
    const QString dir = QStringLiteral(SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"));
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    EXPECT_TRUE(imageShowsSomething(image)) << path.toStdString();
  }
  void setDark(bool dark) {
    QPalette palette = screenshotPalette(dark);
    palette.setColor(QPalette::BrightText, dark ? QColor(0xCF, 0x66, 0x79) : QColor(0xB0, 0x00, 0x20));  // the error colour
    host->setPalette(palette);
    w.appearance->appearance = dark ? Appearance::dark : Appearance::light;
    // In system mode the theme follows the appearance set just above, so both have to change
    // together.
    themeMode(*w.ctx).set(ThemeMode::system);
  }

  // Declared first and so destroyed last: host and ffi are built on its context.
  TestWindow w;
  ui::testing::FakeAccountServer server;
  std::map<std::string, std::string> local{{"enable-ui-http-on-core", "N"}};
  std::unique_ptr<OverlayHost> host;
  std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
  std::unique_ptr<FFI> ffi;
};


}  // namespace ui::test
