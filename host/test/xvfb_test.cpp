// Tessaly under a real X server (Xvfb): the host in-process over App and
// the stand-in core, and a spawned Tessaly. Skipped on any other platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QScreen>
#include <QWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core_standin/standin_api.h"
#include "host/host_channel.hpp"
#include "host/host_process.hpp"
#include "host/launch.hpp"
#include "host/screenshot.hpp"
#include "xtest_typing.hpp"

namespace host {
namespace {

#define SKIP_WITHOUT_X()                                                                           \
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {                                  \
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)"; \
  }

// Runs the event loop until `done` holds (at most about 20 s).
bool waitFor(const std::function<bool()>& done, int rounds = 400) {
  for (int i = 0; i < rounds && !done(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

// Exactly one session window, and it is shown.
bool oneSubWindowShown(HostProcess& process) {
  const auto ids = process.subWindowIds();
  return ids.size() == 1 && process.frameOf(ids[0])->isVisible();
}

// The terminal view of the window's selected tab, or null.
QWidget* shownTerminalView(HostFrame* window) {
  for (QWidget* v : window->findChildren<QWidget*>(QStringLiteral("terminalView"))) {
    if (v->isVisible()) return v;
  }
  return nullptr;
}

// A spawned Tessaly with a runtime folder and a screenshot folder of its own
// (`name` tells them apart from other tests'), ended when it goes.
class SpawnedTessaly {
 public:
  SpawnedTessaly(const QString& name, const QStringList& args, const QProcessEnvironment& extra = {})
      : shots_(QDir::tempPath() + QStringLiteral("/tessaly-xvfb-%1-shots").arg(name)) {
    shots_.removeRecursively();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSALY_SCREENSHOT_DIR"), shots_.path());
    env.insert(QStringLiteral("TESSALY_RUNTIME_DIR"),
               QDir::tempPath() + QStringLiteral("/tessaly-xvfb-%1-test").arg(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(extra);
    process_.setProcessEnvironment(env);
    process_.start(QStringLiteral(TESSALY_PATH), args);
  }
  ~SpawnedTessaly() { stop(); }

  bool started() { return process_.waitForStarted(5000); }
  bool running() const { return process_.state() == QProcess::Running; }
  int64_t processId() const { return process_.processId(); }
  // Where the screenshot hook writes window `id`'s picture.
  QString picture(int id) const { return shots_.filePath(QStringLiteral("window-%1.png").arg(id)); }
  // Where the hook's dialog form writes the dialog named `name` of window
  // `id`.
  QString dialogPicture(int id, const QString& name) const {
    return shots_.filePath(QStringLiteral("window-%1-dialog-%2.png").arg(id).arg(name));
  }
  // Waits until the hook has printed the path of window `id`'s picture.
  bool waitForPicture(int id) { return waitForPrinted(picture(id)); }
  // Waits until the hook has printed `path`.
  bool waitForPrinted(const QString& path) {
    const QByteArray line = path.toLocal8Bit() + "\n";
    return waitFor([&] {
      printed_ += process_.readAllStandardOutput();
      return printed_.contains(line);
    });
  }
  const QByteArray& printed() const { return printed_; }
  QByteArray errors() { return process_.readAllStandardError(); }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
  }

 private:
  QDir shots_;
  QProcess process_;
  QByteArray printed_;
};

QString screenshotPath(const char* name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  return QStringLiteral(SCREENSHOT_DIR "/") + QString::fromLatin1(name);
}

int xvfbDistinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

// The window as the X server shows it, once it is mapped and painted (a
// loaded machine takes its time): more than one colour, not all
// transparent. Written to build/screenshots/ under `name`.
QImage xvfbGrabShownWindow(QWidget* window, const char* name) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return {};
  QImage shot;
  const bool painted = waitFor([&] {
    shot = screen->grabWindow(window->winId()).toImage();
    return xvfbDistinctColours(shot) > 1;
  });
  if (!painted || shot.isNull()) return {};
  bool anyOpaque = false;
  for (int y = 0; y < shot.height() && !anyOpaque; y += 3) {
    for (int x = 0; x < shot.width() && !anyOpaque; x += 3) anyOpaque = qAlpha(shot.pixel(x, y)) != 0;
  }
  if (!anyOpaque) return {};
  shot.save(screenshotPath(name), "PNG");
  return shot;
}

// Whether the picture has a pixel of `colour` (give or take a little) in
// `area`.
bool xvfbHasColourIn(const QImage& image, const QRect& area, const QColor& colour) {
  const auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
  for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y) {
    for (int x = area.left(); x <= area.right() && x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (near(c.red(), colour.red()) && near(c.green(), colour.green()) && near(c.blue(), colour.blue()))
        return true;
    }
  }
  return false;
}

bool xvfbShownFrame(HostProcess& process, int id) {
  HostFrame* f = process.frameOf(id);
  return f != nullptr && f->QWidget::isVisible();
}

TEST(XvfbTest, ConnectKeepsMainHiddenAndOpensOneSessionWindow) {
  SKIP_WITHOUT_X();
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  // "terminate" quits the application as Tessaly's does (code 0).
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--connect"), QStringLiteral("123456789")}));
  ASSERT_TRUE(waitFor([&] { return oneSubWindowShown(process); }));
  const int id = process.subWindowIds()[0];
  HostFrame* session = process.frameOf(id);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(session->windowTitle(), QStringLiteral("123456789 - Remote Desktop - Tessaly"));
  EXPECT_EQ(session->size(), QSizeF(1300, 740));
  EXPECT_TRUE(session->windowFlags().testFlag(Qt::FramelessWindowHint));
  // Give the main window its "when ready" turn: it stays hidden.
  waitFor([] { return false; }, 10);
  EXPECT_FALSE(process.frameOf(0)->isVisible());
  EXPECT_TRUE(grabWindow(process, id, screenshotPath("connect-session-window.png")));
  // The hidden main window, rendered as it would show.
  EXPECT_TRUE(process.frameOf(0)->grab().save(screenshotPath("connect-main-window-hidden.png"), "PNG"));

  // The main window answers the session windows.
  std::optional<bridge::Outcome<nlohmann::ordered_json>> screens;
  process.hub()
      .invokeMethod(id, 0, "get_screen_list", "")
      .then([&](bridge::Outcome<nlohmann::ordered_json> r) { screens = std::move(r); });
  ASSERT_TRUE(waitFor([&] { return screens.has_value(); }));
  ASSERT_TRUE(*screens);
  EXPECT_TRUE(screens->value().is_string()) << screens->value().dump();

  // Closing the only session window while the main window is hidden ends
  // the application with code 0 (the window only hides, and closing the
  // last window does not quit by itself: the main window's terminate does).
  ASSERT_FALSE(QGuiApplication::quitOnLastWindowClosed());
  QTimer::singleShot(0, session, [session] { session->close(); });
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(20000);
  EXPECT_EQ(QApplication::exec(), 0);
  guard.stop();
  EXPECT_TRUE(process.subWindowIds().empty());
}

// "--file-transfer" over a Windows peer of the stand-in: the window with
// the local pane on a temporary home, the remote pane on the peer's drives
// ("This PC") and the job list; then the "More" menu and the folder dialog.
// The dark pictures are of the same window turned dark by the main window's
// theme once it shows.
void xvfbFileTransferWindow(bool dark) {
  QTemporaryDir home;
  QTemporaryDir sandbox;
  ASSERT_TRUE(home.isValid() && sandbox.isValid());
  for (const char* name : {"notes.txt", "report 2024.pdf", "photo.jpg"}) {
    QFile f(home.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1000 + static_cast<int>(std::strlen(name)) * 997, 'x'));
  }
  ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Documents")));
  // A folder of many small files: stepped one file per frame, its upload
  // is still running when the job list is grabbed.
  ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("bulk")));
  for (int i = 0; i < 300; ++i) {
    QFile f(home.filePath(QStringLiteral("bulk/part-%1.bin").arg(i)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'b'));
  }
  ASSERT_TRUE(QDir(sandbox.path()).mkpath(QStringLiteral("remote/Users/ann")));
  // "notes.txt" is already on the peer's C: drive: its upload asks first.
  ASSERT_TRUE(QDir(sandbox.path()).mkpath(QStringLiteral("remote/C")));
  {
    QFile f(sandbox.filePath(QStringLiteral("remote/C/notes.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("an older copy");
  }
  const QString scenario = sandbox.filePath(QStringLiteral("scenario.jsonl"));
  {
    QFile f(scenario);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    nlohmann::json peer = {
        {"peer", {{"id", "123456789"}, {"info", {{"platform", "Windows"}}}, {"transfer", {{"pace", "step"}}}}}};
    nlohmann::json homeFact = {{"fact", {{"key", "home_dir"}, {"value", home.path().toStdString()}}}};
    f.write(QByteArray::fromStdString(peer.dump() + "\n" + homeFact.dump() + "\n"));
  }
  qputenv("CORE_STANDIN_HOME", sandbox.path().toLocal8Bit());
  qputenv("CORE_STANDIN_SCENARIO", scenario.toLocal8Bit());
  qputenv("TZ", "UTC");
  // Paced: the peer answers and jobs move on their own.
  qputenv("CORE_STANDIN_FPS", "30");
  // A stand-in an earlier test loaded reads this test's scenario now (its
  // home and peer), as a fresh one reads it at start.
  if (void* earlier = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD)) {
    auto load = reinterpret_cast<int (*)(const char*, char*, size_t)>(dlsym(earlier, "standin_load_scenario"));
    dlclose(earlier);
    QFile f(scenario);
    ASSERT_TRUE(load != nullptr && f.open(QIODevice::ReadOnly));
    char err[256] = {};
    ASSERT_EQ(load(f.readAll().constData(), err, sizeof err), 0) << err;
  }
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  // The calls are recorded: the session's ID is read from them below.
  void* standIn = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(standIn, nullptr);
  auto setCallLog = reinterpret_cast<void (*)(int)>(dlsym(standIn, "standin_set_call_log"));
  auto callLog = reinterpret_cast<size_t (*)(char*, size_t)>(dlsym(standIn, "standin_call_log"));
  auto injectSession = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(standIn, "standin_inject_session"));
  dlclose(standIn);
  ASSERT_TRUE(setCallLog != nullptr && callLog != nullptr && injectSession != nullptr);
  setCallLog(1);
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--file-transfer"), QStringLiteral("123456789")}));
  ASSERT_TRUE(waitFor([&] { return oneSubWindowShown(process); }));
  HostFrame* window = process.frameOf(process.subWindowIds()[0]);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("123456789 - File Transfer - Tessaly"));
  QWidget* remote = nullptr;
  QWidget* local = nullptr;
  ASSERT_TRUE(waitFor([&] {
    remote = window->findChild<QWidget*>(QStringLiteral("remotePane"));
    local = window->findChild<QWidget*>(QStringLiteral("localPane"));
    return remote != nullptr && local != nullptr && remote->isVisible();
  }));
  if (dark) {
    // The main window's theme reaches a session window as the core's
    // "theme" event.
    void* core = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(core, nullptr);
    auto inject = reinterpret_cast<int (*)(const char*)>(dlsym(core, "standin_inject_global"));
    dlclose(core);
    ASSERT_NE(inject, nullptr);
    ASSERT_EQ(inject(R"({"name":"theme","dark":"dark"})"), 0);
    QObject* applier = window->findChild<QObject*>(QStringLiteral("themeApplier"));
    ASSERT_NE(applier, nullptr);
    auto* root = qobject_cast<QWidget*>(applier->parent());
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(waitFor([&] { return root->palette().color(QPalette::Window).lightness() < 80; }));
  }
  // The local pane lists the temporary home.
  EXPECT_TRUE(waitFor([&] {
    auto* list = local->findChild<QAbstractItemView*>(QStringLiteral("fileList"));
    return list != nullptr && list->model()->rowCount() >= 4;
  }));
  // The remote pane goes to the peer's drives through its path editor.
  QWidget* bar = remote->findChild<QWidget*>(QStringLiteral("locationBar"));
  ASSERT_NE(bar, nullptr);
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 2));
  QLineEdit* field = nullptr;
  ASSERT_TRUE(waitFor([&] {
    field = remote->findChild<QLineEdit*>(QStringLiteral("locationField"));
    return field != nullptr && field->isVisible();
  }));
  field->setText(QStringLiteral("/"));
  QTest::keyClick(field, Qt::Key_Return);
  // The drives are listed; a tap on the bar's free part shows the crumbs.
  waitFor([&] {
    auto* list = remote->findChild<QAbstractItemView*>(QStringLiteral("fileList"));
    return list != nullptr && list->model()->rowCount() > 0;
  });
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 2, bar->height() / 2));
  const bool thisPc = waitFor([&] {
    for (auto* l : remote->findChildren<QLabel*>(QStringLiteral("breadCrumb"))) {
      if (l->isVisible() && l->text() == QStringLiteral("This PC")) return true;
    }
    return false;
  });
  const char* suffix = dark ? "dark" : "light";
  const std::string panes = std::string("file-transfer-window-") + suffix + ".png";
  const QImage shot = xvfbGrabShownWindow(window, panes.c_str());
  ASSERT_FALSE(shot.isNull());
  // The page's background below the rows is the theme's.
  EXPECT_EQ(QColor(shot.pixel(local->mapTo(window, QPoint(local->width() / 2, local->height() - 20))))
                    .lightness() < 80,
            dark);
  EXPECT_TRUE(thisPc) << "the remote pane shows no \"This PC\"";
  // The "More" menu of the local pane.
  QWidget* more = local->findChild<QWidget*>(QStringLiteral("tool_More"));
  ASSERT_NE(more, nullptr);
  QTest::mousePress(more, Qt::LeftButton);
  QTest::mouseRelease(more, Qt::LeftButton);
  waitFor([] { return false; }, 6);
  const std::string menu = std::string("file-transfer-more-menu-") + suffix + ".png";
  EXPECT_FALSE(xvfbGrabShownWindow(window, menu.c_str()).isNull());
  // A press outside closes the menu.
  QWidget* backdrop = QApplication::widgetAt(window->mapToGlobal(QPoint(window->width() - 40, window->height() - 40)));
  if (backdrop != nullptr) {
    const QPoint at = backdrop->mapFromGlobal(window->mapToGlobal(QPoint(window->width() - 40, window->height() - 40)));
    QTest::mouseClick(backdrop, Qt::LeftButton, {}, at);
  }
  waitFor([] { return false; }, 4);
  // The folder dialog of the local pane.
  QWidget* create = local->findChild<QWidget*>(QStringLiteral("tool_Create Folder"));
  ASSERT_NE(create, nullptr);
  QTest::mouseClick(create, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] {
    auto* f = window->findChild<QLineEdit*>(QStringLiteral("folderNameField"));
    return f != nullptr && f->isVisible();
  }));
  waitFor([] { return false; }, 6);  // painted on the X server
  const std::string dialog = std::string("file-transfer-folder-dialog-") + suffix + ".png";
  EXPECT_FALSE(xvfbGrabShownWindow(window, dialog.c_str()).isNull());
  // The dialog's Cancel closes it.
  auto pressButton = [](QWidget* in, const QString& text) {
    for (auto* b : in->findChildren<QPushButton*>()) {
      if (b->isVisible() && b->text() == text) {
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
      }
    }
    return false;
  };
  auto shownDialog = [&](const char* name) -> QWidget* {
    QWidget* d = window->findChild<QWidget*>(QString::fromLatin1(name));
    return d != nullptr && d->isVisible() ? d : nullptr;
  };
  ASSERT_NE(shownDialog("folderDialog"), nullptr);
  ASSERT_TRUE(pressButton(shownDialog("folderDialog"), QStringLiteral("Cancel")));
  ASSERT_TRUE(waitFor([&] { return shownDialog("folderDialog") == nullptr; }));
  // The remote pane's root menu: "This PC" and the peer's drives.
  QWidget* rootButton = remote->findChild<QWidget*>(QStringLiteral("rootMenuButton"));
  ASSERT_NE(rootButton, nullptr);
  QTest::mouseClick(rootButton, Qt::LeftButton);
  waitFor([] { return false; }, 6);
  const std::string rootMenu = std::string("file-transfer-root-menu-") + suffix + ".png";
  EXPECT_FALSE(xvfbGrabShownWindow(window, rootMenu.c_str()).isNull());
  // A press outside closes the menu.
  const QPoint outside = window->mapToGlobal(QPoint(window->width() - 40, window->height() - 40));
  if (QWidget* under = QApplication::widgetAt(outside)) {
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFromGlobal(outside));
  }
  waitFor([] { return false; }, 4);
  // The remote pane goes to C:\, where "notes.txt" is already.
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 2));
  ASSERT_TRUE(waitFor([&] {
    field = remote->findChild<QLineEdit*>(QStringLiteral("locationField"));
    return field != nullptr && field->isVisible();
  }));
  field->setText(QStringLiteral("C:\\"));
  QTest::keyClick(field, Qt::Key_Return);
  auto* localList = local->findChild<QAbstractItemView*>(QStringLiteral("fileList"));
  auto* remoteList = remote->findChild<QAbstractItemView*>(QStringLiteral("fileList"));
  ASSERT_TRUE(localList != nullptr && remoteList != nullptr);
  auto rowOf = [](QAbstractItemView* list, const QString& name) {
    for (int r = 0; r < list->model()->rowCount(); ++r) {
      if (list->model()->index(r, 0).data().toString() == name) return r;
    }
    return -1;
  };
  ASSERT_TRUE(waitFor([&] { return rowOf(remoteList, QStringLiteral("notes.txt")) >= 0; }));
  auto clickRow = [&](QAbstractItemView* list, const QString& name) {
    const int r = rowOf(list, name);
    if (r < 0) return false;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(r, 0)).center());
    return true;
  };
  QWidget* send = local->findChild<QWidget*>(QStringLiteral("transferButton"));
  ASSERT_NE(send, nullptr);
  // The upload of "notes.txt" asks whether to overwrite the peer's copy.
  ASSERT_TRUE(clickRow(localList, QStringLiteral("notes.txt")));
  ASSERT_TRUE(waitFor([&] { return send->isEnabled(); }));
  QTest::mouseClick(send, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return shownDialog("overwriteDialog") != nullptr; }));
  waitFor([] { return false; }, 6);
  const std::string overwrite = std::string("file-transfer-overwrite-dialog-") + suffix + ".png";
  EXPECT_FALSE(xvfbGrabShownWindow(window, overwrite.c_str()).isNull());
  // Overwritten: a finished job.
  ASSERT_TRUE(pressButton(shownDialog("overwriteDialog"), QStringLiteral("OK")));
  ASSERT_TRUE(waitFor([&] { return shownDialog("overwriteDialog") == nullptr; }));
  // A paused job offered again, and one whose file has gone, which fails.
  std::string session;
  {
    const std::string text = standin_read_text(callLog);
    for (const auto& entry : nlohmann::json::parse(text)) {
      if (entry.value("call", "") == "session_read_remote_dir") {
        const std::string hex = entry["args"][0].value("value", "");
        if (hex.size() == 32) {
          session = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                    "-" + hex.substr(20);
        }
      }
    }
  }
  setCallLog(0);
  ASSERT_FALSE(session.empty()) << "no session_read_remote_dir call was recorded";
  const std::string report = home.filePath(QStringLiteral("report 2024.pdf")).toStdString();
  const std::string missing = home.filePath(QStringLiteral("gone.txt")).toStdString();
  for (const std::string& source : {report, missing}) {
    const nlohmann::json job = {{"id", 0},        {"remote", "C:\\Users"}, {"to", source},
                                {"show_hidden", false}, {"file_num", 0},     {"is_remote", false}};
    const nlohmann::json evt = {{"name", "load_last_job"}, {"value", job.dump()}};
    ASSERT_EQ(injectSession(session.c_str(), evt.dump().c_str()), 0);
  }
  // The folder's upload, still running when grabbed.
  ASSERT_TRUE(clickRow(localList, QStringLiteral("bulk")));
  ASSERT_TRUE(waitFor([&] { return send->isEnabled(); }));
  QTest::mouseClick(send, Qt::LeftButton);
  auto* jobs = window->findChild<QAbstractItemView*>(QStringLiteral("jobList"));
  ASSERT_NE(jobs, nullptr);
  EXPECT_TRUE(waitFor([&] { return jobs->model()->rowCount() == 4; })) << jobs->model()->rowCount();
  waitFor([] { return false; }, 10);
  const std::string jobShot = std::string("file-transfer-jobs-") + suffix + ".png";
  EXPECT_FALSE(xvfbGrabShownWindow(window, jobShot.c_str()).isNull());
  // The delete question of the local "photo.jpg".
  ASSERT_TRUE(clickRow(localList, QStringLiteral("photo.jpg")));
  QWidget* remove = local->findChild<QWidget*>(QStringLiteral("tool_Delete"));
  ASSERT_NE(remove, nullptr);
  ASSERT_TRUE(waitFor([&] { return remove->isEnabled(); }));
  QTest::mouseClick(remove, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return shownDialog("deleteDialog") != nullptr; }));
  waitFor([] { return false; }, 6);
  const std::string deleteShot = std::string("file-transfer-delete-dialog-") + suffix + ".png";
  EXPECT_FALSE(xvfbGrabShownWindow(window, deleteShot.c_str()).isNull());
  ASSERT_TRUE(pressButton(shownDialog("deleteDialog"), QStringLiteral("Cancel")));
  EXPECT_TRUE(waitFor([&] { return shownDialog("deleteDialog") == nullptr; }));
  EXPECT_TRUE(QFileInfo::exists(home.filePath(QStringLiteral("photo.jpg"))));
  // The folder's upload goes on to its end.
  EXPECT_TRUE(waitFor(
      [&] { return QDir(sandbox.filePath(QStringLiteral("remote/C/bulk"))).entryList(QDir::Files).size() == 300; },
      800));
  qunsetenv("CORE_STANDIN_SCENARIO");
  qunsetenv("CORE_STANDIN_HOME");
  qunsetenv("CORE_STANDIN_FPS");
}

TEST(XvfbTest, FileTransferWindowLight) {
  SKIP_WITHOUT_X();
  xvfbFileTransferWindow(false);
}

TEST(XvfbTest, FileTransferWindowDark) {
  SKIP_WITHOUT_X();
  xvfbFileTransferWindow(true);
}


// The main window as the screen shows it: its tab page with Home and the
// Settings action, grabbed from the X server.
TEST(XvfbTest, MainWindowShowsItsMainTabPage) {
  SKIP_WITHOUT_X();
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({}));
  ASSERT_TRUE(waitFor([&] {
    HostFrame* f = process.frameOf(0);
    return f != nullptr && f->QWidget::isVisible();
  }));
  QWidget* main = process.frameOf(0);
  auto* page = main->findChild<QWidget*>(QStringLiteral("desktopTabPage"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(waitFor([&] { return page->isVisible(); }));
  // The active window's system buttons in colour in the title bar's empty
  // left part: close, minimise, zoom.
  process.frameOf(0)->focus();
  EXPECT_TRUE(waitFor([&] { return main->isActiveWindow(); }));
  ASSERT_FALSE(xvfbGrabShownWindow(main, "main-window-tab-page-xvfb.png").isNull());
  const QRect gap(0, 0, 78, 28);
  QImage shot;
  const auto lit = [&](const QColor& colour) { return xvfbHasColourIn(shot, gap, colour); };
  // Repainted in colour a turn after the window became active.
  waitFor([&] {
    shot = main->screen()->grabWindow(main->winId()).toImage();
    return lit(QColor(0xff, 0x5f, 0x57)) && lit(QColor(0xfe, 0xbc, 0x2e)) && lit(QColor(0x28, 0xc8, 0x40));
  });
  EXPECT_TRUE(lit(QColor(0xff, 0x5f, 0x57)));
  EXPECT_TRUE(lit(QColor(0xfe, 0xbc, 0x2e)));
  EXPECT_TRUE(lit(QColor(0x28, 0xc8, 0x40)));
  shot.save(screenshotPath("main-window-active-xvfb.png"), "PNG");

  // A press on zoom reaches the buttons, not the title bar below them:
  // maximised, and back.
  HostFrame* frame = process.frameOf(0);
  QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, QPoint(54, 14));
  EXPECT_TRUE(waitFor([&] { return frame->isMaximized(); }));
  QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, QPoint(54, 14));
  EXPECT_TRUE(waitFor([&] { return !frame->isMaximized(); }));
}

// The home page over the stand-in's home scenario: the ID board, "Ready"
// with a green dot, the connect field and the peer tabs.
TEST(XvfbTest, MainWindowShowsTheHomePage) {
  SKIP_WITHOUT_X();
  qputenv("CORE_STANDIN_SCENARIO", HOME_SCENARIO_PATH);
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({}));
  ASSERT_TRUE(waitFor([&] { return xvfbShownFrame(process, 0); }));
  QWidget* main = process.frameOf(0);
  QWidget* home = nullptr;
  ASSERT_TRUE(waitFor([&] {
    home = main->findChild<QWidget*>(QStringLiteral("homePage"));
    return home != nullptr && home->isVisible();
  }));
  auto* id = main->findChild<QLineEdit*>(QStringLiteral("deviceId"));
  auto* status = main->findChild<QLabel*>(QStringLiteral("statusText"));
  ASSERT_NE(id, nullptr);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(waitFor([&] { return id->text() == QStringLiteral("987 654 321"); }))
      << id->text().toStdString();
  EXPECT_TRUE(waitFor([&] { return status->text() == QStringLiteral("Ready"); }))
      << status->text().toStdString();
  EXPECT_NE(main->findChild<QLineEdit*>(QStringLiteral("idField")), nullptr);
  EXPECT_NE(main->findChild<QWidget*>(QStringLiteral("peerTabPage")), nullptr);
  QTest::qWait(200);
  const QImage shot = xvfbGrabShownWindow(main, "home-xvfb.png");
  ASSERT_FALSE(shot.isNull());
  // The status dot in green.
  QWidget* dot = main->findChild<QWidget*>(QStringLiteral("statusDot"));
  ASSERT_NE(dot, nullptr);
  const QPoint at = dot->mapTo(main, QPoint(0, 0)) * main->devicePixelRatioF();
  EXPECT_TRUE(xvfbHasColourIn(shot, QRect(at, QSize(10, 10)), QColor::fromRgba(0xFF32BEA6)));
}

// The Settings tab of the main window over a settings scenario, opened by
// the tab bar's settings action: exactly the scenario's setting tabs are
// listed, and each, chosen in turn, shows its page on the screen.
void xvfbSettingsTabs(const char* scenario, const std::vector<QString>& expected,
                      const std::function<void(QWidget* settings)>& checkPages = {}) {
  qputenv("CORE_STANDIN_SCENARIO", QByteArray(SETTINGS_SCENARIO_DIR "/") + scenario);
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({}));
  ASSERT_TRUE(waitFor([&] { return xvfbShownFrame(process, 0); }));
  QWidget* main = process.frameOf(0);
  QWidget* action = nullptr;
  ASSERT_TRUE(waitFor([&] {
    action = main->findChild<QWidget*>(QStringLiteral("settingsAction"));
    return action != nullptr && action->isVisible();
  }));
  QTest::mouseClick(action, Qt::LeftButton, {}, action->rect().center());
  QWidget* settings = nullptr;
  ASSERT_TRUE(waitFor([&] {
    settings = main->findChild<QWidget*>(QStringLiteral("desktopSettingPage"));
    return settings != nullptr && settings->isVisible();
  }));
  std::vector<QString> listed;
  for (QWidget* tab : settings->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^settingTab_")))) {
    listed.push_back(tab->objectName().mid(QStringLiteral("settingTab_").size()));
  }
  std::sort(listed.begin(), listed.end());
  std::vector<QString> sortedExpected = expected;
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(listed, sortedExpected);
  const QString stem = QString::fromLatin1(scenario).section(QLatin1Char('.'), 0, 0);
  for (const QString& key : expected) {
    SCOPED_TRACE(key.toStdString());
    auto* tab = settings->findChild<QWidget*>(QStringLiteral("settingTab_") + key);
    ASSERT_NE(tab, nullptr);
    QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
    auto* page = settings->findChild<QWidget*>(QStringLiteral("settingPage_") + key);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(waitFor([&] { return page->isVisible(); }));
    QTest::qWait(100);
    const std::string name = (QStringLiteral("tessaly-%1-%2-xvfb.png").arg(stem, key)).toStdString();
    EXPECT_FALSE(xvfbGrabShownWindow(main, name.c_str()).isNull());
  }
  if (checkPages) checkPages(settings);
  qunsetenv("CORE_STANDIN_SCENARIO");
}

TEST(XvfbTest, SettingsTabsOfEveryTabScenario) {
  SKIP_WITHOUT_X();
  xvfbSettingsTabs("settings_all.jsonl",
                   {QStringLiteral("general"), QStringLiteral("safety"), QStringLiteral("network"),
                    QStringLiteral("display"), QStringLiteral("account"), QStringLiteral("about")},
                   [](QWidget* settings) {
                     // General: the scenario's languages (one code repeated)
                     // after "Default", and its saved Wayland selection.
                     QComboBox* combo = nullptr;
                     QWidget* general = settings->findChild<QWidget*>(QStringLiteral("settingPage_general"));
                     ASSERT_NE(general, nullptr);
                     ASSERT_TRUE(waitFor([&] {
                       combo = general->findChild<QComboBox*>(QStringLiteral("comboBox"));
                       return combo != nullptr && general->findChild<QWidget*>(QStringLiteral("clearWayland"));
                     }));
                     EXPECT_EQ(combo->count(), 5);
                     EXPECT_EQ(combo->itemText(0), QStringLiteral("Default"));
                     // Its picture again, now that the window has surely
                     // painted the page the first time round.
                     auto* tab = settings->findChild<QWidget*>(QStringLiteral("settingTab_general"));
                     ASSERT_NE(tab, nullptr);
                     QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
                     QTest::qWait(300);
                     EXPECT_FALSE(xvfbGrabShownWindow(settings->window(), "tessaly-settings_all-general-xvfb.png").isNull());
                     // Display: the twenty default option rows.
                     QWidget* display = settings->findChild<QWidget*>(QStringLiteral("otherDefaultOptionsCard"));
                     ASSERT_NE(display, nullptr);
                     EXPECT_EQ(display->findChildren<QCheckBox*>().size(), 20);
                   });
}

TEST(XvfbTest, SettingsTabsOfTheShippedScenario) {
  SKIP_WITHOUT_X();
  xvfbSettingsTabs("settings_shipped.jsonl",
                   {QStringLiteral("general"), QStringLiteral("display"), QStringLiteral("about")});
}

// "--install" shows the installer page in the one window there is.
TEST(XvfbTest, InstallerPageIsShown) {
  SKIP_WITHOUT_X();
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--install")}));
  ASSERT_TRUE(waitFor([&] { return xvfbShownFrame(process, 0); }));
  QWidget* window = process.frameOf(0);
  auto* page = window->findChild<QWidget*>(QStringLiteral("installPage"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(waitFor([&] { return page->isVisible(); }));
  for (const char* name : {"installPath", "agreementBox"}) {
    auto* part = page->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(part, nullptr) << name;
    EXPECT_TRUE(part->isVisible()) << name;
  }
  EXPECT_TRUE(process.subWindowIds().empty());
  EXPECT_FALSE(xvfbGrabShownWindow(window, "installer-page-xvfb.png").isNull());
}

// Two presses on an empty part of the main window's drawn title bar within
// the core's double-click time maximise the real window; two more restore
// it. Xvfb runs no window manager: the state checked is the one Qt keeps
// for the window, which no manager changes here.
TEST(XvfbTest, TitleBarDoubleClickTogglesMaximise) {
  SKIP_WITHOUT_X();
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({}));
  ASSERT_TRUE(waitFor([&] { return xvfbShownFrame(process, 0); }));
  HostFrame* frame = process.frameOf(0);
  QWidget* main = frame;
  auto* titleBar = main->findChild<QWidget*>(QStringLiteral("titleBar"));
  auto* strip = main->findChild<QWidget*>(QStringLiteral("tabStrip"));
  ASSERT_NE(titleBar, nullptr);
  ASSERT_NE(strip, nullptr);
  ASSERT_TRUE(waitFor([&] { return titleBar->isVisible() && main->windowHandle()->isExposed(); }));
  ASSERT_FALSE(main->isMaximized());
  // The main window with only Home shows no tab: the strip's middle is
  // empty title bar.
  const QPoint empty = strip->mapTo(main, QPoint(strip->width() / 2, titleBar->height() / 2));
  const auto doubleTap = [&] {
    QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, empty);
    QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, empty);
  };
  doubleTap();
  EXPECT_TRUE(waitFor([&] { return main->isMaximized(); }));
  EXPECT_TRUE(main->windowState().testFlag(Qt::WindowMaximized));
  // A single press some time later changes nothing.
  waitFor([] { return false; }, 14);
  QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, empty);
  waitFor([] { return false; }, 4);
  EXPECT_TRUE(main->isMaximized());
  waitFor([] { return false; }, 14);
  doubleTap();
  EXPECT_TRUE(waitFor([&] { return !main->isMaximized(); }));
  EXPECT_FALSE(main->windowState().testFlag(Qt::WindowMaximized));
}

TEST(XvfbTest, HostChannelMovesThePointer) {
  SKIP_WITHOUT_X();
  HostFrame frame(false);
  QtHostChannel channel(frame);
  QCursor::setPos(100, 100);
  ASSERT_TRUE(waitFor([] { return QCursor::pos() == QPoint(100, 100); }));
  std::optional<bridge::Outcome<QVariant>> moved;
  channel
      .invoke(QStringLiteral("bumpMouse"), QVariantMap{{QStringLiteral("dx"), 5}, {QStringLiteral("dy"), -7}})
      .then([&](bridge::Outcome<QVariant> r) { moved = std::move(r); });
  ASSERT_TRUE(waitFor([&] { return moved.has_value(); }));
  ASSERT_TRUE(*moved);
  EXPECT_EQ(moved->value(), QVariant(true));
  EXPECT_EQ(QCursor::pos(), QPoint(105, 93));
}

// "--connect" keeps the main window hidden: the one window shown is the
// session window, whose picture is written and whose path is printed.
TEST(XvfbTest, SpawnedTessalyWritesAScreenshotOfEachWindowShown) {
  SKIP_WITHOUT_X();
  SpawnedTessaly tessaly(QStringLiteral("connect-window"),
                         {QStringLiteral("--connect"), QStringLiteral("123456789")});
  ASSERT_TRUE(tessaly.started());
  const QString session = tessaly.picture(1);
  const bool written = tessaly.waitForPicture(1);
  // A few more polls: the hidden main window must not be written.
  waitFor([] { return false; }, 6);
  tessaly.stop();
  ASSERT_TRUE(written) << tessaly.printed().constData();
  EXPECT_FALSE(QFileInfo::exists(tessaly.picture(0)));
  QFile file(session);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(8).startsWith("\x89PNG"));
  file.close();
  const QString kept = screenshotPath("connect-session-window-spawned.png");
  QFile::remove(kept);
  QFile::copy(session, kept);
}

// The newcomer's first run: "Tessaly --install" shows the installer, whose
// picture the screenshot hook writes (the main role's window 0).
TEST(XvfbTest, SpawnedTessalyShowsTheInstaller) {
  SKIP_WITHOUT_X();
  SpawnedTessaly tessaly(QStringLiteral("install"), {QStringLiteral("--install")});
  ASSERT_TRUE(tessaly.started());
  const QString shown = tessaly.picture(0);
  const bool written = tessaly.waitForPicture(0);
  const bool running = tessaly.running();
  tessaly.stop();
  ASSERT_TRUE(written) << tessaly.printed().constData() << tessaly.errors().constData();
  EXPECT_TRUE(running);
  QImage picture(shown);
  ASSERT_FALSE(picture.isNull());
  EXPECT_GT(xvfbDistinctColours(picture), 1);
  const QString kept = screenshotPath("install-spawned.png");
  QFile::remove(kept);
  QFile::copy(shown, kept);
}

// The stand-in's pattern in a grabbed picture: along a row of the remote
// view the blue byte runs with x while the red byte (the frame number)
// stays, so many distinct colours share one red value.
bool xvfbPatternPresent(const QImage& shot, const QRect& area) {
  if (area.width() < 120 || area.height() < 20) return false;
  const int y = area.top() + area.height() / 2;
  QSet<QRgb> colours;
  const QRgb first = shot.pixel(area.left() + 10, y);
  for (int x = area.left() + 10; x < area.left() + 110; ++x) {
    const QRgb c = shot.pixel(x, y);
    if (qRed(c) != qRed(first)) return false;
    colours.insert(c);
  }
  return colours.size() >= 20;
}

// "--connect" with the stand-in pacing frames at 30 a second: the session
// window's remote page shows the moving pattern (the painted remote cursor
// has its own test in ui_windows).
TEST(XvfbTest, ConnectShowsTheMovingPattern) {
  SKIP_WITHOUT_X();
  qputenv("CORE_STANDIN_FPS", "30");
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  // The stand-in reads its pace at load: an earlier test of this program
  // may have loaded it in manual mode, so the pace is set here as well.
  void* core = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(core, nullptr) << dlerror();
  using XvfbSetFps = int (*)(int, int);
  auto setFps = reinterpret_cast<XvfbSetFps>(dlsym(core, "standin_set_fps"));
  ASSERT_NE(setFps, nullptr) << dlerror();
  ASSERT_EQ(setFps(30, 0), 0);
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--connect"), QStringLiteral("123456789")}));
  ASSERT_TRUE(waitFor([&] { return oneSubWindowShown(process); }));
  HostFrame* session = process.frameOf(process.subWindowIds()[0]);
  QWidget* view = nullptr;
  ASSERT_TRUE(waitFor([&] {
    view = session->findChild<QWidget*>(QStringLiteral("remotePage"));
    return view != nullptr && view->isVisible();
  }));
  const auto viewArea = [&] { return QRect(view->mapTo(session, QPoint(0, 0)), view->size()); };
  QImage first;
  ASSERT_TRUE(waitFor([&] {
    first = session->grab().toImage();
    return xvfbPatternPresent(first, viewArea());
  })) << "no pattern in the remote view";
  // The pattern moves with each frame.
  QImage later;
  ASSERT_TRUE(waitFor([&] {
    later = session->grab().toImage();
    return xvfbPatternPresent(later, viewArea()) && later != first;
  }));
  const QString path = screenshotPath("connect-session-pattern-xvfb.png");
  EXPECT_TRUE(later.save(path, "PNG"));
  setFps(0, 0);
  dlclose(core);
  qunsetenv("CORE_STANDIN_FPS");
}

// The same as a newcomer runs it: the real "Tessaly --connect" process. Its
// screenshot hook writes the session window once its first frame is
// painted, so the pattern is in that picture; the picture of the moving
// pattern and cursor is taken from the X screen, where the spawned window
// is the only one.
TEST(XvfbTest, SpawnedConnectShowsTheMovingPattern) {
  SKIP_WITHOUT_X();
  QProcessEnvironment paced;
  paced.insert(QStringLiteral("CORE_STANDIN_FPS"), QStringLiteral("30"));
  SpawnedTessaly tessaly(QStringLiteral("connect"),
                         {QStringLiteral("--connect"), QStringLiteral("123456789")}, paced);
  ASSERT_TRUE(tessaly.started());
  const QString session = tessaly.picture(1);
  const bool written = tessaly.waitForPicture(1);
  QScreen* screen = QGuiApplication::primaryScreen();
  // Other test programs may show windows on the same screen: the pattern
  // is looked for anywhere, and the spawned window, mapped last, is on top.
  const auto patternAnywhere = [](const QImage& shot) {
    for (int y = 20; y < shot.height() - 20; y += 30) {
      for (int x = 0; x + 130 < shot.width(); x += 60) {
        if (xvfbPatternPresent(shot, QRect(x, y - 10, 130, 20))) return true;
      }
    }
    return false;
  };
  QImage first;
  const bool shown = waitFor([&] {
    first = screen->grabWindow(0).toImage();
    return patternAnywhere(first);
  });
  QImage later;
  const bool moved = shown && waitFor([&] {
                       later = screen->grabWindow(0).toImage();
                       return patternAnywhere(later) && later != first;
                     });
  tessaly.stop();
  ASSERT_TRUE(written) << tessaly.printed().constData();
  const QString kept = screenshotPath("connect-session-spawned-xvfb.png");
  EXPECT_TRUE((moved ? later : first).save(kept, "PNG"));
  ASSERT_TRUE(shown) << "no pattern on the screen: " << kept.toStdString();
  EXPECT_TRUE(moved) << "no moving pattern: " << kept.toStdString();
  // The hook waited for the session's first painted frame.
  QImage hooked(session);
  ASSERT_FALSE(hooked.isNull());
  EXPECT_GT(xvfbDistinctColours(hooked), 1);
  const QString hookedKept = screenshotPath("connect-session-window-hook.png");
  QFile::remove(hookedKept);
  QFile::copy(session, hookedKept);
  EXPECT_TRUE(patternAnywhere(hooked)) << "no frame in the hook's picture: " << hookedKept.toStdString();
}


// The terminal window: "--terminal" opens it over the stand-in's echo
// terminal; typed canned streams show colours, the alternate screen, a second
// tab of the peer and the clipboard consent notice; "exit" closes the tab.
TEST(XvfbTest, TerminalWindowShowsColoursTabsAndTheConsentNotice) {
  SKIP_WITHOUT_X();
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--terminal"), QStringLiteral("123456789")}));
  ASSERT_TRUE(waitFor([&] { return oneSubWindowShown(process); }));
  const int id = process.subWindowIds()[0];
  HostFrame* window = process.frameOf(id);
  const auto shownView = [&] { return shownTerminalView(window); };
  ASSERT_TRUE(waitFor([&] { return shownView() != nullptr && shownView()->focusPolicy() != Qt::NoFocus; }));
  const auto type = [&](const char* text) {
    QWidget* view = shownView();
    QTest::keyClicks(view, QString::fromLatin1(text));
    QTest::keyClick(view, Qt::Key_Return);
    waitFor([] { return false; }, 6);
  };
  type("demo-colours");
  const QImage colours = xvfbGrabShownWindow(window, "terminal-colours-xvfb.png");
  ASSERT_FALSE(colours.isNull());
  // The terminal's background (#1E1E1E at 70 %) and a red cell.
  EXPECT_TRUE(xvfbHasColourIn(colours, colours.rect().adjusted(0, 40, 0, 0), QColor(0x1E, 0x1E, 0x1E)));
  EXPECT_TRUE(xvfbHasColourIn(colours, colours.rect().adjusted(0, 40, 0, 0), QColor(0xE0, 0x00, 0x00)));

  type("demo-alt");
  EXPECT_FALSE(xvfbGrabShownWindow(window, "terminal-alternate-screen-xvfb.png").isNull());
  type("exit 3");
  // The peer ended the terminal: its tab goes, and with it the window.
  EXPECT_TRUE(waitFor([&] { return process.subWindowIds().empty() || !window->isVisible(); }));
}

// With the shell scenario the same command opens a real shell on the
// stand-in's side: its colours reach the screen and "exit" ends the tab.
TEST(XvfbTest, TerminalWindowRunsARealShell) {
  SKIP_WITHOUT_X();
  QTemporaryDir sandbox;
  ASSERT_TRUE(sandbox.isValid());
  qputenv("CORE_STANDIN_HOME", sandbox.path().toLocal8Bit());
  qputenv("CORE_STANDIN_SCENARIO", TERMINAL_SHELL_SCENARIO_PATH);
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--terminal"), QStringLiteral("123456789")}));
  ASSERT_TRUE(waitFor([&] { return oneSubWindowShown(process); }));
  HostFrame* window = process.frameOf(process.subWindowIds()[0]);
  const auto shownView = [&] { return shownTerminalView(window); };
  ASSERT_TRUE(waitFor([&] { return shownView() != nullptr && shownView()->focusPolicy() != Qt::NoFocus; }));
  waitFor([] { return false; }, 10);  // the shell's prompt
  QTest::keyClicks(shownView(), QStringLiteral("printf '\\033[1;31mred\\033[0m from '; uname -s; stty size"));
  QTest::keyClick(shownView(), Qt::Key_Return);
  const auto reddish = [](const QImage& image) {
    for (int y = 40; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 0xB0 && c.green() < 0x70 && c.blue() < 0x70) return true;
      }
    }
    return false;
  };
  QImage shot;
  EXPECT_TRUE(waitFor([&] {
    shot = window->screen()->grabWindow(window->winId()).toImage();
    return reddish(shot);
  }));
  EXPECT_FALSE(xvfbGrabShownWindow(window, "terminal-real-shell-xvfb.png").isNull());
  QTest::keyClicks(shownView(), QStringLiteral("exit 4"));
  QTest::keyClick(shownView(), Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return process.subWindowIds().empty() || !window->isVisible(); }));
  qunsetenv("CORE_STANDIN_SCENARIO");
  qunsetenv("CORE_STANDIN_HOME");
}

TEST(XvfbTest, TerminalWindowTwoTabsAndTheNotice) {
  SKIP_WITHOUT_X();
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--terminal"), QStringLiteral("123456789")}));
  ASSERT_TRUE(waitFor([&] { return oneSubWindowShown(process); }));
  HostFrame* window = process.frameOf(process.subWindowIds()[0]);
  const auto shownView = [&] { return shownTerminalView(window); };
  ASSERT_TRUE(waitFor([&] { return shownView() != nullptr && shownView()->focusPolicy() != Qt::NoFocus; }));
  QTest::keyClick(shownView(), Qt::Key_T, Qt::MetaModifier);
  ASSERT_TRUE(waitFor([&] { return window->findChildren<QWidget*>(QStringLiteral("terminalView")).size() == 2; }));
  ASSERT_TRUE(waitFor([&] { return shownView() != nullptr && shownView()->focusPolicy() != Qt::NoFocus; }));
  QTest::keyClicks(shownView(), QStringLiteral("echo second tab"));
  QTest::keyClick(shownView(), Qt::Key_Return);
  waitFor([] { return false; }, 6);
  EXPECT_FALSE(xvfbGrabShownWindow(window, "terminal-two-tabs-xvfb.png").isNull());
  QTest::keyClicks(shownView(), QStringLiteral("demo-osc52 copied from the peer"));
  QTest::keyClick(shownView(), Qt::Key_Return);
  QWidget* notice = window->findChild<QWidget*>(QStringLiteral("terminalClipboardNotice"));
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(waitFor([&] { return notice->isVisible(); }));
  waitFor([] { return false; }, 4);
  EXPECT_FALSE(xvfbGrabShownWindow(window, "terminal-clipboard-notice-xvfb.png").isNull());
}

// The commands a user types: a spawned "Tessaly --terminal" over the
// stand-in's echo terminal, and the same command with the real-shell
// scenario. Keys go in through the X server; the red output shows on the
// X screen, and exiting the terminal takes its window away.
TEST(XvfbTest, SpawnedTerminalEchoAndRealShell) {
  SKIP_WITHOUT_X();
  QTemporaryDir sandbox;
  ASSERT_TRUE(sandbox.isValid());
  QProcessEnvironment shellScenario;
  shellScenario.insert(QStringLiteral("CORE_STANDIN_HOME"), sandbox.path());
  shellScenario.insert(QStringLiteral("CORE_STANDIN_SCENARIO"), QStringLiteral(TERMINAL_SHELL_SCENARIO_PATH));
  struct Case {
    const char* name;
    QProcessEnvironment env;
    QString command;  // prints red text
    QString exit;
    const char* picture;
  };
  const Case cases[] = {
      {"echo", {}, QStringLiteral("demo-colours\n"), QStringLiteral("exit\n"), "terminal-spawned-echo-xvfb.png"},
      {"shell", shellScenario, QStringLiteral("printf '\\033[1;31mred\\033[0m from '; uname -s\n"),
       QStringLiteral("exit 4\n"), "terminal-spawned-real-shell-xvfb.png"},
  };
  const auto reddish = [](const QImage& image) {
    for (int y = 40; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 0xB0 && c.green() < 0x70 && c.blue() < 0x70) return true;
      }
    }
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnedTessaly tessaly(QStringLiteral("terminal-%1").arg(QLatin1String(c.name)),
                           {QStringLiteral("--terminal"), QStringLiteral("123456789")}, c.env);
    ASSERT_TRUE(tessaly.started());
    // The hook writes the terminal window once it is shown and painted.
    ASSERT_TRUE(tessaly.waitForPicture(1)) << tessaly.printed().constData() << tessaly.errors().constData();
    std::optional<uint64_t> window;
    ASSERT_TRUE(waitFor([&] { return (window = test::xWindowOfProcess(tessaly.processId())).has_value(); }));
    QScreen* screen = QGuiApplication::primaryScreen();
    QImage shot;
    bool red = false;
    // Keys that reach the window before its terminal is open, or while
    // another program on the server holds the focus, are lost: the command
    // is typed again until its output shows.
    for (int attempt = 0; attempt < 3 && !red; ++attempt) {
      ASSERT_TRUE(test::xTypeInto(*window, c.command));
      red = waitFor(
          [&] {
            // Windows of other programs on the server may cover it.
            test::xRaise(*window);
            shot = screen->grabWindow(static_cast<WId>(*window)).toImage();
            return reddish(shot);
          },
          200);
    }
    EXPECT_TRUE(shot.save(screenshotPath(c.picture), "PNG"));
    EXPECT_TRUE(red) << "no red output: " << screenshotPath(c.picture).toStdString();
    // The background of the terminal is on the screen too.
    EXPECT_TRUE(xvfbHasColourIn(shot, shot.rect().adjusted(0, 40, 0, 0), QColor(0x1E, 0x1E, 0x1E)));
    const auto gone = [&] { return !tessaly.running() || !test::xWindowOfProcess(tessaly.processId()); };
    for (int attempt = 0; attempt < 3 && !gone(); ++attempt) {
      ASSERT_TRUE(test::xTypeInto(*window, c.exit));
      waitFor(gone, 200);
    }
    EXPECT_TRUE(gone());
  }
}


// Loads `scenario` into the stand-in: the environment for a fresh one, and
// directly into one an earlier test of this program loaded.
void xvfbLoadScenario(const char* scenario) {
  qputenv("CORE_STANDIN_SCENARIO", scenario);
  if (void* earlier = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD)) {
    auto load = reinterpret_cast<int (*)(const char*, char*, size_t)>(dlsym(earlier, "standin_load_scenario"));
    dlclose(earlier);
    QFile f(QString::fromLocal8Bit(scenario));
    ASSERT_TRUE(load != nullptr && f.open(QIODevice::ReadOnly));
    char err[256] = {};
    ASSERT_EQ(load(f.readAll().constData(), err, sizeof err), 0) << err;
  }
}

// "--port-forward" over a peer whose stored record holds two rules: the
// tunnel page lists them under the green banner.
TEST(XvfbTest, PortForwardWindowShowsTheStoredRules) {
  SKIP_WITHOUT_X();
  xvfbLoadScenario(PORT_FORWARD_SCENARIO_PATH);
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--port-forward"), QStringLiteral("123456789")}));
  ASSERT_TRUE(waitFor([&] { return oneSubWindowShown(process); }));
  HostFrame* window = process.frameOf(process.subWindowIds()[0]);
  ASSERT_TRUE(waitFor([&] { return window->findChildren<QWidget*>(QStringLiteral("portForwardRule")).size() == 2; }));
  QWidget* banner = window->findChild<QWidget*>(QStringLiteral("portForwardBanner"));
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(waitFor([&] { return banner->isVisible(); }));
  waitFor([] { return false; }, 4);
  const QImage shot = xvfbGrabShownWindow(window, "port-forward-tunnel-xvfb.png");
  ASSERT_FALSE(shot.isNull());
  const QRect bannerArea(banner->mapTo(window, QPoint(0, 0)), banner->size());
  EXPECT_TRUE(xvfbHasColourIn(shot, bannerArea, QColor(0x2E, 0x7D, 0x32)));
  qunsetenv("CORE_STANDIN_SCENARIO");
}

// "--rdp": the one fixed rule with its "New RDP" button, banner from the
// start.
TEST(XvfbTest, RdpWindowShowsItsRule) {
  SKIP_WITHOUT_X();
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--rdp"), QStringLiteral("123456789")}));
  ASSERT_TRUE(waitFor([&] { return oneSubWindowShown(process); }));
  HostFrame* window = process.frameOf(process.subWindowIds()[0]);
  ASSERT_TRUE(waitFor([&] {
    QWidget* button = window->findChild<QWidget*>(QStringLiteral("portForwardNewRdp"));
    return button != nullptr && button->isVisible();
  }));
  waitFor([] { return false; }, 4);
  EXPECT_FALSE(xvfbGrabShownWindow(window, "port-forward-rdp-xvfb.png").isNull());
}

// "--view-camera" with the stand-in pacing frames: the camera's pattern
// shows, centred in the window.
TEST(XvfbTest, CameraWindowShowsTheCentredPattern) {
  SKIP_WITHOUT_X();
  xvfbLoadScenario(VIEW_CAMERA_SCENARIO_PATH);
  qputenv("CORE_STANDIN_FPS", "30");
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  void* core = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(core, nullptr) << dlerror();
  auto setFps = reinterpret_cast<int (*)(int, int)>(dlsym(core, "standin_set_fps"));
  ASSERT_NE(setFps, nullptr) << dlerror();
  ASSERT_EQ(setFps(30, 0), 0);
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--view-camera"), QStringLiteral("123456789")}));
  ASSERT_TRUE(waitFor([&] { return oneSubWindowShown(process); }));
  HostFrame* window = process.frameOf(process.subWindowIds()[0]);
  QWidget* view = nullptr;
  ASSERT_TRUE(waitFor([&] {
    view = window->findChild<QWidget*>(QStringLiteral("viewCameraPage"));
    return view != nullptr && view->isVisible();
  }));
  const auto viewArea = [&] { return QRect(view->mapTo(window, QPoint(0, 0)), view->size()); };
  ASSERT_TRUE(waitFor([&] {
    QWidget* image = window->findChild<QWidget*>(QStringLiteral("viewCameraImagePaint"));
    return image != nullptr && image->isVisible();
  }));
  // The 640 x 480 camera sits in the middle of the view, black around it.
  const auto middle = [&] {
    const QPoint c = viewArea().center();
    return QRect(c - QPoint(60, 40), QSize(130, 80));
  };
  QImage shot;
  const bool pattern = waitFor([&] {
    shot = window->grab().toImage();
    return xvfbPatternPresent(shot, middle());
  });
  shot.save(screenshotPath("view-camera-centred-xvfb.png"), "PNG");
  ASSERT_TRUE(pattern) << "no pattern in the camera view";
  // Three pixels of the pattern differ from the black around the image,
  // and the view's corner is black.
  const QRect area = viewArea();
  int coloured = 0;
  for (const QPoint at : {area.center(), area.center() + QPoint(-100, -60), area.center() + QPoint(100, 60)}) {
    if (shot.pixelColor(at) != QColor(Qt::black)) ++coloured;
  }
  EXPECT_EQ(coloured, 3);
  EXPECT_EQ(shot.pixelColor(area.bottomLeft() + QPoint(2, -2)), QColor(Qt::black));
  setFps(0, 0);
  dlclose(core);
  qunsetenv("CORE_STANDIN_FPS");
  qunsetenv("CORE_STANDIN_SCENARIO");
}

// The main road to a password-protected peer: "--connect" asks for the
// password, a wrong one gives the notice, Retry with the right one shows
// the remote screen. Keys and clicks go through the X server.
TEST(XvfbTest, ConnectToAPasswordPeerRetriesAfterAWrongPassword) {
  SKIP_WITHOUT_X();
  qputenv("CORE_STANDIN_FPS", "30");
  qputenv("CORE_STANDIN_SCENARIO", PASSWORD_PEER_SCENARIO_PATH);
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  void* core = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(core, nullptr) << dlerror();
  auto setFps = reinterpret_cast<int (*)(int, int)>(dlsym(core, "standin_set_fps"));
  auto load = reinterpret_cast<int (*)(const char*, char*, size_t)>(dlsym(core, "standin_load_scenario"));
  dlclose(core);
  ASSERT_TRUE(setFps != nullptr && load != nullptr);
  {
    QFile f(QStringLiteral(PASSWORD_PEER_SCENARIO_PATH));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    char err[256] = {};
    ASSERT_EQ(load(f.readAll().constData(), err, sizeof err), 0) << err;
  }
  ASSERT_EQ(setFps(30, 0), 0);
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--connect"), QStringLiteral("123456789")}));
  ASSERT_TRUE(waitFor([&] { return oneSubWindowShown(process); }));
  HostFrame* session = process.frameOf(process.subWindowIds()[0]);
  session->activateWindow();
  const auto shown = [&](const char* name) -> QWidget* {
    for (QWidget* w : session->findChildren<QWidget*>(QString::fromLatin1(name))) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  };
  const auto passwordEdit = [&]() -> QLineEdit* {
    QWidget* field = shown("connectionPassword");
    return field == nullptr ? nullptr : field->findChild<QLineEdit*>();
  };
  ASSERT_TRUE(waitFor([&] { return passwordEdit() != nullptr; })) << "no password dialog";
  passwordEdit()->setFocus();
  EXPECT_NE(xvfbGrabShownWindow(session, "connect-password-dialog-xvfb.png"), QImage());

  QTest::keyClicks(passwordEdit(), QStringLiteral("guess"));
  QTest::keyClick(passwordEdit(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return shown("wrongPasswordDialog") != nullptr; })) << "no wrong-password notice";
  EXPECT_EQ(passwordEdit(), nullptr);
  EXPECT_NE(xvfbGrabShownWindow(session, "connect-wrong-password-xvfb.png"), QImage());
  auto* retry = qobject_cast<QPushButton*>(shown("wrongPasswordRetry"));
  ASSERT_NE(retry, nullptr);
  QTest::mouseClick(retry, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return passwordEdit() != nullptr && shown("wrongPasswordDialog") == nullptr; }));
  EXPECT_EQ(passwordEdit()->text(), QString());
  passwordEdit()->setFocus();
  QTest::keyClicks(passwordEdit(), QStringLiteral(" open sesame "));
  QTest::keyClick(passwordEdit(), Qt::Key_Return);

  QWidget* view = nullptr;
  ASSERT_TRUE(waitFor([&] {
    view = session->findChild<QWidget*>(QStringLiteral("remotePage"));
    return view != nullptr && view->isVisible() &&
           xvfbPatternPresent(session->grab().toImage(), QRect(view->mapTo(session, QPoint(0, 0)), view->size()));
  })) << "no remote screen after the right password";
  EXPECT_EQ(passwordEdit(), nullptr);
  EXPECT_EQ(shown("wrongPasswordDialog"), nullptr);
  EXPECT_TRUE(session->grab().save(screenshotPath("connect-password-accepted-xvfb.png"), "PNG"));
  setFps(0, 0);
  qunsetenv("CORE_STANDIN_FPS");
  qunsetenv("CORE_STANDIN_SCENARIO");
}

// The same road as a newcomer starts it: a spawned "Tessaly --connect" to
// the password peer. No frame comes while the password dialog waits, so
// the hook's dialog form ("$TESSALY_SCREENSHOT_DIALOGS") writes the dialog's
// picture: the window with the dialog, its lock icon in the title.
TEST(XvfbTest, SpawnedConnectToAPasswordPeerShowsThePasswordDialog) {
  SKIP_WITHOUT_X();
  QProcessEnvironment env;
  env.insert(QStringLiteral("CORE_STANDIN_SCENARIO"), QStringLiteral(PASSWORD_PEER_SCENARIO_PATH));
  env.insert(QStringLiteral("TESSALY_SCREENSHOT_DIALOGS"), QStringLiteral("1"));
  env.insert(QStringLiteral("CORE_STANDIN_FPS"), QStringLiteral("30"));  // the stand-in runs by itself
  SpawnedTessaly tessaly(QStringLiteral("password-peer"), {QStringLiteral("--connect"), QStringLiteral("123456789")},
                         env);
  ASSERT_TRUE(tessaly.started());
  const QString shown = tessaly.dialogPicture(1, QStringLiteral("sessionLoginDialog"));
  const bool written = tessaly.waitForPrinted(shown);
  const bool running = tessaly.running();
  // Ends the child by its process ID (SIGTERM, then SIGKILL after 5 s).
  tessaly.stop();
  EXPECT_FALSE(tessaly.running());
  ASSERT_TRUE(written) << tessaly.printed().constData() << tessaly.errors().constData();
  EXPECT_TRUE(running);
  const QImage picture(shown);
  ASSERT_FALSE(picture.isNull());
  EXPECT_GT(xvfbDistinctColours(picture), 10);
  // The title's lock, in the password prompt's colour.
  EXPECT_TRUE(xvfbHasColourIn(picture, picture.rect(), QColor(0xAD, 0x44, 0x8E)));
  const QString kept = screenshotPath("connect-password-dialog-spawned.png");
  QFile::remove(kept);
  QFile::copy(shown, kept);
}

// The loopback account server as its own program (build/bin/
// fake_account_server) on a port of its choosing, filled from a seed;
// ended when it goes.
class SpawnedAccountServer {
 public:
  explicit SpawnedAccountServer(const QString& seed) {
    process_.start(QStringLiteral(FAKE_ACCOUNT_SERVER_PATH),
                   {QStringLiteral("--seed"), seed, QStringLiteral("--port"), QStringLiteral("0")});
  }
  ~SpawnedAccountServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  // The address it serves ("http://127.0.0.1:<port>"), once it says so;
  // empty when it ends or says nothing in time.
  QString waitForAddress() {
    const QByteArray prefix = "fake_account_server: serving ";
    waitFor([&] {
      said_ += process_.readAllStandardError();
      return (said_.contains(prefix) && said_.indexOf('\n', said_.indexOf(prefix)) >= 0) ||
             process_.state() == QProcess::NotRunning;
    });
    const qsizetype at = said_.indexOf(prefix);
    if (at < 0) return {};
    const qsizetype end = said_.indexOf('\n', at);
    if (end < 0) return {};
    return QString::fromUtf8(said_.mid(at + prefix.size(), end - at - prefix.size())).trimmed();
  }
  const QByteArray& said() const { return said_; }

 private:
  QProcess process_;
  QByteArray said_;
};

// The newcomer's address-book run: a spawned Tessaly over the address-book
// scenario, whose account server (written into a copy of the scenario) is
// the loopback server filled from the seed. The main window opens on the
// "Address book" tab, which pulls the signed-in user's books and shows the
// personal book's tags: the chips' dots in the seed's colours appear on the
// X screen.
TEST(XvfbTest, SpawnedTessalyShowsTheSeededAddressBook) {
  SKIP_WITHOUT_X();
  SpawnedAccountServer server(QStringLiteral(AB_SEED_PATH));
  const QString address = server.waitForAddress();
  ASSERT_TRUE(address.startsWith(QStringLiteral("http://127.0.0.1:"))) << server.said().constData();

  QTemporaryDir sandbox;
  ASSERT_TRUE(sandbox.isValid());
  QFile original(QStringLiteral(ADDRESS_BOOK_SCENARIO_PATH));
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  QByteArray scenario = original.readAll();
  ASSERT_TRUE(scenario.contains("http://127.0.0.1:21114"));
  scenario.replace("http://127.0.0.1:21114", address.toUtf8());
  const QString copy = sandbox.filePath(QStringLiteral("address_book.jsonl"));
  QFile written(copy);
  ASSERT_TRUE(written.open(QIODevice::WriteOnly));
  ASSERT_EQ(written.write(scenario), scenario.size());
  written.close();

  QProcessEnvironment env;
  env.insert(QStringLiteral("CORE_STANDIN_SCENARIO"), copy);
  env.insert(QStringLiteral("CORE_STANDIN_HOME"), sandbox.path());
  SpawnedTessaly tessaly(QStringLiteral("address-book"), {}, env);
  ASSERT_TRUE(tessaly.started());
  ASSERT_TRUE(tessaly.waitForPicture(0)) << tessaly.printed().constData() << tessaly.errors().constData();
  std::optional<uint64_t> window;
  ASSERT_TRUE(waitFor([&] { return (window = test::xWindowOfProcess(tessaly.processId())).has_value(); }));

  // Tags of the personal book in colours nothing else on the page has:
  // "lab" orange, "Kiosk" brown, the 60-character tag teal.
  const QColor tagColours[] = {QColor(0xFF, 0x98, 0x00), QColor(0x79, 0x55, 0x48), QColor(0x00, 0x96, 0x88)};
  QScreen* screen = QGuiApplication::primaryScreen();
  QImage shot;
  const bool shown = waitFor([&] {
    test::xRaise(*window);
    shot = screen->grabWindow(static_cast<WId>(*window)).toImage();
    return std::all_of(std::begin(tagColours), std::end(tagColours),
                       [&](const QColor& c) { return xvfbHasColourIn(shot, shot.rect(), c); });
  });
  const bool running = tessaly.running();
  tessaly.stop();
  EXPECT_TRUE(shot.save(screenshotPath("address-book-spawned-xvfb.png"), "PNG"));
  const QString kept = screenshotPath("address-book-spawned-first-show.png");
  QFile::remove(kept);
  QFile::copy(tessaly.picture(0), kept);
  EXPECT_TRUE(running);
  EXPECT_TRUE(shown) << "no seeded tags on screen: "
                     << screenshotPath("address-book-spawned-xvfb.png").toStdString() << "\n"
                     << tessaly.errors().constData();
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// The window's area of the screen as the X server shows it (the root
// window's contents there: the connection manager's own window, always on
// top, does not answer a grab of itself here), once painted; written to
// build/screenshots/ under `name`.
QImage xvfbGrabScreenArea(QWidget* window, const char* name) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return {};
  QImage shot;
  const QRect area = window->geometry();
  const bool painted = waitFor([&] {
    shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    return xvfbDistinctColours(shot) > 8;
  });
  if (!painted) return {};
  shot.save(screenshotPath(name), "PNG");
  return shot;
}

// As xvfbGrabScreenArea, once the screen shows what `part` draws now: the
// colour of its own rendering at `at` (its coordinates) within its box.
QImage xvfbGrabShowing(QWidget* window, QWidget* part, QPoint at, const char* name) {
  QCoreApplication::processEvents();
  const QColor colour = part->grab().toImage().pixelColor(at);
  const QRect box(part->mapTo(window, QPoint(0, 0)), part->size());
  QImage shot;
  const bool shown = waitFor([&] {
    shot = xvfbGrabScreenArea(window, name);
    return !shot.isNull() && xvfbHasColourIn(shot, box, colour);
  });
  if (!shown) part->grab().save(screenshotPath(name).replace(QStringLiteral(".png"), QStringLiteral("-wanted.png")));
  return shown ? shot : QImage();
}

// The connection manager's stand-in, stepped by the test.
struct CmStandIn {
  CmStandIn() {
    void* core = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (core == nullptr) return;
    step = reinterpret_cast<size_t (*)()>(dlsym(core, "standin_step"));
    end = reinterpret_cast<int (*)(int64_t)>(dlsym(core, "standin_cm_end"));
    callLog = reinterpret_cast<size_t (*)(char*, size_t)>(dlsym(core, "standin_call_log"));
    dlclose(core);
  }
  bool ok() const { return step != nullptr && end != nullptr && callLog != nullptr; }
  // How many calls of `op` the core received.
  std::size_t countOf(const char* op) const {
    const auto log = nlohmann::json::parse(standin_read_text(callLog), nullptr, false);
    if (!log.is_array()) return 0;
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [op](const auto& e) { return e.value("call", std::string()) == op; }));
  }
  // The connection IDs of the calls of `op` the core received.
  std::vector<int64_t> connIdsOf(const char* op) const {
    std::vector<int64_t> ids;
    const auto log = nlohmann::json::parse(standin_read_text(callLog), nullptr, false);
    if (!log.is_array()) return ids;
    for (const auto& e : log) {
      if (e.value("call", std::string()) != op || !e.contains("args") || e["args"].empty()) continue;
      const auto& id = e["args"][0]["value"];
      if (id.is_number_integer()) ids.push_back(id.get<int64_t>());
    }
    return ids;
  }
  size_t (*step)() = nullptr;
  int (*end)(int64_t) = nullptr;
  size_t (*callLog)(char*, size_t) = nullptr;
};

// "--cm" in-process over the two-client scenario, stepped by the test: the
// window requested at the top right, client 7 waiting beside client 8, and
// both active with the bar's two-client form and the banner.
TEST(XvfbTest, ConnectionManagerWindowOverTwoClients) {
  SKIP_WITHOUT_X();
  qunsetenv("CORE_STANDIN_FPS");
  qputenv("CORE_STANDIN_SCENARIO", CM_TWO_CLIENTS_SCENARIO_PATH);
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  CmStandIn standIn;
  ASSERT_TRUE(standIn.ok());
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--cm")}));
  HostFrame* window = nullptr;
  // Both clients arrive at the first step; client 8's chat message comes at
  // the fourth and would pull its tab forward, so no step is taken here
  // until the pictures of client 7's request are on screen.
  standIn.step();
  ASSERT_TRUE(waitFor([&] {
    window = process.frameOf(0);
    return window != nullptr && window->QWidget::isVisible() &&
           window->findChild<QWidget*>(QStringLiteral("cmCard_7")) != nullptr &&
           window->findChild<QWidget*>(QStringLiteral("cmCard_8")) != nullptr;
  })) << "no window with two clients";
  // Requested at the top right of the 1920-wide screen, not resizable.
  EXPECT_TRUE(waitFor([&] { return window->frameRect() == QRectF(1220, 0, 700, 490); }))
      << window->frameRect().x() << "," << window->frameRect().y() << " " << window->frameRect().width() << "x"
      << window->frameRect().height();
  // The start-up's requests: not resizable (always on top is asked for at
  // start, then each raise switches it on and off again).
  EXPECT_TRUE(waitFor([&] { return !window->isResizable(); }));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  // No window manager here: a minimised window is unmapped, so it is
  // brought back before the pictures (the minimise is requested state).
  const bool minimized = window->isMinimized();
  if (minimized) window->showNormal();
  EXPECT_TRUE(waitFor([&] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); }))
      << "minimised: " << minimized;
  // Client 8 came last and is selected; the first tab shows client 7's
  // request. The page reads the client list once at its start, and that
  // reload selects the last tab again: the first tab is picked after the
  // core was asked, and again until it stays shown for half a second.
  QWidget* pending = window->findChild<QWidget*>(QStringLiteral("cmCard_7"));
  QWidget* strip = window->findChild<QWidget*>(QStringLiteral("tabStrip"));
  ASSERT_NE(strip, nullptr);
  int shownRounds = 0;
  EXPECT_TRUE(waitFor([&] {
    if (standIn.countOf("cm_get_clients_state") == 0) return false;
    if (!pending->isVisible()) {
      shownRounds = 0;
      QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(30, strip->height() / 2));
      return false;
    }
    return ++shownRounds >= 10;
  })) << "the first tab does not stay on client 7";
  QPushButton* accept = nullptr;
  for (auto* b : pending->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("Accept")) accept = b;
  }
  ASSERT_NE(accept, nullptr);
  // The side page follows the tab: client 7's chat in place of client 8's
  // file log.
  EXPECT_TRUE(waitFor([&] {
    auto* chat = window->findChild<QWidget*>(QStringLiteral("cmChatPage"));
    return chat != nullptr && chat->isVisible();
  })) << "the side page does not show client 7's chat";
  // Taken once the screen shows the switched tab: the Accept button's fill
  // (inside it, clear of its rounded edge and its text).
  EXPECT_FALSE(xvfbGrabShowing(window, accept, QPoint(accept->width() / 6, accept->height() / 4),
                               "cm-pending-beside-active-xvfb.png")
                   .isNull())
      << "the switched tab is not on screen; visible " << window->QWidget::isVisible() << " minimised "
      << window->isMinimized() << " exposed " << (window->windowHandle() && window->windowHandle()->isExposed())
      << " card shown " << pending->isVisible() << " on top " << window->isAlwaysOnTop();

  // Accepted: both active, the bar's two-client form and the banner.
  accept->click();
  QWidget* bar = window->findChild<QWidget*>(QStringLiteral("qorSessionBar"));
  QWidget* banner = window->findChild<QWidget*>(QStringLiteral("qorKayitBar"));
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(waitFor([&] {
    standIn.step();
    return bar->isVisible() && bar->accessibleName().startsWith(QStringLiteral("QOR Destek \u2014 2 aktif uzak"));
  })) << bar->accessibleName().toStdString();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_FALSE(xvfbGrabScreenArea(window, "cm-two-active-xvfb.png").isNull());

  // Client 7 ends: the summary stands over the window; three stars.
  ASSERT_EQ(standIn.end(7), 0) << "client 7 had already ended";
  QWidget* star = nullptr;
  ASSERT_TRUE(waitFor([&] {
    star = window->findChild<QWidget*>(QStringLiteral("summaryStar3"));
    return star != nullptr && star->isVisible();
  })) << "no summary";
  QTest::mouseClick(star, Qt::LeftButton);
  EXPECT_TRUE(star->property("filled").toBool());
  EXPECT_FALSE(xvfbGrabShowing(window, star, star->rect().center(), "cm-summary-xvfb.png").isNull())
      << "the third star is not filled on screen";
  if (auto* close = window->findChild<QWidget*>(QStringLiteral("summaryClose"))) {
    QTest::mouseClick(close, Qt::LeftButton);
  }

  // Closing the window from outside asks first (two tabs), then closes
  // every client and ends the loop with code 0.
  ASSERT_NE(window->findChild<QWidget*>(QStringLiteral("cmCard_7")), nullptr) << "the ended client's tab went";
  QTimer::singleShot(0, window, [window] { window->close(); });
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(30000);
  bool asked = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (asked) return;
    auto* question = window->findChild<QWidget*>(QStringLiteral("closeConfirmDialog"));
    if (question == nullptr || !question->isVisible()) return;
    asked = true;
    EXPECT_TRUE(window->QWidget::isVisible()) << "the question stands in a hidden window";
    xvfbGrabScreenArea(window, "cm-close-question-xvfb.png");
    for (auto* b : question->findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("OK")) QTimer::singleShot(0, b, &QPushButton::click);
    }
  });
  answer.start(50);
  EXPECT_EQ(QApplication::exec(), 0);
  guard.stop();
  answer.stop();
  EXPECT_TRUE(asked) << "no question before closing two tabs";
  EXPECT_FALSE(window->QWidget::isVisible());
  auto closed = standIn.connIdsOf("cm_close_connection");
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<int64_t>{7, 8}));

  qunsetenv("CORE_STANDIN_SCENARIO");
}

// With "hide_cm" "true" the window starts hidden and stays so while clients
// come; the first chat message brings it up at the top right.
TEST(XvfbTest, HiddenConnectionManagerShowsAtTheFirstChatMessage) {
  SKIP_WITHOUT_X();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString scenario = dir.filePath(QStringLiteral("cm_hidden.jsonl"));
  {
    QFile in(QStringLiteral(CM_TWO_CLIENTS_SCENARIO_PATH));
    QFile out(scenario);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
    out.write(R"({"fact": {"key": "hide_cm", "value": "true"}})" "\n");
    out.write(in.readAll());
  }
  qunsetenv("CORE_STANDIN_FPS");
  qputenv("CORE_STANDIN_SCENARIO", scenario.toUtf8());
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  CmStandIn standIn;
  ASSERT_TRUE(standIn.ok());
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--cm")}));
  HostFrame* window = nullptr;
  ASSERT_TRUE(waitFor([&] {
    window = process.frameOf(0);
    return window != nullptr && window->findChild<QWidget*>(QStringLiteral("desktopServerPage")) != nullptr &&
           window->opacity() == 0;
  })) << "no hidden window";
  // Step 1 brings both clients; steps 2 and 3 nothing.
  for (int i = 0; i < 3; ++i) standIn.step();
  EXPECT_TRUE(waitFor([&] { return window->findChild<QWidget*>(QStringLiteral("cmCard_8")) != nullptr; }));
  waitFor([] { return false; }, 10);
  EXPECT_FALSE(window->QWidget::isVisible() && window->opacity() > 0) << "shown before any chat";
  // Step 4: client 8's message.
  standIn.step();
  EXPECT_TRUE(waitFor([&] { return window->QWidget::isVisible() && window->opacity() == 1; }))
      << "the chat message did not show the window";
  EXPECT_TRUE(waitFor([&] { return window->frameRect() == QRectF(1220, 0, 700, 490); }))
      << window->frameRect().x() << "," << window->frameRect().y() << " " << window->frameRect().width() << "x"
      << window->frameRect().height();
  qunsetenv("CORE_STANDIN_SCENARIO");
}

// A spawned "Tessaly --cm" over the timed scenario writes the connection
// manager's picture (window 0); the test then ends it.
TEST(XvfbTest, SpawnedConnectionManagerWritesItsPicture) {
  SKIP_WITHOUT_X();
  QProcessEnvironment env;
  env.insert(QStringLiteral("CORE_STANDIN_SCENARIO"), QStringLiteral(CM_TWO_CLIENTS_SCENARIO_PATH));
  env.insert(QStringLiteral("CORE_STANDIN_FPS"), QStringLiteral("2"));
  SpawnedTessaly tessaly(QStringLiteral("cm"), {QStringLiteral("--cm")}, env);
  ASSERT_TRUE(tessaly.started());
  EXPECT_GT(tessaly.processId(), 0);
  const bool written = tessaly.waitForPicture(0);
  tessaly.stop();
  EXPECT_FALSE(tessaly.running());
  ASSERT_TRUE(written) << tessaly.printed().constData();
  QFile file(tessaly.picture(0));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_GT(file.size(), 0);
  EXPECT_TRUE(file.read(8).startsWith("\x89PNG"));
  file.close();
  const QString kept = screenshotPath("cm-window-spawned.png");
  QFile::remove(kept);
  QFile::copy(tessaly.picture(0), kept);
}

}  // namespace
}  // namespace host
