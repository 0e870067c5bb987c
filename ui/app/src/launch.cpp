/*
 * Maps the launch arguments to a `LaunchPlan`. `parseLaunchArgs` tests the forms in a fixed order,
 * session window, connection manager, installer, main window, and the first match decides. The
 * plan starts with role `none`, so each early return on a bad session argument yields a plan that
 * starts nothing.
 */
#include "ui/app/launch.hpp"

#include <limits>

#include "ui/core/redact.hpp"

namespace ui {
namespace {

// Bounds the JSON argument a window is created with.
constexpr std::size_t kMaxWindowArgumentBytes = 1 << 20;

// These numbers must agree with the "type" that `sessionArgument` writes into a new window's
// argument.
std::optional<bridge::DesktopType> sessionRoleOf(int type) {
  switch (type) {
    case 1:
      return bridge::DesktopType::remote;
    case 2:
      return bridge::DesktopType::fileTransfer;
    case 3:
      return bridge::DesktopType::viewCamera;
    case 4:
      return bridge::DesktopType::portForward;
    case 5:
      return bridge::DesktopType::terminal;
    default:
      return std::nullopt;
  }
}

}  // namespace

QString kindTextOf(bridge::DesktopType type) {
  switch (type) {
    case bridge::DesktopType::main:
      return QStringLiteral("main");
    case bridge::DesktopType::cm:
      return QStringLiteral("cm");
    case bridge::DesktopType::remote:
      return QStringLiteral("remote");
    case bridge::DesktopType::fileTransfer:
      return QStringLiteral("file transfer");
    case bridge::DesktopType::viewCamera:
      return QStringLiteral("view camera");
    case bridge::DesktopType::portForward:
      return QStringLiteral("port forward");
    case bridge::DesktopType::terminal:
      return QStringLiteral("terminal");
  }
  return {};
}

LaunchPlan parseLaunchArgs(const QStringList& args) {
  LaunchPlan plan;
  plan.bootArgs = args;
  if (!args.isEmpty() && args[0] == u"multi_window") {
    const auto id = args.size() > 1 ? parseInteger(args[1].toStdString()) : std::nullopt;
    if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) return plan;
    plan.windowId = static_cast<int>(*id);
    if (args.size() > 2 && !args[2].isEmpty()) {
      auto parsed = readJson(args[2].toStdString(), kMaxWindowArgumentBytes);
      // Otherwise `params` keeps its initial empty object, which the insertion of "windowId" below
      // relies on.
      if (parsed && parsed.value().is_object()) plan.params = std::move(parsed).value();
    }
    const auto type = jsonInteger(plan.params, "type");
    // The range is checked before narrowing: a cast alone could turn 4294967297 into 1 and open a
    // remote desktop window.
    plan.type = type && *type >= std::numeric_limits<int>::min() && *type <= std::numeric_limits<int>::max()
                    ? static_cast<int>(*type)
                    : -1;
    // Set after parsing, so the ID from the command line replaces a "windowId" in the JSON. For ID
    // 3 and {"type":2}, `params` ends with type 2 and windowId 3, and the kind text is "file
    // transfer".
    plan.params["windowId"] = *plan.windowId;
    plan.desktopType = sessionRoleOf(plan.type);
    if (!plan.desktopType) return plan;
    plan.kindText = kindTextOf(*plan.desktopType);
    plan.role = LaunchRole::session;
    return plan;
  }
  // Tested before "--install", so a leading "--cm" wins when both are given.
  if (!args.isEmpty() && args[0] == u"--cm") {
    plan.role = LaunchRole::cm;
    plan.desktopType = bridge::DesktopType::cm;
    plan.kindText = QStringLiteral("cm");
    return plan;
  }
  // The installer's bridge starts as "main"; its window role stays unset.
  plan.kindText = QStringLiteral("main");
  if (args.contains(QStringLiteral("--install"))) {
    plan.role = LaunchRole::install;
    return plan;
  }
  plan.role = LaunchRole::main;
  plan.desktopType = bridge::DesktopType::main;
  return plan;
}

QString launchArgsLine(const QStringList& args) {
  // Masked while still a list, before the join blurs where one argument ends and the next begins.
  return QStringLiteral("launch args: [") + redactForLog(args).join(QStringLiteral(", ")) + u']';
}

}  // namespace ui
