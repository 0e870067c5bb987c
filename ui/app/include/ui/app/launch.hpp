#pragma once
// The launch arguments of one window instance and the role they give it.
// "multi_window", a window ID and a JSON text start a session window; a
// first "--cm" the connection manager; "--install" anywhere the installer;
// anything else the main window.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

#include "bridge/types.hpp"
#include "ui/core/json.hpp"

namespace ui {

enum class LaunchRole { main, cm, install, session, none };

struct LaunchPlan {
  LaunchRole role = LaunchRole::none;
  // Session windows: ID, window type index (-1 when absent), the role and
  // kind text ("remote", "file transfer", ...) and the argument object with
  // "windowId" added.
  std::optional<int> windowId;
  int type = -1;
  std::optional<bridge::DesktopType> desktopType;
  QString kindText;
  Json params = Json::object();
  // `kBootArgs`: the full arguments, run later as a command line by the
  // main window.
  QStringList bootArgs;
};

// A third argument that is not a JSON object counts as an empty object; a
// window ID that is not an integer in the range of int, or a type outside
// 1 to 5, starts nothing (role none).
LaunchPlan parseLaunchArgs(const QStringList& args);

// The kind text of a session window's role ("remote", "file transfer", ...).
QString kindTextOf(bridge::DesktopType type);

// "launch args: " and the arguments, secrets masked.
QString launchArgsLine(const QStringList& args);

}  // namespace ui
