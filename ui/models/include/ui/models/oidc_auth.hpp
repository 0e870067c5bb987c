#pragma once
// Single sign-on of the login dialog: the controller that runs the core's
// start and cancel operations one after another (one per dialog), the
// state of one provider entry (its attempt, the status polling every
// second, the failure handling and the copy action), and the provider's
// branding. The core does the browser sign-in; this side keeps the
// bookkeeping: late answers are ignored by their numbers, and the attempt
// is cancelled in the core when the dialog closes.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <result/result.hpp>

#include "bridge/future.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class WindowContext;

// `activeLogin` while a password login runs.
inline const QString kPasswordLoginMark = QStringLiteral("pallorin");
inline constexpr int kOidcPollMs = 1000;

class OidcAuthController {
 public:
  explicit OidcAuthController(WindowContext& ctx);
  ~OidcAuthController();
  OidcAuthController(const OidcAuthController&) = delete;
  OidcAuthController& operator=(const OidcAuthController&) = delete;

  // Empty, kPasswordLoginMark, or the provider whose attempt runs.
  Observable<QString> activeLogin;
  Observable<bool> cancelling{false};

  bool canStart() const { return !closed_ && !cancelling.get(); }
  // Cancels whatever the core still runs, then starts `provider`; true
  // while the attempt is still current. A failing core call fails.
  bridge::Future<bool> start(const QString& provider);
  bridge::Future<bool> cancelCurrent(const QString& provider);
  bool isCurrent(int64_t generation, const QString& provider) const;
  // Run when the dialog ends; cancels a running attempt at once and again
  // after the queued operations.
  bridge::Future<void> close();
  bool closed() const { return closed_; }

 private:
  Task<bool> startTask(int64_t generation, QString provider, bridge::Future<void> previous,
                       bridge::Promise<void> done);
  Task<bool> cancelTask(int64_t generation, QString provider, bridge::Future<void> previous,
                        bridge::Promise<void> done);
  Task<void> closeTask(bridge::Future<void> previous);
  // The end of the queue: the next operation waits for it.
  std::pair<bridge::Future<void>, bridge::Promise<void>> enqueue();

  WindowContext& ctx_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bridge::Future<void> queueTail_ = bridge::Future<void>::ready({});
  int64_t generation_ = 0;
  bool closed_ = false;
};

struct OidcProviderBranding {
  QString label;
  QString iconKey;
};
// "azure" (any case) is Microsoft; github and gitlab keep their spelling;
// any other name is capitalised.
OidcProviderBranding oidcProviderBranding(const QString& name);
// "assets/auth-" + key + ".svg" for a known key, else the default picture.
QString oidcIconAsset(const QString& iconKey);

// The core's report on an attempt (`main_account_auth_result`), read
// strictly: a member of another kind fails.
struct OidcStatus {
  QString stateMsg;
  QString failedMsg;
  QString url;
  bool urlLaunched = false;
  std::shared_ptr<const Json> authBody;  // none, or an object
};
zyk::Result<OidcStatus> readOidcStatus(const Json& report);

// Whether a sign-in address may go to the browser: an absolute http or
// https URL with a host (strictly parsed).
bool oidcUrlMayOpen(const QString& url);

// One provider entry of the login dialog. Held by its view; work it left
// running finds it gone and stops.
class OidcEntryState : public std::enable_shared_from_this<OidcEntryState> {
 public:
  OidcEntryState(WindowContext& ctx, std::shared_ptr<OidcAuthController> controller, QString provider,
                 std::function<void(const Json& authBody)> onAuthBody);
  ~OidcEntryState();
  OidcEntryState(const OidcEntryState&) = delete;
  OidcEntryState& operator=(const OidcEntryState&) = delete;

  const QString& provider() const { return provider_; }
  int64_t attemptId() const { return attemptId_; }
  const QString& stateMsg() const { return stateMsg_; }
  const QString& failedMsg() const { return failedMsg_; }
  const QString& authUrl() const { return authUrl_; }
  bool polling() const { return pollTimer_ != 0; }
  // Told on every change the status area shows.
  const Notifier& changed() const { return changed_; }

  // The button: disabled during a password login or while the controller
  // cannot start.
  bool buttonEnabled() const;
  // The press of the button: a fresh attempt (replacing another
  // provider's).
  void press();
  // The status area: hidden when there is nothing of this provider's.
  bool statusVisible() const;
  // Puts `url` on the clipboard with the toast "Copied" (translated), when
  // it is still the address of the attempt `drawnAttempt`.
  void copyUrl(int64_t drawnAttempt, const QString& url);

 private:
  static Task<void> startFlow(std::weak_ptr<OidcEntryState> weak, int64_t n);
  static void query(std::weak_ptr<OidcEntryState> weak, int64_t n);
  static Task<void> failQuery(std::weak_ptr<OidcEntryState> weak, int64_t n, std::string error);
  // Takes one answer of the core for attempt `n`; a text that cannot be
  // read comes back as the failure to handle.
  std::optional<std::string> takeStatus(int64_t n, const QString& text);
  static Task<void> handleFailure(std::weak_ptr<OidcEntryState> weak, int64_t n, std::string error,
                                  std::string action);
  bool current(int64_t n) const;
  void resetState();
  void invalidate();
  void stopPolling();
  void beginPolling(int64_t n);
  void openUrl(const QString& url);

  WindowContext& ctx_;
  std::shared_ptr<OidcAuthController> controller_;
  QString provider_;
  std::function<void(const Json&)> onAuthBody_;
  int64_t attemptId_ = 0;
  TimerId pollTimer_ = 0;
  bool querying_ = false;
  QString stateMsg_;
  QString failedMsg_;
  QString authUrl_;
  Notifier changed_;
  Subscription activeListener_;
};

}  // namespace ui
