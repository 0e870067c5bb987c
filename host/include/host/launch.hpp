#pragma once
// Loading and starting Tessaly: the core (RTLD_NOW | RTLD_GLOBAL, so that
// the bridge's process-wide symbol lookup finds its functions) and App
// (RTLD_NOW); the link of a main-role start; handing a link to a running
// instance.

#include <QString>
#include <QStringList>

#include <cstdio>

#include <result/result.hpp>

#include <optional>

#include "app/host_window.hpp"

namespace host {

struct LoadedLibraries {
  void* core = nullptr;
  void* app = nullptr;
  app::AppStartFn start = nullptr;
};

// The host's own log (its copy of the logging facade, apart from App's): a
// sink on the standard error at the level "$TESSALY_LOG" asks for, but never
// coarser than warnings, so the host's own warnings are always written.
void configureHostLogging();

// "$TESSALY_CORE", else libcore_standin.so in "../lib/" from `binDir`.
QString corePath(const QString& binDir);
QString appPath(const QString& binDir);
// The error names the library and the loader's reason.
zyk::Result<LoadedLibraries> loadLibraries(const QString& corePath, const QString& appPath);

// The arguments after the program name. One that is not UTF-8 text counts
// as empty (so it is neither a link nor a peer ID), with a line on `errors`.
QStringList launchArguments(int argc, char** argv, std::FILE* errors);

// Window 0 of these arguments is the main window (not "--cm", not a
// session window, no "--install").
bool isMainRole(const QStringList& args);
// The first argument containing "://", other than the value of a
// "--password" or "--switch_uuid" option.
std::optional<QString> launchLink(const QStringList& args);

}  // namespace host
