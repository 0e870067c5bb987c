#include "ui/app/commands.hpp"

#include <QPointer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <memory>

#include "bridge/bridge_api.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/windows/multi_window_manager.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kCommandsLog{"ui::app"};

bridge::Future<void> open(SessionOpener& opener, UriLinkType kind, const SessionRequest& request) {
  switch (kind) {
    case UriLinkType::remoteDesktop:
      return opener.newRemoteDesktop(request);
    case UriLinkType::fileTransfer:
      return opener.newFileTransfer(request);
    case UriLinkType::viewCamera:
      return opener.newViewCamera(request);
    case UriLinkType::portForward:
      return opener.newPortForward(request);
    case UriLinkType::rdp: {
      SessionRequest rdp = request;
      rdp.isRDP = true;
      return opener.newPortForward(rdp);
    }
    case UriLinkType::terminal:
      return opener.newTerminal(request);
  }
  return bridge::Future<void>::ready({});
}

void logCommandFailure(const char* what, const bridge::Outcome<void>& r) {
  if (!r) ZLOG_DEBUG(kCommandsLog, "{}: {}", what, r.error().toString().toStdString());
}

std::optional<QStringList> argumentsOf(WindowContext& ctx, const UriLinkInput& input) {
  if (!input.cmdArgs.isEmpty()) {
    auto prefix = ctx.bridge().mainUriPrefixSync();
    const QString& first = input.cmdArgs.first();
    if (prefix && !prefix.value().isEmpty() && first.startsWith(prefix.value()) && splitLink(first)) {
      return urlLinkToCmdArgs(first);
    }
    return input.cmdArgs;
  }
  if (input.uriString) return urlLinkToCmdArgs(*input.uriString);
  return std::nullopt;
}

std::optional<QString> jsonQString(const Json& object, std::string_view key) {
  auto text = jsonText(object, key);
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

}  // namespace

void setEnvTerminalAdmin(WindowContext& ctx) {
  auto r = ctx.bridge().mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QStringLiteral("Y"));
  logCommandFailure("main_set_env", r);
  // The main window's manager opens the next terminal with the variable set
  // and resets it once that terminal took its session.
  if (ctx.desktopType() == bridge::DesktopType::main) pallorinWinManager(ctx).armTerminalAdmin();
}

namespace {

Task<void> openLater(WindowContext& ctx, SessionOpener& opener, UriLinkType kind, bool terminalAdmin,
                     SessionRequest request) {
  co_await nextTurn(ctx.tasks());
  if (terminalAdmin) {
    setEnvTerminalAdmin(ctx);
    request.terminalAdmin = true;
  }
  auto r = co_await open(opener, kind, request);
  logCommandFailure("open session", r);
}

}  // namespace

bool handleUriLink(WindowContext& ctx, SessionOpener& opener, const UriLinkInput& input) {
  return runUriLink(ctx, opener, input) != LinkOutcome::notACommand;
}

LinkOutcome runUriLink(WindowContext& ctx, SessionOpener& opener, const UriLinkInput& input) {
  const auto args = argumentsOf(ctx, input);
  if (!args) return LinkOutcome::notACommand;
  if (args->isEmpty()) {
    opener.mainWindowOnTop().then([](bridge::Outcome<void> r) { logCommandFailure("windowOnTop", r); });
    return LinkOutcome::toFront;
  }
  const LinkCommand command = readCommand(*args);
  if (!command.runnable()) return LinkOutcome::notACommand;
  SessionRequest request;
  request.id = *command.peerId;
  if (command.forceRelay) request.forceRelay = true;
  request.password = command.password;
  if (command.kind == UriLinkType::remoteDesktop) request.switchUuid = command.switchUuid;
  // The opening runs after the current step; the caller learns at once that
  // the command was taken.
  spawn(ctx, "handleUriLink", openLater(ctx, opener, *command.kind, command.asTerminalAdmin(), request));
  return LinkOutcome::opening;
}

bool initUniLinks(WindowContext& ctx, SessionOpener& opener, const std::optional<QString>& link) {
  return runInitialLink(ctx, opener, link) != LinkOutcome::notACommand;
}

LinkOutcome runInitialLink(WindowContext& ctx, SessionOpener& opener, const std::optional<QString>& link) {
  ZLOG_DEBUG(kCommandsLog, "initialLink: {}", link ? redactForLog(*link).toStdString() : std::string("null"));
  if (!link || link->isEmpty()) return LinkOutcome::notACommand;
  return runUriLink(ctx, opener, UriLinkInput{{}, *link});
}

bridge::Future<void> connectMainDesktop(SessionOpener& opener, const QString& id, bool forceRelay,
                                        const ConnectOptions& options) {
  SessionRequest request;
  request.id = id;
  request.forceRelay = forceRelay;
  request.password = options.password;
  request.isSharedPassword = options.isSharedPassword;
  request.connToken = options.connToken;
  if (options.isFileTransfer) return opener.newFileTransfer(request);
  if (options.isViewCamera) return opener.newViewCamera(request);
  if (options.isTcpTunneling || options.isRDP) {
    request.isRDP = options.isRDP;
    return opener.newPortForward(request);
  }
  if (options.isTerminal) return opener.newTerminal(request);
  request.connToken.reset();  // a remote-desktop session carries no connection token
  return opener.newRemoteDesktop(request);
}

namespace {

// The focus scope of the calling view is its window: a focused widget below
// it (the ID field) loses the keyboard focus.
void releaseFocus(QWidget* view) {
  QWidget* scope = view->window();
  QWidget* focused = scope->focusWidget();
  if (focused != nullptr && focused != scope) focused->clearFocus();
}

Task<void> connectTask(WindowContext& ctx, SessionOpener& opener, QString id, ConnectOptions options,
                       QPointer<QWidget> view) {
  if (id.isEmpty()) co_return;
  if (ctx.desktopType() == bridge::DesktopType::main) {
    if (auto* field = ctx.registry().tryFind<IDTextEditingController>(QString())) field->setId(id);
    if (auto* plain = ctx.registry().tryFind<TextFieldModel>(QString())) plain->setText(formatID(id));
  }
  id.remove(u' ');
  auto mapped = co_await ctx.bridge().mainHandleRelayId(id);
  QString used = id;
  if (mapped) {
    used = mapped.value();
  } else {
    ZLOG_DEBUG(kCommandsLog, "main_handle_relay_id: {}", mapped.error().toString().toStdString());
  }
  const bool forceRelay = used != id;
  if (ctx.desktopType() == bridge::DesktopType::main) {
    auto r = co_await connectMainDesktop(opener, used, forceRelay, options);
    logCommandFailure("connectMainDesktop", r);
    if (view) releaseFocus(view);
    co_return;
  }
  Json args = Json::object();
  args["id"] = used.toStdString();
  args["isFileTransfer"] = options.isFileTransfer;
  args["isViewCamera"] = options.isViewCamera;
  args["isTerminal"] = options.isTerminal;
  args["isTcpTunneling"] = options.isTcpTunneling;
  args["isRDP"] = false;
  args["password"] = options.password ? Json(options.password->toStdString()) : Json();
  args["isSharedPassword"] = options.isSharedPassword ? Json(*options.isSharedPassword) : Json();
  args["forceRelay"] = forceRelay;
  args["connToken"] = options.connToken ? Json(options.connToken->toStdString()) : Json();
  auto r = co_await opener.callMainConnect(args);
  logCommandFailure("connect", r);
  if (view) releaseFocus(view);
}

}  // namespace

bridge::Future<void> connect(WindowContext& ctx, SessionOpener& opener, const QString& id,
                             const ConnectOptions& options, QWidget* view) {
  return toFuture(ctx, connectTask(ctx, opener, id, options, QPointer<QWidget>(view)));
}

bridge::Future<void> onMainConnectCall(SessionOpener& opener, const Json& arguments) {
  const auto id = jsonQString(arguments, "id");
  if (!id) return bridge::Future<void>::ready({});
  ConnectOptions options;
  options.isFileTransfer = jsonBool(arguments, "isFileTransfer").value_or(false);
  options.isViewCamera = jsonBool(arguments, "isViewCamera").value_or(false);
  options.isTerminal = jsonBool(arguments, "isTerminal").value_or(false);
  options.isTcpTunneling = jsonBool(arguments, "isTcpTunneling").value_or(false);
  options.isRDP = jsonBool(arguments, "isRDP").value_or(false);
  options.password = jsonQString(arguments, "password");
  // Sessions started from a session window keep the shared-password flag.
  options.isSharedPassword = jsonBool(arguments, "isSharedPassword").value_or(false);
  options.connToken = jsonQString(arguments, "connToken");
  return connectMainDesktop(opener, *id, jsonBool(arguments, "forceRelay").value_or(false), options);
}

namespace {

Task<void> closeAllInstances(WindowContext& ctx) {
  auto closed = co_await pallorinWinManager(ctx).closeAllSubWindows();
  logCommandFailure("closeAllSubWindows", closed);
  windowManager(ctx).close();
}

}  // namespace

bridge::Future<void> onUrlSchemeReceived(WindowContext& ctx, SessionOpener& opener,
                                         const std::optional<QString>& url) {
  const QString text = url ? url->trimmed() : QString();
  auto prefix = ctx.bridge().mainUriPrefixSync();
  if (prefix && !prefix.value().isEmpty() && text.startsWith(prefix.value()) &&
      handleUriLink(ctx, opener, UriLinkInput{{}, text})) {
    return bridge::Future<void>::ready({});
  }
  if (text == u"close") {
    ZLOG_DEBUG(kCommandsLog, "closing all instances");
    spawn(ctx, "closeAllInstances", closeAllInstances(ctx));
    return bridge::Future<void>::ready({});
  }
  return windowOnTop(ctx, std::nullopt);
}

}  // namespace ui
