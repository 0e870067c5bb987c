/*
 * Runs sign-on through an outside provider: a controller shared by the provider entries owns the
 * one active attempt, and each entry polls the core for its own attempt and shows the result.
 * Starts and cancels pass through a queue of futures, so their core calls do not interleave.
 * Replaced work is recognised by numbers: the controller compares a generation, an entry its
 * attempt number, and both also compare the active provider. These checks are repeated after
 * waits, because another press or a close may have happened meanwhile.
 */
#include "ui/models/oidc_auth.hpp"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <stdexcept>
#include <utility>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/message_box.hpp"
#include "app/host_services.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kOidcAuthLog{"ui::models"};

// Settles the queue's end when the operation is over, however it ends.
struct OidcQueueTurn {
  bridge::Promise<void> done;
  // Held in the coroutine frame, this runs on a normal return and on a throw alike. A promise left
  // unsettled would block the operations queued behind it.
  ~OidcQueueTurn() { done.settle({}); }
};

zyk::Error oidcStatusError(const char* member) {
  return zyk::make_error(zyk::ErrorKind::InvalidData,
                         std::string("the status member \"") + member + "\" has the wrong type");
}

}  // namespace

// Members that are absent or null keep their defaults; a member of the wrong type fails the whole
// status with an error naming it, so no half-read status reaches the entry.
zyk::Result<OidcStatus> readOidcStatus(const Json& j) {
  if (!j.is_object()) return zyk::make_error(zyk::ErrorKind::InvalidData, "the status is not a JSON object");
  OidcStatus s;
  const std::pair<const char*, QString*> texts[] = {
      {"state_msg", &s.stateMsg}, {"failed_msg", &s.failedMsg}, {"url", &s.url}};
  for (const auto& [key, field] : texts) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return oidcStatusError(key);
    *field = QString::fromStdString(it->get<std::string>());
  }
  if (auto it = j.find("url_launched"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return oidcStatusError("url_launched");
    s.urlLaunched = it->get<bool>();
  }
  if (auto it = j.find("auth_body"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return oidcStatusError("auth_body");
    s.authBody = std::make_shared<const Json>(*it);
  }
  return s;
}

OidcAuthController::OidcAuthController(WindowContext& ctx) : ctx_(ctx) {}

OidcAuthController::~OidcAuthController() { *alive_ = false; }

// Swaps in a new tail and returns the old one to wait for. If A and then B enqueue, B receives the
// future of A's promise, so B runs once A has settled it.
std::pair<bridge::Future<void>, bridge::Promise<void>> OidcAuthController::enqueue() {
  bridge::Promise<void> mine;
  auto previous = std::exchange(queueTail_, mine.future());
  return {std::move(previous), std::move(mine)};
}

bool OidcAuthController::isCurrent(int64_t generation, const QString& provider) const {
  return !closed_ && generation == generation_ && activeLogin.get() == provider;
}

// The generation and the active provider change at once, before any waiting, so an older attempt
// finds itself replaced at its next check. The place in the queue is also taken here, which keeps
// the order of calls. A refused start yields false, not an error.
bridge::Future<bool> OidcAuthController::start(const QString& provider) {
  if (!canStart()) return bridge::Future<bool>::ready(false);
  const int64_t generation = ++generation_;
  activeLogin.set(provider);
  auto [previous, done] = enqueue();
  return toFuture(ctx_, startTask(generation, provider, std::move(previous), std::move(done)));
}

Task<bool> OidcAuthController::startTask(int64_t generation, QString provider, bridge::Future<void> previous,
                                         bridge::Promise<void> done) {
  OidcQueueTurn turn{std::move(done)};
  co_await std::move(previous);
  // An attempt replaced while it queued ends here without any core call.
  if (!isCurrent(generation, provider)) co_return false;
  // The core is told to drop whatever attempt it still has before the new one begins.
  auto cancelled = co_await ctx_.bridge().mainAccountAuthCancel();
  if (!cancelled) throw std::runtime_error(cancelled.error().message.toStdString());
  if (!isCurrent(generation, provider)) co_return false;
  auto started = co_await ctx_.bridge().mainAccountAuth(provider, true);
  if (!started) throw std::runtime_error(started.error().message.toStdString());
  // False when another press or a close came while the core was starting; the caller must then not
  // begin to poll.
  co_return isCurrent(generation, provider);
}

// Acts on the active provider and leaves activeLogin set; the caller clears it after a true
// result. Raising the generation makes a start still waiting in the queue give up.
bridge::Future<bool> OidcAuthController::cancelCurrent(const QString& provider) {
  if (!canStart() || activeLogin.get() != provider) return bridge::Future<bool>::ready(false);
  const int64_t generation = ++generation_;
  cancelling.set(true);
  auto [previous, done] = enqueue();
  return toFuture(ctx_, cancelTask(generation, provider, std::move(previous), std::move(done)));
}

Task<bool> OidcAuthController::cancelTask(int64_t generation, QString provider, bridge::Future<void> previous,
                                          bridge::Promise<void> done) {
  OidcQueueTurn turn{std::move(done)};
  // Declared after the queue turn and so destroyed before it: the cancelling flag is down by the
  // time the next queued operation is released. The weak pointer keeps the destructor away from a
  // controller that is already gone.
  struct ClearCancelling {
    OidcAuthController* self;
    std::weak_ptr<bool> alive;
    ~ClearCancelling() {
      if (!alive.expired()) self->cancelling.set(false);
    }
  } clear{this, alive_};
  co_await std::move(previous);
  auto cancelled = co_await ctx_.bridge().mainAccountAuthCancel();
  if (!cancelled) throw std::runtime_error(cancelled.error().message.toStdString());
  co_return isCurrent(generation, provider);
}

bridge::Future<void> OidcAuthController::close() {
  if (closed_) return bridge::Future<void>::ready({});
  const QString running = activeLogin.get();
  // A password login also occupies activeLogin, but the core has no provider attempt to cancel for
  // it.
  const bool attemptRuns = !running.isEmpty() && running != kPasswordLoginMark;
  closed_ = true;
  ++generation_;
  activeLogin.set(QString());
  if (!attemptRuns) return bridge::Future<void>::ready({});
  auto [previous, done] = enqueue();
  // Settled at once because nothing has to wait for the close itself; the close still waits for
  // the operations before it.
  done.settle({});
  return toFuture(ctx_, closeTask(std::move(previous)));
}

Task<void> OidcAuthController::closeTask(bridge::Future<void> previous) {
  // The first cancel leaves at once, before the queue is waited for.
  auto first = ctx_.bridge().mainAccountAuthCancel();
  auto r = co_await std::move(first);
  if (!r) ZLOG_DEBUG(kOidcAuthLog, "Failed to cancel account authentication {}", r.error().message.toStdString());
  co_await std::move(previous);
  // A start already past its checks may have reached the core after the first cancel, so a second
  // one follows once the queue is empty. Failures of either are logged and do not fail the close.
  auto again = co_await ctx_.bridge().mainAccountAuthCancel();
  if (!again) {
    ZLOG_DEBUG(kOidcAuthLog, "Failed to cancel account authentication {}", again.error().message.toStdString());
  }
}

// Matching ignores case: "AZURE" gives the label Microsoft and the icon key "microsoft". An
// unknown name such as "keycloak" is capitalized for the label and lowercased for the key.
OidcProviderBranding oidcProviderBranding(const QString& name) {
  const QString lower = name.toLower();
  if (lower == QStringLiteral("azure")) return {QStringLiteral("Microsoft"), QStringLiteral("microsoft")};
  if (lower == QStringLiteral("github")) return {QStringLiteral("GitHub"), lower};
  if (lower == QStringLiteral("gitlab")) return {QStringLiteral("GitLab"), lower};
  return {toCapitalized(name), lower};
}

// The key goes into the path only if it is in the list, so a provider name such as "../x" cannot
// shape the path and gets the default icon.
QString oidcIconAsset(const QString& iconKey) {
  static const char* const kKnown[] = {"github", "gitlab",   "google", "apple",    "okta",
                                       "facebook", "azure", "auth0",  "microsoft"};
  for (const char* known : kKnown) {
    if (iconKey == QLatin1String(known)) return QStringLiteral("assets/auth-") + iconKey + QStringLiteral(".svg");
  }
  return QStringLiteral("assets/auth-default.svg");
}

// Besides the scheme a host is required: "//x" fails as relative, and "http:x" has the right
// scheme but no host.
bool oidcUrlMayOpen(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.isRelative()) return false;
  const QString scheme = parsed.scheme().toLower();
  return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !parsed.host().isEmpty();
}

OidcEntryState::OidcEntryState(WindowContext& ctx, std::shared_ptr<OidcAuthController> controller,
                               QString provider, std::function<void(const Json&)> onAuthBody)
    : ctx_(ctx), controller_(std::move(controller)), provider_(std::move(provider)), onAuthBody_(std::move(onAuthBody)) {
  activeListener_ = controller_->activeLogin.listen([this] {
    // Another provider's attempt hides this entry's old failure.
    const QString& active = controller_->activeLogin.get();
    // An empty value, set when an attempt ends, keeps the message, so a failure stays on show
    // after its own attempt is over.
    if (!active.isEmpty() && active != provider_) failedMsg_.clear();
    changed_.notify();
  });
}

// The periodic callback captures a bare this, so the timer must be cancelled before the entry
// goes.
OidcEntryState::~OidcEntryState() { stopPolling(); }

// Another provider's running attempt does not disable the button, since pressing it replaces that
// attempt.
bool OidcEntryState::buttonEnabled() const {
  return controller_->activeLogin.get() != kPasswordLoginMark && controller_->canStart();
}

bool OidcEntryState::statusVisible() const {
  const QString& active = controller_->activeLogin.get();
  const QString failed = !active.isEmpty() && active != provider_ ? QString() : failedMsg_;
  return !failed.isEmpty() || active == provider_;
}

// Both tests are needed: the number tells apart two attempts of this entry, the provider tells
// whether another entry has taken over.
bool OidcEntryState::current(int64_t n) const {
  return attemptId_ == n && controller_->activeLogin.get() == provider_;
}

void OidcEntryState::stopPolling() {
  if (pollTimer_ != 0) ctx_.timers().cancel(pollTimer_);
  pollTimer_ = 0;
}

void OidcEntryState::resetState() {
  stopPolling();
  // Answers and ticks of the attempt before carry the old number and are ignored from here on.
  ++attemptId_;
  authUrl_.clear();
  stateMsg_ = QStringLiteral("Waiting account auth");
  failedMsg_.clear();
  changed_.notify();
}

// Ends the attempt but, unlike resetState, keeps the texts, so a failure can still be read.
void OidcEntryState::invalidate() {
  ++attemptId_;
  authUrl_.clear();
}

void OidcEntryState::press() {
  if (!controller_->canStart()) return;
  resetState();
  // attemptId_ is read after resetState has raised it; the flow must carry the new number.
  spawn(ctx_.tasks(), "oidc start", startFlow(weak_from_this(), attemptId_));
}

Task<void> OidcEntryState::startFlow(std::weak_ptr<OidcEntryState> weak, int64_t n) {
  std::shared_ptr<OidcEntryState> self = weak.lock();
  if (!self) co_return;
  auto started = self->controller_->start(self->provider_);
  // The strong reference is dropped before the wait, so a closed dialog's entry is not kept alive
  // by a slow core; it is locked again afterwards.
  self.reset();
  auto r = co_await std::move(started);
  if (!r) {
    co_await handleFailure(weak, n, r.error().message.toStdString(), "start account authentication");
    co_return;
  }
  // Refused or replaced: not a failure, so nothing is shown.
  if (!r.value()) co_return;
  self = weak.lock();
  if (self && self->current(n)) self->beginPolling(n);
}

void OidcEntryState::beginPolling(int64_t n) {
  stopPolling();
  // The first poll goes out at once; the timer supplies the later ones.
  query(weak_from_this(), n);
  pollTimer_ = ctx_.timers().periodic(kOidcPollMs, [this, n] { query(weak_from_this(), n); });
}

// One poll: at most one at a time; the timer's ticks while the core holds
// an answer do nothing. The answer is taken in a plain continuation (the
// idle tick is the steady cost of a waiting sign-on); only a failure, which
// cancels the attempt, runs as a task.
void OidcEntryState::query(std::weak_ptr<OidcEntryState> weak, int64_t n) {
  auto self = weak.lock();
  if (!self || self->querying_) return;
  if (!self->current(n)) {
    self->stopPolling();
    return;
  }
  self->querying_ = true;
  self->ctx_.bridge().mainAccountAuthResult().then([weak, n](bridge::Outcome<QString> answer) {
    auto entry = weak.lock();
    if (!entry) return;
    std::optional<std::string> failure =
        answer ? entry->takeStatus(n, answer.value()) : std::optional<std::string>(answer.error().message.toStdString());
    if (!failure) {
      entry->querying_ = false;
      return;
    }
    // querying_ stays set until failQuery has finished, so no new poll starts while the failed
    // attempt is being cancelled.
    spawn(entry->ctx_.tasks(), "oidc query failed", failQuery(weak, n, std::move(*failure)));
  });
}

Task<void> OidcEntryState::failQuery(std::weak_ptr<OidcEntryState> weak, int64_t n, std::string error) {
  co_await handleFailure(weak, n, std::move(error), "query account authentication");
  if (auto self = weak.lock()) self->querying_ = false;
}

// Returns the error text for an answer that cannot be read, and nothing for one that was taken or
// ignored. An empty text and a JSON null both leave the status unset, which means no news.
std::optional<std::string> OidcEntryState::takeStatus(int64_t n, const QString& text) {
  std::optional<OidcStatus> status;
  if (!text.isEmpty()) {
    auto parsed = readJson(text.toStdString(), std::size_t{4} << 20);
    if (!parsed.ok()) return parsed.error().text;
    if (!parsed->is_null()) {
      auto read = readOidcStatus(*parsed);
      if (!read.ok()) return read.error().text;
      status = std::move(read).value();
    }
  }
  // Tested after parsing, so a malformed answer to an old attempt is still returned as an error;
  // handleFailure then drops it by its own check.
  if (!current(n) || !status) return std::nullopt;
  QString state = status->stateMsg;
  // Without an address there is nothing for the user to act on yet, so the waiting text is kept.
  if (state == QStringLiteral("Requesting account auth") && status->url.isEmpty()) {
    state = QStringLiteral("Waiting account auth");
  }
  if (status->authBody) {
    // The attempt is fully ended before the callback runs, so whatever the callback does finds no
    // poll or active login left over.
    stopPolling();
    invalidate();
    controller_->activeLogin.set(QString());
    if (onAuthBody_) onAuthBody_(*status->authBody);
    return std::nullopt;
  }
  // Worked out before authUrl_ is filled, since the opening step below needs it too. Once an
  // address is stored, later ones in the same attempt are ignored, so polling does not open the
  // browser again.
  const bool newUrl = authUrl_.isEmpty() && !status->url.isEmpty();
  if (state != stateMsg_ || status->failedMsg != failedMsg_ || newUrl) {
    stateMsg_ = state;
    failedMsg_ = status->failedMsg;
    if (newUrl) authUrl_ = status->url;
    if (!status->failedMsg.isEmpty()) {
      // This also clears the address stored just above; the failure message stays for display.
      invalidate();
      stopPolling();
      controller_->activeLogin.set(QString());
    }
    changed_.notify();
  }
  if (newUrl && status->failedMsg.isEmpty() && !status->urlLaunched) openUrl(status->url);
  return std::nullopt;
}

void OidcEntryState::openUrl(const QString& url) {
  if (!oidcUrlMayOpen(url)) {
    ZLOG_DEBUG(kOidcAuthLog, "Refused OIDC authentication URL scheme");
    return;
  }
  app::UrlLauncher* launcher = urlLauncher(ctx_);
  // A launcher that throws or refuses leaves a log line without the address, and polling goes on,
  // as the user can still copy the address.
  try {
    if (launcher == nullptr || !launcher->openUrl(url)) ZLOG_DEBUG(kOidcAuthLog, "Failed to open OIDC authentication URL");
  } catch (const std::exception&) {
    ZLOG_DEBUG(kOidcAuthLog, "Failed to open OIDC authentication URL (exception)");
  }
}

Task<void> OidcEntryState::handleFailure(std::weak_ptr<OidcEntryState> weak, int64_t n, std::string error,
                                         std::string action) {
  ZLOG_DEBUG(kOidcAuthLog, "Failed to {} {}", action, error);
  // The inner block ends the strong reference before the wait. The attempt number is left alone
  // until the cancel has ended, so the check afterwards can tell whether the user has pressed
  // again meanwhile.
  bridge::Future<bool> cancelled;
  {
    auto self = weak.lock();
    if (!self || !self->current(n)) co_return;
    self->stopPolling();
    self->failedMsg_ = QStringLiteral("Failed");
    self->changed_.notify();
    cancelled = self->controller_->cancelCurrent(self->provider_);
  }
  auto r = co_await std::move(cancelled);
  if (!r) {
    ZLOG_DEBUG(kOidcAuthLog, "Failed to cancel account authentication {}", r.error().message.toStdString());
    co_return;
  }
  auto self = weak.lock();
  if (r.value() && self && self->current(n)) {
    self->invalidate();
    self->controller_->activeLogin.set(QString());
    self->changed_.notify();
  }
}

void OidcEntryState::copyUrl(int64_t drawnAttempt, const QString& url) {
  // The caller passes the attempt and address it had drawn; if either has changed since, the click
  // is ignored rather than copying an outdated address.
  if (attemptId_ != drawnAttempt || controller_->activeLogin.get() != provider_ || url.isEmpty() ||
      url != authUrl_) {
    return;
  }
  try {
    ctx_.clipboard().setText(url);
    ctx_.toasts().showToast(translate(ctx_, QStringLiteral("Copied")));
  } catch (const std::exception&) {
    ZLOG_DEBUG(kOidcAuthLog, "Failed to copy OIDC authentication URL (exception)");
    ctx_.toasts().showToast(translate(ctx_, QStringLiteral("Failed")));
  }
}

}  // namespace ui
