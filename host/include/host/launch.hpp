#pragma once
// Loading and starting Tessaly: the core (RTLD_NOW | RTLD_GLOBAL, so that
// the bridge's process-wide symbol lookup finds its functions) and App
// (RTLD_NOW); the link of a main-role start; handing a link to a running
// instance.

#include <QString>
#include <QStringList>

#include <result/result.hpp>

#include <optional>

#include "app/host_window.hpp"

namespace host {

struct LoadedLibraries {
  void* core = nullptr;
  void* app = nullptr;
  app::AppStartFn start = nullptr;
};

// "$TESSALY_CORE", else libcore_standin.so in "../lib/" from `binDir`.
QString corePath(const QString& binDir);
QString appPath(const QString& binDir);
// The error names the library and the loader's reason.
zyk::Result<LoadedLibraries> loadLibraries(const QString& corePath, const QString& appPath);

// Window 0 of these arguments is the main window (not "--cm", not a
// session window, no "--install").
bool isMainRole(const QStringList& args);
// The first argument containing "://".
std::optional<QString> launchLink(const QStringList& args);

}  // namespace host
