// Tessaly: the stand-in host application. It owns the QApplication, loads
// the core and App, gives App its first window and serves the link socket
// of a main-role start.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "host/host_process.hpp"
#include "host/launch.hpp"
#include "host/link_socket.hpp"
#include "host/lock_keys.hpp"
#include "host/main_links.hpp"
#include "host/qt_app_lifecycle.hpp"
#include "host/qt_render_services.hpp"
#include "host/qt_services.hpp"
#include "host/screenshot.hpp"

// Ends with 0 when another instance takes over or the app starts nothing, with 1 when the
// libraries do not load, and otherwise with the event loop's code.
int main(int argc, char** argv) {
  host::configureHostLogging();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessaly"));
  // Hiding or closing the last window must not end the process; it runs until something asks the
  // event loop to exit.
  QApplication::setQuitOnLastWindowClosed(false);
  // Comes after the QApplication, which has removed Qt's own options from argc and argv by then.
  const QStringList args = host::launchArguments(argc, argv, stderr);
  const QString binDir = QApplication::applicationDirPath();

  const bool mainRole = host::isMainRole(args);
  const auto link = mainRole ? host::launchLink(args) : std::nullopt;
  // Made before the socket, so links that arrive before the app listens have a place to wait.
  auto links = std::make_shared<host::MainLinkSource>(link);
  std::unique_ptr<host::LinkSocketServer> socket;
  if (mainRole) {
    auto dir = host::ensureRuntimeDir();
    if (!dir) {
      // Not fatal: the program goes on without a link socket.
      std::fprintf(stderr, "Tessaly: %s\n", dir.error().text.c_str());
    } else {
      auto start = host::serveOrHandOver(dir.value(), link, links, stdout);
      // Leaves before the libraries are loaded and any window is made.
      if (start.endNow) return 0;
      socket = std::move(start.server);
    }
  }

  auto loaded = host::loadLibraries(host::corePath(binDir), host::appPath(binDir));
  if (!loaded) {
    std::fprintf(stderr, "Tessaly: %s\n", loaded.error().text.c_str());
    return 1;
  }

  app::HostServices services;
  services.clipboard = std::make_shared<host::QtClipboard>();
  services.wakeLock = std::make_shared<host::DBusWakeLock>();
  services.appearance = std::make_shared<host::QtSystemAppearance>();
  services.urlLauncher = std::make_shared<host::QtUrlLauncher>(QStringLiteral("tessaly"));
  services.filePicker = std::make_shared<host::QtFilePicker>();
  services.textures = std::make_shared<host::QtTextureRegistry>();
  services.cursors = std::make_shared<host::QtCursorRegistry>();
  services.lockKeys = std::make_shared<host::X11LockKeyState>();
  services.appLifecycle = std::make_shared<host::QtAppLifecycle>();
  auto process =
      std::make_unique<host::HostProcess>(loaded.value().start, services, mainRole ? links : nullptr);
  if (!process->startFirst(args)) return 0;
  host::armScreenshots(*process, stdout);
  const int code = QApplication::exec();
  // The frames are widgets and have to go while the QApplication still exists.
  process.reset();
  return code;
}
