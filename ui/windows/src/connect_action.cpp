/*
 * Starts a session with a peer from an ID and a set of options. The task behind connect strips the
 * ID, has the bridge map a relay ID and then branches: the main window opens the session itself,
 * while any other window packs the request as JSON and passes it on with callMainConnect.
 * onMainConnectCall unpacks such arguments and joins the same path at connectMainDesktop, which
 * picks the kind of session. The task holds the context and the opener by reference while it
 * waits, so both must outlive it.
 */
#include "ui/windows/connect_action.hpp"

#include <QPointer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/windows/multi_window_manager.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kConnectLog{"ui::windows"};

void logCommandFailure(const char* what, const bridge::Outcome<void>& r) {
  if (!r) ZLOG_DEBUG(kConnectLog, "{}: {}", what, r.error().toString().toStdString());
}

// Passes on an empty result of jsonText, so a missing password stays unset instead of turning into
// an empty string.
std::optional<QString> jsonQString(const Json& object, std::string_view key) {
  auto text = jsonText(object, key);
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

}  // namespace

// Null when no opener is registered under the empty tag, so callers check before use.
SessionOpener* sessionOpener(WindowContext& ctx) { return ctx.registry().tryFind<SessionOpener>(QString()); }

void setEnvTerminalAdmin(WindowContext& ctx) {
  auto r = ctx.bridge().mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QStringLiteral("Y"));
  logCommandFailure("main_set_env", r);
  // The main window's manager opens the next terminal with the variable set
  // and resets it once that terminal took its session.
  if (ctx.desktopType() == bridge::DesktopType::main) pallorinWinManager(ctx).armTerminalAdmin();
}

// The order of the tests decides when several flags are set: file transfer, camera, port forward,
// terminal, and remote desktop when none applies. With isTcpTunneling and isFileTransfer both set,
// a file transfer opens.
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

// The ID, the options and the view are taken by value, because the coroutine goes on after the
// caller's arguments are gone. A view destroyed during a wait reads as null through its QPointer.
Task<void> connectTask(WindowContext& ctx, SessionOpener& opener, QString id, ConnectOptions options,
                       QPointer<QWidget> view) {
  if (id.isEmpty()) co_return;
  if (ctx.desktopType() == bridge::DesktopType::main) {
    // Runs before the mapping below, so the fields show the ID as it was given and not the mapped
    // one.
    if (auto* field = ctx.registry().tryFind<IDTextEditingController>(QString())) field->setId(id);
    if (auto* plain = ctx.registry().tryFind<TextFieldModel>(QString())) plain->setText(formatID(id));
  }
  id.remove(u' ');
  auto mapped = co_await ctx.bridge().mainHandleRelayId(id);
  QString used = id;
  // A failed mapping is logged and the ID used as it is, which leaves forceRelay false.
  if (mapped) {
    used = mapped.value();
  } else {
    ZLOG_DEBUG(kConnectLog, "main_handle_relay_id: {}", mapped.error().toString().toStdString());
  }
  // A changed ID marks a relay request: "987/r" mapped to "987" differs, so the relay is forced.
  const bool forceRelay = used != id;
  if (ctx.desktopType() == bridge::DesktopType::main) {
    auto r = co_await connectMainDesktop(opener, used, forceRelay, options);
    logCommandFailure("connectMainDesktop", r);
    if (view) releaseFocus(view);
    co_return;
  }
  // The keys must match the ones onMainConnectCall reads; an unset optional is written as JSON
  // null.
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
  // The sending window has mapped the ID already, so forceRelay is read from the arguments instead
  // of being worked out again.
  return connectMainDesktop(opener, *id, jsonBool(arguments, "forceRelay").value_or(false), options);
}

}  // namespace ui
