/*
 * Small helpers shared by the models: connection captions, peer filtering, printer names,
 * fingerprint copying, an immediately starting timer and a privilege check. Each takes what it
 * needs from the window context or its arguments and keeps no state of its own. Failed bridge
 * calls are turned into an empty list or false, so callers see no error from them.
 */
#include "ui/models/common_functions.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include "ui/core/json.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kCommonFunctionsLog{"ui::models"};

// Printer names are small; a larger answer is refused as malformed.
constexpr std::size_t kMaxPrinterNamesBytes = std::size_t{1} << 20;

}  // namespace

QString getConnectionText(WindowContext& ctx, bool secure, bool direct, const QString& streamType) {
  QString text;
  if (secure) {
    text = direct ? QStringLiteral("Direct and encrypted connection")
                  : QStringLiteral("Relayed and encrypted connection");
  } else {
    text = direct ? QStringLiteral("Direct and unencrypted connection")
                  : QStringLiteral("Relayed and unencrypted connection");
  }
  // The sentence is translated before the stream type is added, so the translation key stays one
  // of the four fixed texts.
  text = translate(ctx, text);
  const QString type = streamType == QStringLiteral("Relay") ? QStringLiteral("TCP") : streamType;
  if (!type.isEmpty()) text += QStringLiteral(" (") + type + QStringLiteral(")");
  return text;
}

// The search text must already be lower case, since only the peer's fields are lowered. An empty
// search matches every peer.
bool matchPeerSync(const QString& search, const Peer& peer, PeerTabIndex tab) {
  if (search.isEmpty()) return true;
  const auto has = [&](const QString& field) { return field.toLower().contains(search); };
  bool match = has(peer.id) || has(peer.hostname) || has(peer.username) || has(peer.alias);
  if (!match && (tab == PeerTabIndex::ab || tab == PeerTabIndex::group)) match = has(peer.note);
  return match;
}

bridge::Future<bool> matchPeer(const QString& search, const Peer& peer, PeerTabIndex tab) {
  return bridge::Future<bool>::ready(matchPeerSync(search, peer, tab));
}

QStringList getPrinterNames(WindowContext& ctx) {
  auto r = ctx.bridge().mainGetPrinterNames();
  if (!r) {
    ZLOG_DEBUG(kCommonFunctionsLog, "main_get_printer_names: {}", r.error().toString().toStdString());
    return {};
  }
  const QString answer = r.value();
  if (answer.isEmpty()) return {};
  auto parsed = readJson(answer.toStdString(), kMaxPrinterNamesBytes);
  std::string problem;
  if (!parsed.ok()) {
    problem = parsed.error().text;
  } else if (!parsed->is_array()) {
    problem = "not a list";
  }
  // Both kinds of malformed answer end here with a log line; an empty answer has already returned
  // silently.
  if (!problem.empty()) {
    ZLOG_DEBUG(kCommonFunctionsLog, "failed to parse printer names, err: {}", problem);
    return {};
  }
  const QString own = ctx.appName() + QStringLiteral(" Printer");
  QStringList names;
  for (const auto& v : *parsed) {
    // An entry that is not a string is kept as its JSON text, so 5 becomes "5".
    const QString name =
        v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
    if (name != own) names.push_back(name);
  }
  return names;
}

void onCopyFingerprint(WindowContext& ctx, const QString& fingerprint) {
  if (fingerprint.isEmpty()) {
    ctx.toasts().showToast(translate(ctx, QStringLiteral("no fingerprints")));
    return;
  }
  ctx.clipboard().setText(fingerprint);
  ctx.toasts().showToast(fingerprint + QStringLiteral("\n") + translate(ctx, QStringLiteral("Copied")));
}

namespace {
// The callback is taken by value so that it lives in the coroutine frame across the waits. Its
// outcome is dropped, so a failed run does not stop later ones.
Task<void> runOnce(std::function<bridge::Future<void>()> callback, TaskScope* deferTo) {
  if (deferTo != nullptr) co_await nextTurn(*deferTo);
  auto r = co_await callback();
  static_cast<void>(r);
}
}  // namespace

// The returned id covers the periodic timer only. Cancelling it does not stop the first run, which
// is already queued, so a callback that uses an object must check that the object still exists.
TimerId periodicImmediate(WindowContext& ctx, int64_t intervalMs,
                          std::function<bridge::Future<void>()> callback) {
  spawn(ctx, "periodic_immediate", runOnce(callback, &ctx.tasks()));
  WindowContext* c = &ctx;
  return ctx.timers().periodic(
      intervalMs, [c, callback] { spawn(*c, "periodic_immediate", runOnce(callback, nullptr)); });
}

namespace {
Task<bool> checkSuperUser(WindowContext& ctx) {
  auto answer = co_await ctx.bridge().mainCheckSuperUserPermission();
  // The window is shown whatever the answer was, and the caller gets the answer only after that
  // has finished.
  if (ctx.showMainWindow) {
    auto shown = co_await ctx.showMainWindow();
    static_cast<void>(shown);
  }
  co_return answer&& answer.value();
}
}  // namespace

bridge::Future<bool> callMainCheckSuperUserPermission(WindowContext& ctx) {
  return toFuture(ctx, checkSuperUser(ctx));
}

}  // namespace ui
