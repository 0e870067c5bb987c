#include "host/launch.hpp"

#include <QDir>
#include <QFile>

#include <dlfcn.h>

namespace host {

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

bool isMainRole(const QStringList& args) {
  if (!args.isEmpty() && (args[0] == u"--cm" || args[0] == u"multi_window")) return false;
  return !args.contains(QStringLiteral("--install"));
}

std::optional<QString> launchLink(const QStringList& args) {
  for (const QString& arg : args) {
    if (arg.contains(QStringLiteral("://"))) return arg;
  }
  return std::nullopt;
}

}  // namespace host
