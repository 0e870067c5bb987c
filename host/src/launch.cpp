/*
 * Settles how the program starts: where its two libraries lie, how they are loaded and what the
 * command line asks for. launchArguments() turns argv into text, and isMainRole() and launchLink()
 * read the resulting list.
 */
#include "host/launch.hpp"

#include <QDir>
#include <QFile>

#include <zyk_common/utf8.hpp>

#include "ui/core/log.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <dlfcn.h>

namespace host {

void configureHostLogging() {
  ui::configureLogging(std::max(ui::logLevelFromEnvironment(), zyk_common::log::Level::Warn));
}

// An empty variable counts as unset, and the path is then taken relative to the folder of the
// binary.
QString corePath(const QString& binDir) {
  const QString fromEnv = qEnvironmentVariable("TESSALY_CORE");
  if (!fromEnv.isEmpty()) return fromEnv;
  return QDir(binDir).absoluteFilePath(QStringLiteral("../lib/libcore_standin.so"));
}

QString appPath(const QString& binDir) {
  return QDir(binDir).absoluteFilePath(QStringLiteral("../lib/libApp.so"));
}

zyk::Result<LoadedLibraries> loadLibraries(const QString& core, const QString& app) {
  LoadedLibraries loaded;
  // The core goes first and with RTLD_GLOBAL, so that the app library can resolve its symbols
  // against it. RTLD_NOW makes a missing function fail here instead of at its first call.
  loaded.core = dlopen(QFile::encodeName(core).constData(), RTLD_NOW | RTLD_GLOBAL);
  if (loaded.core == nullptr) {
    return zyk::make_error(zyk::ErrorKind::Other, "cannot load " + core.toStdString() + ": " + dlerror());
  }
  loaded.app = dlopen(QFile::encodeName(app).constData(), RTLD_NOW);
  if (loaded.app == nullptr) {
    return zyk::make_error(zyk::ErrorKind::Other, "cannot load " + app.toStdString() + ": " + dlerror());
  }
  void* symbol = dlsym(loaded.app, app::kAppStartSymbol);
  if (symbol == nullptr) {
    return zyk::make_error(zyk::ErrorKind::Other, "cannot load " + app.toStdString() + ": no app_start");
  }
  loaded.start = reinterpret_cast<app::AppStartFn>(symbol);
  return loaded;
}

// Leaves out the program name. A bad argument stays as an empty entry so the later ones keep their
// places: a bad first argument followed by x gives "" and "x", and isMainRole() still looks at the
// right position.
QStringList launchArguments(int argc, char** argv, std::FILE* errors) {
  QStringList args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view bytes(argv[i]);
    if (!zyk_common::is_valid_utf8(bytes)) {
      std::fprintf(errors, "Tessaly: argument %d is not UTF-8 text; it counts as empty\n", i);
      args << QString();
      continue;
    }
    args << QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  return args;
}

// The first two words count only in first place, --install anywhere. An empty list is the main
// role.
bool isMainRole(const QStringList& args) {
  if (!args.isEmpty() && (args[0] == u"--cm" || args[0] == u"multi_window")) return false;
  return !args.contains(QStringLiteral("--install"));
}

std::optional<QString> launchLink(const QStringList& args) {
  for (qsizetype i = 0; i < args.size(); ++i) {
    // A password or switch token is a value, never the link, whatever it holds.
    if (args[i] == u"--password" || args[i] == u"--switch_uuid") {
      ++i;
      continue;
    }
    if (args[i].contains(QStringLiteral("://"))) return args[i];
  }
  return std::nullopt;
}

}  // namespace host
