#pragma once
// The main window's home page without widgets: which help card shows, the
// one-second poll of the core (own ID, service error, "stop-service",
// pending permissions), and the stopped-service flag the status view reads
// from the window's registry under "stop-service".
//
// Lifecycle: constructed by the page (registers "stop-service", starts the
// poll), destroyed with it (unregisters, cancels the poll). A poll step that
// outlives the page changes nothing.

#include <QString>

#include <cstdint>
#include <memory>

#include "bridge/future.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;
class ServerModel;

enum class HelpCardKind {
  none,
  update,
  error,
  screenRecording,
  accessibility,
  inputMonitoring,
  installDaemon,
  quit,  // incoming-only builds: a Quit button in place of a card
};

// One help card as the frame shows it. Title, text, button and help are
// translation keys (the update text is composed already); empty means absent.
struct HelpCard {
  HelpCardKind kind = HelpCardKind::none;
  QString title;
  QString text;
  QString button;
  QString help;
  QString link;
  bool closeButton = false;
  // "hide-help-cards" "Y" hides every card but the daemon's.
  bool hidden = false;
};

struct HomeBuild {
  bool incomingOnly = false;
  bool outgoingOnly = false;
  bool customClient = false;
  static HomeBuild of(WindowContext& ctx);
};

// The address of the permission help page: translate("doc_mac_permission")
// when it is an http or https address, else empty (and a debug line).
QString permissionHelpLink(WindowContext& ctx);
// The product's download page, and the release notes of `version` (the
// version percent-encoded).
QString downloadPageUrl();
QString releaseNotesUrl(const QString& version);

class HomePageModel {
 public:
  static constexpr int64_t kPollMs = 1000;

  // `server` is the window's incoming-connection model (the ID).
  HomePageModel(WindowContext& ctx, ServerModel& server);
  ~HomePageModel();
  HomePageModel(const HomePageModel&) = delete;
  HomePageModel& operator=(const HomePageModel&) = delete;

  // The first card whose condition holds, asking the core in the table's
  // order (later conditions are not asked once one holds).
  HelpCard helpCard(const QString& updateUrl);

  // The card's button: the permission cards prompt and mark their permission
  // pending; the daemon card installs. Update, Download and Quit belong to
  // the view (they reach the host).
  void configure(HelpCardKind kind);
  void closeUpdateCard();

  // One run of the poll, every step awaited in order.
  bridge::Future<void> pollOnce();

  const QString& errorText() const { return errorText_; }
  const std::shared_ptr<Observable<bool>>& stoppedService() const { return stoppedService_; }
  bool updateCardClosed() const { return updateCardClosed_; }
  bool screenRecordingPending() const { return screenRecordingPending_; }
  bool accessibilityPending() const { return accessibilityPending_; }
  bool inputMonitoringPending() const { return inputMonitoringPending_; }

  // The page rebuilds on this.
  Subscription listen(std::function<void()> fn) const { return rebuild_.listen(std::move(fn)); }

 private:
  struct Alive {};
  WindowContext& ctx_;
  ServerModel& server_;
  QString errorText_;
  std::shared_ptr<Observable<bool>> stoppedService_ = std::make_shared<Observable<bool>>(false);
  bool screenRecordingPending_ = false;
  bool accessibilityPending_ = false;
  bool inputMonitoringPending_ = false;
  bool updateCardClosed_ = false;
  Notifier rebuild_;
  TimerId pollTimer_{};
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace ui
