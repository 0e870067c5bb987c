// Tessaly's host in-process over App and the stand-in core, offscreen: the
// first window's frame by role, the system appearance reaching every window,
// and the theme the main window hands the others through the core; and a
// spawned Tessaly's exit codes.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QDir>
#include <QLocalSocket>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QTimer>

#include <dlfcn.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "core_standin/standin_api.h"
#include "host/host_process.hpp"
#include "host/launch.hpp"
#include "ui/platform/fake_host_services.hpp"

namespace host {
namespace {

bool waitFor(const std::function<bool()>& done, int rounds = 200) {
  for (int i = 0; i < rounds && !done(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

// App and the stand-in core, loaded once for the test process.
const LoadedLibraries& libraries() {
  static const zyk::Result<LoadedLibraries> loaded =
      loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  if (!loaded) ADD_FAILURE() << loaded.error().text;
  static const LoadedLibraries none;
  return loaded ? loaded.value() : none;
}

// A function of the stand-in's test API.
template <class Fn>
Fn standin(const char* name) {
  return reinterpret_cast<Fn>(dlsym(libraries().core, name));
}

std::unique_ptr<HostProcess> makeHost(std::shared_ptr<ui::SystemAppearance> appearance) {
  app::HostServices services;
  services.appearance = std::move(appearance);
  auto process = std::make_unique<HostProcess>(libraries().start, services, nullptr);
  process->onTerminate = [] {};
  return process;
}

bool darkPage(HostProcess& process, int windowId, const char* page) {
  HostFrame* frame = process.frameOf(windowId);
  if (frame == nullptr) return false;
  auto* widget = frame->findChild<QWidget*>(QString::fromLatin1(page));
  return widget != nullptr && widget->palette().color(QPalette::Window).lightness() < 100;
}

bool hasPage(HostProcess& process, int windowId, const char* page) {
  HostFrame* frame = process.frameOf(windowId);
  return frame != nullptr && frame->findChild<QWidget*>(QString::fromLatin1(page)) != nullptr;
}

// The arguments of every call of `op` the stand-in recorded.
std::vector<nlohmann::json> callsOf(const std::string& op) {
  auto log = standin<size_t (*)(char*, size_t)>("standin_call_log");
  if (log == nullptr) return {};
  const std::string text = standin_read_text(log);
  std::vector<nlohmann::json> out;
  for (const auto& entry : nlohmann::json::parse(text)) {
    if (entry.value("call", "") == op) out.push_back(entry["args"]);
  }
  return out;
}

TEST(AppOffscreenTest, AppearanceChangesReachEveryWindow) {
  ASSERT_NE(libraries().start, nullptr);
  auto appearance = std::make_shared<ui::test::FakeSystemAppearance>();
  auto process = makeHost(appearance);
  ASSERT_TRUE(process->startFirst({}));
  ASSERT_TRUE(waitFor([&] { return process->frameOf(0)->isVisible(); }));
  auto id = process->createWindow(R"({"type":3,"id":"123456789"})");
  ASSERT_TRUE(id) << id.error().text;
  ASSERT_TRUE(waitFor([&] { return hasPage(*process, id.value(), "viewCameraTabPage"); }));
  EXPECT_FALSE(darkPage(*process, 0, "homePage"));
  EXPECT_FALSE(darkPage(*process, id.value(), "viewCameraTabPage"));

  appearance->change(ui::Appearance::dark);
  EXPECT_TRUE(waitFor(
      [&] { return darkPage(*process, 0, "homePage") && darkPage(*process, id.value(), "viewCameraTabPage"); }));
}

// The session window runs in a second host process whose system appearance
// stays light throughout: only the "theme" event the core sends on the main
// window's `main_change_theme` can turn it dark.
TEST(AppOffscreenTest, TheMainWindowsThemeAloneTurnsASessionWindowDark) {
  ASSERT_NE(libraries().start, nullptr);
  auto inject = standin<int (*)(const char*)>("standin_inject_global");
  ASSERT_NE(inject, nullptr);
  auto mainAppearance = std::make_shared<ui::test::FakeSystemAppearance>();
  auto sessionAppearance = std::make_shared<ui::test::FakeSystemAppearance>();
  auto mainHost = makeHost(mainAppearance);
  auto sessionHost = makeHost(sessionAppearance);
  ASSERT_TRUE(mainHost->startFirst({}));
  ASSERT_TRUE(waitFor([&] { return mainHost->frameOf(0)->isVisible(); }));
  auto created = sessionHost->createWindow(R"({"type":3,"id":"123456789"})");
  ASSERT_TRUE(created) << created.error().text;
  const int session = created.value();
  ASSERT_TRUE(waitFor([&] { return hasPage(*sessionHost, session, "viewCameraTabPage"); }));
  ASSERT_FALSE(darkPage(*sessionHost, session, "viewCameraTabPage"));
  const std::size_t before = callsOf("main_change_theme").size();

  // The main window follows its appearance and tells the others.
  mainAppearance->change(ui::Appearance::dark);
  ASSERT_TRUE(waitFor([&] { return darkPage(*sessionHost, session, "viewCameraTabPage"); }));
  EXPECT_EQ(sessionAppearance->appearance, ui::Appearance::light);
  const auto changes = callsOf("main_change_theme");
  ASSERT_EQ(changes.size(), before + 1);
  EXPECT_EQ(changes.back()[0]["value"], "dark");

  // Later "theme" events: the value as the mode, anything else the system's
  // (light here); the main window does not listen to them.
  const struct {
    const char* value;
    bool dark;
  } events[] = {{"light", false}, {"dark", true}, {"x", false}};
  for (const auto& e : events) {
    SCOPED_TRACE(e.value);
    const std::string event = nlohmann::json({{"name", "theme"}, {"dark", e.value}}).dump();
    ASSERT_EQ(inject(event.c_str()), 0);
    EXPECT_TRUE(waitFor([&] { return darkPage(*sessionHost, session, "viewCameraTabPage") == e.dark; }));
  }
  EXPECT_TRUE(darkPage(*mainHost, 0, "homePage"));
}

// Closing a remote-desktop window stores its frame for the peer of each tab,
// so a later session to that peer reuses the hidden window at the same place
// (not 30 px further down-right each time); a peer's stored full-screen
// frame brings a reused window back in full screen.
TEST(AppOffscreenTest, AReusedRemoteWindowGetsItsPeersFrameBack) {
  ASSERT_NE(libraries().start, nullptr);
  auto scenario = standin<int (*)(const char*, char*, size_t)>("standin_load_scenario");
  ASSERT_NE(scenario, nullptr);
  // A session to another peer then reuses a hidden window instead of
  // becoming a tab.
  ASSERT_EQ(scenario(R"({"option": {"store": "local", "key": "enable-open-new-connections-in-tabs",)"
                     R"( "value": "N"}})"
                     "\n",
                     nullptr, 0),
            0);
  auto process = makeHost(std::make_shared<ui::test::FakeSystemAppearance>());
  ASSERT_TRUE(process->startFirst({}));
  ASSERT_TRUE(waitFor([&] { return process->frameOf(0)->isVisible(); }));
  auto connect = [&](const char* peer) {
    static_cast<void>(process->hub().invokeMethod(0, 0, "connect",
                                                  nlohmann::ordered_json{{"id", peer},
                                                                         {"isFileTransfer", false},
                                                                         {"isViewCamera", false},
                                                                         {"isTerminal", false},
                                                                         {"isTcpTunneling", false},
                                                                         {"isRDP", false}}));
  };
  auto shown = [&] {
    const auto ids = process->subWindowIds();
    return ids.size() == 1 && process->frameOf(ids[0])->isVisible();
  };
  auto closeSession = [&] {
    HostFrame* frame = process->frameOf(process->subWindowIds()[0]);
    QTimer::singleShot(0, frame, [frame] { frame->close(); });
    return waitFor([&] { return !frame->isVisible(); });
  };

  connect("123456789");
  ASSERT_TRUE(waitFor(shown));
  const int id = process->subWindowIds()[0];
  HostFrame* session = process->frameOf(id);
  // Somewhere else than where a new window would go.
  session->move(session->pos() + QPoint(40, 25));
  ASSERT_TRUE(waitFor([&] { return true; }, 4));
  const QPointF placed = session->position();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(closeSession());
    connect("123456789");
    ASSERT_TRUE(waitFor(shown));
    EXPECT_EQ(process->subWindowIds(), std::vector<int>{id});
    EXPECT_EQ(session->position(), placed);
  }

  // A stored full-screen frame of another peer: the reused window goes
  // full screen for it.
  ASSERT_TRUE(closeSession());
  ASSERT_EQ(scenario(R"({"peer": {"id": "222333444", "ui_options": {"wm_RemoteDesktop":)"
                     R"( "{\"width\":1300.0,\"height\":740.0,\"offsetWidth\":100.0,\"offsetHeight\":80.0,)"
                     R"(\"isMaximized\":false,\"isFullscreen\":true}"}}})"
                     "\n",
                     nullptr, 0),
            0);
  connect("222333444");
  ASSERT_TRUE(waitFor(shown));
  EXPECT_EQ(process->subWindowIds(), std::vector<int>{id});
  EXPECT_TRUE(waitFor([&] { return session->isFullScreen(); }));
}

QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// The first window of a connection-manager or installer start, as the host
// shows it: frameless, transparent, with the role's size and place.
TEST(AppOffscreenTest, FirstWindowFramesByRole) {
  ASSERT_NE(libraries().start, nullptr);
  auto scenario = standin<int (*)(const char*, char*, size_t)>("standin_load_scenario");
  ASSERT_NE(scenario, nullptr);
  enum class Place { centred, topRight };
  const struct {
    const char* name;
    QStringList args;
    const char* hideCm;
    bool shown;
    QSize size;
    Place place;
    double opacity;
    bool onTop;
    bool resizable;
  } cases[] = {
      {"installer", {QStringLiteral("--install")}, "", true, {800, 600}, Place::centred, 1, false, true},
      {"connection manager", {QStringLiteral("--cm")}, "", true, {700, 490}, Place::topRight, 1, true, false},
      {"hidden connection manager",
       {QStringLiteral("--cm")},
       "true",
       false,
       {300, 490},
       Place::topRight,
       0,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fact =
        nlohmann::json({{"fact", {{"key", "hide_cm"}, {"value", c.hideCm}}}}).dump() + "\n";
    ASSERT_EQ(scenario(fact.c_str(), nullptr, 0), 0);
    auto process = makeHost(std::make_shared<ui::test::FakeSystemAppearance>());
    ASSERT_TRUE(process->startFirst(c.args));
    HostFrame* frame = process->frameOf(0);
    // Ready once the start-up has made it not resizable (cm) or shown it.
    ASSERT_TRUE(waitFor([&] {
      return frame->isResizable() == c.resizable && frame->isVisible() == c.shown &&
             frame->opacity() == c.opacity && frame->size() == QSizeF(c.size);
    }));
    EXPECT_TRUE(frame->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(frame->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(frame->isAlwaysOnTop(), c.onTop);
    EXPECT_EQ(frame->windowOpacity(), c.opacity);
    if (c.shown) {
      const QPointF expected = c.place == Place::centred
                                   ? QPointF(area().x() + (area().width() - c.size.width()) / 2,
                                             area().y() + (area().height() - c.size.height()) / 2)
                                   : QPointF(area().x() + area().width() - c.size.width(), area().y());
      EXPECT_EQ(frame->position(), expected);
    } else {
      EXPECT_TRUE(frame->isMinimized());
    }
  }
  ASSERT_EQ(scenario(R"({"fact": {"key": "hide_cm", "value": ""}})"
                     "\n",
                     nullptr, 0),
            0);
}

// A spawned Tessaly, offscreen, with its own runtime folder.
struct Spawned {
  explicit Spawned(const QString& runtimeDir, const QString& core = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSALY_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!core.isEmpty()) env.insert(QStringLiteral("TESSALY_CORE"), core);
    process.setProcessEnvironment(env);
  }
  ~Spawned() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  // The exit code once it ends by itself within 20 s; -1 otherwise.
  int run(const QStringList& args) {
    process.start(QStringLiteral(TESSALY_PATH), args);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
  }
  QProcess process;
};

TEST(TessalyExitTest, LoadFailuresWindowIdsAndSecondStarts) {
  const QString runtime = QDir::tempPath() + QStringLiteral("/tessaly-exit-test-%1").arg(getpid());
  {
    SCOPED_TRACE("a core that cannot be loaded: one error line, exit 1");
    Spawned t(runtime, QStringLiteral("/nonexistent/libcore.so"));
    EXPECT_EQ(t.run({}), 1);
    const QString errors = QString::fromUtf8(t.process.readAllStandardError());
    EXPECT_EQ(errors.count(QStringLiteral("Tessaly: cannot load /nonexistent/libcore.so")), 1)
        << errors.toStdString();
  }
  {
    SCOPED_TRACE("a window ID that is no integer starts nothing: exit 0");
    Spawned t(runtime);
    EXPECT_EQ(t.run({QStringLiteral("multi_window"), QStringLiteral("x"), QStringLiteral("{}")}), 0);
  }
  {
    SCOPED_TRACE("a second main start hands over or says so, exit 0");
    Spawned first(runtime);
    first.process.start(QStringLiteral(TESSALY_PATH), {});
    ASSERT_TRUE(first.process.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] {
      QLocalSocket probe;
      probe.connectToServer(runtime + QStringLiteral("/ui_link"));
      return probe.waitForConnected(100);
    }));
    Spawned withLink(runtime);
    EXPECT_EQ(withLink.run({QStringLiteral("tessaly://")}), 0);
    Spawned without(runtime);
    EXPECT_EQ(without.run({}), 0);
    EXPECT_TRUE(QString::fromUtf8(without.process.readAllStandardOutput())
                    .contains(QStringLiteral("Tessaly is already running")));
    EXPECT_EQ(first.process.state(), QProcess::Running);
  }
  QDir(runtime).removeRecursively();
}

// The host's own warnings (here the link socket's refusal of a line over
// 8 KiB) reach its standard error, also when "$TESSALY_LOG" asks for errors
// only.
TEST(TessalyExitTest, HostWarningsReachTheStandardError) {
  const QString runtime = QDir::tempPath() + QStringLiteral("/tessaly-log-test-%1").arg(getpid());
  for (const char* level : {"", "error", "debug"}) {
    SCOPED_TRACE(level);
    Spawned t(runtime);
    QProcessEnvironment env = t.process.processEnvironment();
    env.remove(QStringLiteral("TESSALY_LOG"));
    if (*level != 0) env.insert(QStringLiteral("TESSALY_LOG"), QString::fromLatin1(level));
    t.process.setProcessEnvironment(env);
    t.process.start(QStringLiteral(TESSALY_PATH), {});
    ASSERT_TRUE(t.process.waitForStarted(5000));
    QLocalSocket link;
    ASSERT_TRUE(waitFor([&] {
      link.connectToServer(runtime + QStringLiteral("/ui_link"));
      return link.waitForConnected(100);
    }));
    link.write(QByteArray(9000, 'a'));
    link.waitForBytesWritten(2000);
    QString errors;
    EXPECT_TRUE(waitFor([&] {
      errors += QString::fromUtf8(t.process.readAllStandardError());
      return errors.contains(QStringLiteral("link socket: line over 8 KiB, closed"));
    })) << errors.toStdString();
  }
  QDir(runtime).removeRecursively();
}

}  // namespace
}  // namespace host
