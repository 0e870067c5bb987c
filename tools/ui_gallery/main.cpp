// ui_gallery: every dialog kind, notice and popup menu of the interface in
// one window, light and dark, over the static view libraries and a fake
// core. Choosing an entry opens it on the window's own overlay.
//
//   ui_gallery                    the window
//   ui_gallery login              the window with the login dialog open on
//                                 a loopback account server (user "demo",
//                                 password "demo", e-mail code "123456")
//   ui_gallery login --screenshot DIR
//                                 signs in there as a newcomer would and
//                                 writes "login_light.png" and
//                                 "login_code_light.png": 0 when signed in
//   ui_gallery --screenshot DIR   writes "<kind>_<light|dark>.png" for every
//                                 kind into DIR, then exits: 0 when every
//                                 picture shows something, 1 when one is
//                                 blank or cannot be written, 2 for a bad
//                                 command line
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QWindow>

#include <fmt/format.h>

#include <functional>
#include <memory>

#include "gallery.hpp"
#include "ui/core/clock.hpp"
#include "ui/models/theme.hpp"

namespace {

// Runs posted work and deferred deletions until nothing new is posted
// (bounded).
void galleryDrain() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Virtual time moves a tenth of a second at a time, with the posted work
// of each step, so that answers of the fake core land where they would.
void galleryAdvance(ui::VirtualClock& clock, int64_t ms) {
  galleryDrain();
  for (int64_t done = 0; done < ms; done += 100) {
    clock.advance(std::min<int64_t>(100, ms - done));
    galleryDrain();
  }
}

bool galleryShowsSomething(const QImage& image) {
  if (image.isNull()) return false;
  QSet<QRgb> colours;
  bool opaque = false;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb p = image.pixel(x, y);
      if (qAlpha(p) != 0) opaque = true;
      colours.insert(p);
    }
  }
  return opaque && colours.size() > 1;
}

// The window as it is on the screen under X; a rendering of the widget
// tree on platforms without one.
QImage galleryGrab(QWidget& window) {
  window.repaint();
  if (QGuiApplication::platformName() == QLatin1String("xcb") && window.screen() != nullptr) {
    QImage image = window.screen()->grabWindow(window.winId()).toImage();
    if (!image.isNull()) return image;
  }
  return window.grab().toImage();
}

// How long a kind runs before its picture: the count-down shows its first
// second, the download a third of the file.
int64_t galleryDwellMs(const QString& id) {
  if (id == QLatin1String("update_download")) return 1100;
  return 0;
}

int galleryScreenshots(ui_gallery::GalleryWindow& window, ui::VirtualClock& clock, const QString& dir) {
  if (!QDir().mkpath(dir)) {
    fmt::print(stderr, "ui_gallery: cannot create the folder {}\n", dir.toStdString());
    return 1;
  }
  window.show();
  QElapsedTimer waited;
  waited.start();
  while (window.windowHandle() != nullptr && !window.windowHandle()->isExposed() && waited.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  int failures = 0;
  for (const ui::ThemeMode mode : {ui::ThemeMode::light, ui::ThemeMode::dark}) {
    window.setTheme(mode);
    galleryDrain();
    for (std::size_t i = 0; i < window.kinds().size(); ++i) {
      const QString id = window.kinds()[i].id;
      window.open(i);
      galleryAdvance(clock, galleryDwellMs(id));
      const QImage image = galleryGrab(window);
      const QString path = QDir(dir).filePath(id + QLatin1Char('_') + ui::toShortString(mode) + QStringLiteral(".png"));
      if (!image.save(path)) {
        fmt::print(stderr, "ui_gallery: cannot write {}\n", path.toStdString());
        ++failures;
      } else if (!galleryShowsSomething(image)) {
        fmt::print(stderr, "ui_gallery: {} is blank\n", path.toStdString());
        ++failures;
      }
    }
    window.closeShown();
    galleryDrain();
  }
  return failures == 0 ? 0 : 1;
}

// Runs the real event loop until `done` (at most 10 s): the loopback
// server answers in real time.
bool galleryWaitFor(const std::function<bool()>& done) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Types `text` into `edit` key by key, as the keyboard would (the fields
// follow what is typed, not what a program sets).
void galleryType(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(edit, &release);
  }
}

bool gallerySave(QWidget& window, const QString& dir, const QString& name) {
  galleryDrain();
  const QImage image = galleryGrab(window);
  const QString path = QDir(dir).filePath(name);
  if (!image.save(path) || !galleryShowsSomething(image)) {
    fmt::print(stderr, "ui_gallery: cannot write {} or it is blank\n", path.toStdString());
    return false;
  }
  return true;
}

// The login page as a newcomer uses it: the provider list arrives, then
// "demo"/"demo", then the e-mail code "123456".
int galleryLoginScreenshots(ui_gallery::GalleryWindow& window, const QString& dir) {
  if (!QDir().mkpath(dir)) {
    fmt::print(stderr, "ui_gallery: cannot create the folder {}\n", dir.toStdString());
    return 1;
  }
  const auto edit = [&](const char* field) {
    QWidget* f = window.findChild<QWidget*>(QString::fromLatin1(field));
    return f == nullptr ? nullptr : f->findChild<QLineEdit*>();
  };
  if (!galleryWaitFor([&] { return window.findChild<QWidget*>(QStringLiteral("oidcProvider_github")) != nullptr; })) {
    fmt::print(stderr, "ui_gallery: the provider list did not arrive\n");
    return 1;
  }
  QLineEdit* user = edit("loginUserName");
  QLineEdit* password = edit("loginPassword");
  auto* login = window.findChild<QPushButton*>(QStringLiteral("loginButton"));
  if (user == nullptr || password == nullptr || login == nullptr) return 1;
  galleryType(user, QStringLiteral("demo"));
  galleryType(password, QStringLiteral("demo"));
  if (!gallerySave(window, dir, QStringLiteral("login_light.png"))) return 1;
  login->click();
  if (!galleryWaitFor([&] { return edit("verificationCode") != nullptr; })) {
    fmt::print(stderr, "ui_gallery: no verification code asked\n");
    return 1;
  }
  galleryType(edit("verificationCode"), QStringLiteral("12345"));
  if (!gallerySave(window, dir, QStringLiteral("login_code_light.png"))) return 1;
  galleryType(edit("verificationCode"), QStringLiteral("6"));  // complete: sent by itself
  if (!galleryWaitFor([&] { return window.signedInName() == QLatin1String("demo"); })) {
    fmt::print(stderr, "ui_gallery: not signed in\n");
    return 1;
  }
  return 0;
}

}  // namespace

// libdbus keeps a connection buffer for the process's life once Qt has
// talked to a session bus; a sanitizer build's leak checker would count it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ui_gallery"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Every dialog kind and menu of the interface, light and dark."));
  parser.addHelpOption();
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Write a picture of every kind and theme into <dir>, then exit."),
                                      QStringLiteral("dir"));
  parser.addOption(screenshot);
  parser.addPositionalArgument(QStringLiteral("login"),
                               QStringLiteral("Open the login dialog on a loopback account server "
                                              "(user demo, password demo, e-mail code 123456)."),
                               QStringLiteral("[login]"));
  if (!parser.parse(QApplication::arguments())) {
    fmt::print(stderr, "ui_gallery: {}\n", parser.errorText().toStdString());
    return 2;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    fmt::print("{}", parser.helpText().toStdString());
    return 0;
  }
  const QStringList pages = parser.positionalArguments();
  const bool loginPage = pages.size() == 1 && pages.first() == QLatin1String("login");
  if (!pages.isEmpty() && !loginPage) {
    const QString bad = pages.first() == QLatin1String("login") ? pages.at(1) : pages.first();
    fmt::print(stderr, "ui_gallery: unexpected argument {}\n", bad.toStdString());
    return 2;
  }

  if (parser.isSet(screenshot) && !loginPage) {
    const QString dir = parser.value(screenshot);
    if (dir.isEmpty()) {
      fmt::print(stderr, "ui_gallery: --screenshot needs a folder\n");
      return 2;
    }
    // Pictures on virtual time: every run shows the same moment.
    auto clock = std::make_shared<ui::VirtualClock>();
    ui_gallery::GalleryCore core(clock, clock);
    ui_gallery::GalleryWindow window(core);
    return galleryScreenshots(window, *clock, dir);
  }

  ui_gallery::GalleryCore core(nullptr, nullptr);
  if (loginPage) core.startAccountServer();
  ui_gallery::GalleryWindow window(core);
  window.show();
  if (loginPage) {
    window.openLoginPage();
    if (parser.isSet(screenshot)) {
      const QString dir = parser.value(screenshot);
      if (dir.isEmpty()) {
        fmt::print(stderr, "ui_gallery: --screenshot needs a folder\n");
        return 2;
      }
      return galleryLoginScreenshots(window, dir);
    }
  }
  return QApplication::exec();
}
