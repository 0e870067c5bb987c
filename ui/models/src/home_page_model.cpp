/*
 * Chooses the one help card the home page shows and keeps the facts behind that choice current
 * with a repeating poll. helpCard() combines answers it asks the core for on the spot with state
 * the poll left behind: the last error text and the stopped-service flag. When the poll sees one
 * of these change it notifies rebuild_, so a listener knows to ask for the card again. configure()
 * marks a permission as pending, and later polls watch it until the core reports it granted. A
 * weak token ends a poll run that outlives the model.
 */
#include "ui/models/home_page_model.hpp"

#include <QUrl>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/common_functions.hpp"
#include "ui/models/server_model.hpp"
#include "ui/stubs/models.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kHomeLog{"ui::models"};

// Serves both as the option key the poll reads and as the registry key of the flag, so the two
// uses change together.
const QString kStopService = QStringLiteral("stop-service");
// Also a marker: helpCard() compares the card's text with it to keep the daemon card visible when
// cards are hidden.
const QString kDaemonTip = QStringLiteral("install_daemon_tip");

// A failed read counts as "no", the opposite of syncGranted() below.
bool syncTrue(const bridge::Outcome<bool>& r) { return r && r.value(); }
// A permission the core cannot read counts as granted: no card for it.
bool syncGranted(const bridge::Outcome<bool>& r) { return !r || r.value(); }

// A failed read becomes empty text, so a caller cannot tell it from an empty answer.
QString syncText(const bridge::Outcome<QString>& r) { return r ? r.value() : QString(); }

}  // namespace

HomeBuild HomeBuild::of(WindowContext& ctx) {
  HomeBuild b;
  b.incomingOnly = syncTrue(ctx.bridge().isIncomingOnly());
  b.outgoingOnly = syncTrue(ctx.bridge().isOutgoingOnly());
  b.customClient = ctx.isCustomClient();
  return b;
}

// The address comes from a translation, so it passes only as a valid http or https address with a
// host. StrictMode rejects a raw space instead of repairing it, and an untranslated key has no
// scheme; both give an empty string.
QString permissionHelpLink(WindowContext& ctx) {
  const QString text = translate(ctx, QStringLiteral("doc_mac_permission")).trimmed();
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
    ZLOG_DEBUG(kHomeLog, "permission help: not a web address");
    return {};
  }
  return url.toString(QUrl::FullyEncoded);
}

QString downloadPageUrl() { return QStringLiteral("https://tessaly.example/download"); }

// The whole version is encoded, slashes included, so it stays one path segment: "1.2 beta/2?"
// becomes "1.2%20beta%2F2%3F".
QString releaseNotesUrl(const QString& version) {
  return QStringLiteral("https://tessaly.example/releases/") +
         QString::fromLatin1(QUrl::toPercentEncoding(version.trimmed()));
}

HomePageModel::HomePageModel(WindowContext& ctx, ServerModel& server) : ctx_(ctx), server_(server) {
  // The poll first, then the flag the status view looks up.
  std::weak_ptr<Alive> alive = alive_;
  // The callback tests the weak token before it touches this, so a call that comes after
  // destruction just returns a finished future.
  pollTimer_ = periodicImmediate(ctx, kPollMs, [this, alive]() -> bridge::Future<void> {
    if (alive.expired()) return bridge::Future<void>::ready({});
    return pollOnce();
  });
  ctx.registry().put<Observable<bool>>(kStopService, stoppedService_);
}

HomePageModel::~HomePageModel() {
  // Another model may have registered its own flag under the same key since; the entry goes only
  // while it still points to this model's flag.
  if (ctx_.registry().tryFind<Observable<bool>>(kStopService) == stoppedService_.get()) {
    ctx_.registry().remove<Observable<bool>>(kStopService);
  }
  // Stops further runs. One already waiting on the core is not cancelled; pollTask() ends it when
  // it finds the token expired.
  ctx_.timers().cancel(pollTimer_);
}

// The conditions form a priority chain: update, error, screen recording, accessibility, input
// monitoring, daemon, quit. The first that holds wins, so closing or resolving one card uncovers
// the next. An outgoing-only build skips the screen recording, accessibility and daemon cards but
// still asks for input monitoring.
HelpCard HomePageModel::helpCard(const QString& updateUrl) {
  const HomeBuild build = HomeBuild::of(ctx_);
  auto& core = ctx_.bridge();
  HelpCard card;
  const auto permission = [&](HelpCardKind kind, const char* text) {
    card.kind = kind;
    card.title = QStringLiteral("Permissions");
    card.text = QString::fromLatin1(text);
    card.button = QStringLiteral("Configure");
    card.help = QStringLiteral("Help");
    card.link = permissionHelpLink(ctx_);
  };
  if (!build.customClient && !updateUrl.isEmpty() && !updateCardClosed_ &&
      syncText(core.mainUriPrefixSync()).contains(u"pallorin")) {
    card.kind = HelpCardKind::update;
    card.title = QStringLiteral("Status");
    card.text = translate(ctx_, QStringLiteral("new-version-of-{") + syncText(core.mainGetAppNameSync()) +
                                    QStringLiteral("}-tip")) +
                QStringLiteral(" (") + syncText(core.mainGetNewVersion()) + QStringLiteral(").");
    // Without an installed copy the card offers a download and has no changelog link.
    if (syncTrue(core.mainIsInstalled())) {
      card.button = QStringLiteral("Update");
      card.help = QStringLiteral("Changelog");
      card.link = releaseNotesUrl(syncText(core.mainGetNewVersion()));
    } else {
      card.button = QStringLiteral("Download");
    }
    card.closeButton = true;
  } else if (!errorText_.isEmpty()) {
    card.kind = HelpCardKind::error;
    card.text = errorText_;
  } else if (!build.outgoingOnly && !syncGranted(core.mainIsCanScreenRecording(false))) {
    permission(HelpCardKind::screenRecording, "config_screen");
  } else if (!build.outgoingOnly && !syncGranted(core.mainIsProcessTrusted(false))) {
    permission(HelpCardKind::accessibility, "config_acc");
  } else if (!syncGranted(core.mainIsCanInputMonitoring(false))) {
    permission(HelpCardKind::inputMonitoring, "config_input");
  } else if (!build.outgoingOnly && !stoppedService_->get() && syncTrue(core.mainIsInstalled()) &&
             !syncGranted(core.mainIsInstalledDaemon(false))) {
    card.kind = HelpCardKind::installDaemon;
    card.text = kDaemonTip;
    card.button = QStringLiteral("Install");
  } else if (build.incomingOnly) {
    // The quit card returns early, so "hide-help-cards" does not reach it.
    card.kind = HelpCardKind::quit;
    return card;
  } else {
    return card;
  }
  // A hidden card still holds its place in the chain: with an update available and the daemon
  // missing, the hidden update card is returned, not the daemon card.
  card.hidden = syncText(core.mainGetBuildinOption(QStringLiteral("hide-help-cards"))) == u"Y" &&
                card.text != kDaemonTip;
  return card;
}

// Passing true asks the core to prompt the user. The pending flag is set even when that call
// fails, because the poll, not this answer, decides when the permission is granted. The daemon has
// no such flag.
void HomePageModel::configure(HelpCardKind kind) {
  auto& core = ctx_.bridge();
  const auto logged = [](const char* what, const bridge::Outcome<bool>& r) {
    if (!r) ZLOG_DEBUG(kHomeLog, "{}: {}", what, r.error().toString().toStdString());
  };
  switch (kind) {
    case HelpCardKind::screenRecording:
      logged("main_is_can_screen_recording", core.mainIsCanScreenRecording(true));
      screenRecordingPending_ = true;
      break;
    case HelpCardKind::accessibility:
      logged("main_is_process_trusted", core.mainIsProcessTrusted(true));
      accessibilityPending_ = true;
      break;
    case HelpCardKind::inputMonitoring:
      logged("main_is_can_input_monitoring", core.mainIsCanInputMonitoring(true));
      inputMonitoringPending_ = true;
      break;
    case HelpCardKind::installDaemon:
      logged("main_is_installed_daemon", core.mainIsInstalledDaemon(true));
      break;
    default:
      break;
  }
}

// Notifies at once, so the next card in the chain need not wait for a poll.
void HomePageModel::closeUpdateCard() {
  updateCardClosed_ = true;
  rebuild_.notify();
}

namespace {

// The token and callbacks are taken by value so that they live in the coroutine while it is
// suspended. ctx and server are references, so the token is checked after each wait before
// anything else is used.
Task<void> pollTask(WindowContext& ctx, ServerModel& server, std::weak_ptr<void> alive,
                    std::function<void(const QString&)> setError, std::function<void(bool)> setStopped,
                    std::function<void()> checkPending) {
  // A failed step does not end the run: its old value stays and the next step goes on.
  auto id = co_await server.fetchID();
  if (alive.expired()) co_return;
  if (!id) ZLOG_DEBUG(kHomeLog, "fetchID: {}", id.error().toString().toStdString());
  auto error = co_await ctx.bridge().mainGetError();
  if (alive.expired()) co_return;
  if (error) setError(error.value());
  auto stopped = co_await mainGetBoolOption(ctx, kStopService);
  if (alive.expired()) co_return;
  if (stopped) setStopped(stopped.value());
  checkPending();
}

}  // namespace

// The three lambdas capture this, which relies on pollTask() calling them only right after it
// found the token alive.
bridge::Future<void> HomePageModel::pollOnce() {
  std::weak_ptr<Alive> alive = alive_;
  return toFuture(ctx_, pollTask(
                            ctx_, server_, alive,
                            [this](const QString& text) {
                              // An unchanged text returns early; otherwise a lasting error would
                              // rebuild the card on each poll.
                              if (text == errorText_) return;
                              errorText_ = text;
                              rebuild_.notify();
                            },
                            [this](bool on) {
                              if (stoppedService_->set(on)) rebuild_.notify();
                            },
                            [this] {
                              auto& core = ctx_.bridge();
                              bool changed = false;
                              // A failed read leaves the permission pending, unlike in helpCard(),
                              // where it counts as granted. Several grants in one run lead to a
                              // single notification.
                              const auto check = [&changed](bool& pending,
                                                            const bridge::Outcome<bool>& granted) {
                                if (pending && granted && granted.value()) {
                                  pending = false;
                                  changed = true;
                                }
                              };
                              // The core is asked only about pending permissions, and with false,
                              // so polling does not prompt the user again.
                              if (screenRecordingPending_)
                                check(screenRecordingPending_, core.mainIsCanScreenRecording(false));
                              if (accessibilityPending_)
                                check(accessibilityPending_, core.mainIsProcessTrusted(false));
                              if (inputMonitoringPending_)
                                check(inputMonitoringPending_, core.mainIsCanInputMonitoring(false));
                              if (changed) rebuild_.notify();
                            }));
}

}  // namespace ui
