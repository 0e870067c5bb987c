/*
 * Turns a command line or a link into a call on the `SessionOpener`. `argumentsOf` settles which
 * input counts and brings a link into command-line form, `readCommand` reads the options, and
 * `runUriLink` either raises the main window or builds a `SessionRequest` and spawns `openLater`
 * for it. The launch link and the links received while running take the same path. A failed
 * opening reaches only the debug log, since the caller already has its `LinkOutcome` by then.
 */
#include "ui/app/commands.hpp"

#include <nlohmann/json.hpp>

#include <memory>

#include "bridge/bridge_api.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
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
    // RDP has no opener call of its own: it is a port forward with `isRDP` set, on a copy because
    // the request is const.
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

// The command line wins; `uriString` counts only when the list is empty. A first argument that has
// the core's prefix and splits as a link replaces the whole list, so later arguments are dropped.
// If the prefix can't be read or is empty, the arguments are taken as plain options.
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

}  // namespace

namespace {

// `request` is taken by value because the coroutine runs on after `runUriLink` has returned and
// its locals are gone. `ctx` and `opener` are held by reference and must live until the opening
// has finished.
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
  // A switch UUID only goes with a remote desktop session; for the other kinds it is dropped even
  // when the link carried one.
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

namespace {

Task<void> closeAllInstances(WindowContext& ctx) {
  // The session windows are waited for before this window closes; a failure there is logged and
  // doesn't keep this window open.
  auto closed = co_await pallorinWinManager(ctx).closeAllSubWindows();
  logCommandFailure("closeAllSubWindows", closed);
  windowManager(ctx).close();
}

}  // namespace

bridge::Future<void> onUrlSchemeReceived(WindowContext& ctx, SessionOpener& opener,
                                         const std::optional<QString>& url) {
  const QString text = url ? url->trimmed() : QString();
  auto prefix = ctx.bridge().mainUriPrefixSync();
  // The prefix is tested first because `handleUriLink` already acts on the text. A link with the
  // prefix that is no command falls through and, like a missing url, only raises the window.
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
