/*
 * Keeps the signed-in account of a window: it refreshes it from the account server, signs in and
 * out, and publishes the name, avatar and admin flag as observables. The access token and a copy
 * of the user sit in the core's local options, so a refresh can show the stored user before the
 * server answers. HTTP calls to the server pass checkApiServerBase() first, which refuses plain
 * HTTP unless the settings chose it. A refresh ends by pulling the address book and group models,
 * while a full reset clears them.
 */
#include "ui/models/user_model.hpp"

#include <QHostAddress>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/http_service.hpp"
#include "ui/models/session_messages.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kUserModelLog{"ui::models"};

// An account reply larger than this is refused unread.
constexpr std::size_t kMaxAccountReplyBytes = std::size_t{8} << 20;

// The per-window flag of a current-user request in flight.
struct UserRefreshInFlight {
  bool on = false;
};

// A failed bridge call reads as an empty string, so callers handle it just like an option that is
// not set.
QString userModelText(const bridge::Outcome<QString>& r) { return r ? r.value() : QString(); }

// Parses a reply body as a JSON object; the error text never quotes it.
zyk::Result<Json> userModelReadObject(const QString& body) {
  auto parsed = readJson(body.toStdString(), kMaxAccountReplyBytes);
  if (!parsed.ok()) return parsed.error();
  // Arrays, numbers and null parse correctly but are refused here, so callers can look up keys
  // without checking again.
  if (!parsed->is_object()) return zyk::make_error(zyk::ErrorKind::InvalidData, "the reply is not a JSON object");
  return parsed;
}

QString userModelIdBody(const QString& id, const QString& uuid) {
  Json body = Json::object();
  body["id"] = id.toStdString();
  body["uuid"] = uuid.toStdString();
  return QString::fromStdString(writeJson(body));
}

// The logout request alone: its failure is the caller's debug line.
Task<void> userModelLogoutRequest(WindowContext& ctx, QString base, HttpHeaders headers, QString body) {
  // Comes before the request because the headers may carry the access token.
  co_await checkApiServerBase(ctx, base);
  auto r = co_await httpPost(ctx, base + QStringLiteral("/api/logout"), std::move(body), std::move(headers));
  // Throws only when no reply came at all; an HTTP error status still counts as an answered
  // logout.
  if (!r) throw std::runtime_error(r.error().message.toStdString());
}

}  // namespace

UserModel::UserModel(WindowContext& ctx, FFI& owner) : ctx_(ctx), owner_(owner) {
  // An error shown for the previous user should not stay beside a new name, so a name change
  // clears it.
  userNameListener_ = userName.listen([this] { networkError.set(QString()); });
}

UserModel::~UserModel() = default;

QString UserModel::displayNameOrUserName() const {
  // Trimming only decides the choice; the chosen text is returned with its spaces.
  return displayName.get().trimmed().isEmpty() ? userName.get() : displayName.get();
}

// Gives "Ann Lee (@ann)" for name "ann" and display name "Ann Lee". When both are equal after
// trimming, just "ann" is returned, and without a name the label is empty even if a display name
// exists.
QString UserModel::accountLabelWithHandle() const {
  const QString n = userName.get().trimmed();
  if (n.isEmpty()) return QString();
  const QString d = displayName.get().trimmed();
  if (!d.isEmpty() && d != n) return d + QStringLiteral(" (@") + n + QStringLiteral(")");
  return n;
}

// Returns a reference into the window's registry, creating the flag on first use. Models in the
// same window share it, and other windows have their own.
bool& UserModel::refreshing() {
  const QString tag = QStringLiteral("user_model_refreshing");
  if (auto* f = ctx_.registry().tryFind<UserRefreshInFlight>(tag)) return f->on;
  return ctx_.registry().putPermanent(tag, std::make_shared<UserRefreshInFlight>()).on;
}

bridge::Future<void> UserModel::refreshCurrentUser() { return toFuture(ctx_, refreshTask()); }

Task<void> UserModel::refreshTask() {
  auto disabled = ctx_.bridge().isDisableAccount();
  // Leaves before anything is touched, so even an old network error stays. A failed query counts
  // as not disabled.
  if (disabled && disabled.value()) co_return;
  networkError.set(QString());
  errorFromServer.set(false);
  const QString token = userModelText(ctx_.bridge().mainGetLocalOption(QStringLiteral("access_token")));
  // Without a token there is nobody to ask about, but the other models are still pulled.
  if (token.isEmpty()) {
    co_await updateOtherModels();
    co_return;
  }
  // Shows the stored user before the first wait, so the window has a name while the server is
  // being asked.
  updateLocalUserInfo();
  const QString base = userModelText(co_await ctx_.bridge().mainGetApiServer());
  const QString id = userModelText(co_await ctx_.bridge().mainGetMyId());
  const QString uuid = userModelText(co_await ctx_.bridge().mainGetUuid());
  // Tested after the three waits and with no suspension before the flag is set, so two refreshes
  // cannot both get through. The late one returns without pulling; the one in flight does that at
  // its end.
  if (refreshing()) co_return;
  refreshing() = true;

  std::optional<std::string> failure;
  try {
    co_await checkApiServerBase(ctx_, base);
    const HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                              {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
    auto sent = co_await httpPost(ctx_, base + QStringLiteral("/api/currentUser"), userModelIdBody(id, uuid), headers);
    if (!sent) {
      // Set here so that the general handling below finds it filled and leaves it alone.
      networkError.set(sent.error().message);
      throw std::runtime_error(sent.error().message.toStdString());
    }
    // The flag covers only the request itself, so a new refresh may start while this reply is
    // being worked on.
    refreshing() = false;
    const HttpResponse& response = sent.value();
    if (response.statusCode == 401 || response.statusCode == 400) {
      // Both statuses sign the user out locally, but only 401 also resets the address book and
      // group models.
      co_await reset(response.statusCode == 401);
    } else {
      auto object = userModelReadObject(response.body);
      if (!object.ok()) throw std::runtime_error(object.error().text);
      if (auto error = replyErrorText(*object)) {
        // Tells an error reported in the server's reply apart from a transport or parse failure.
        errorFromServer.set(true);
        throw std::runtime_error(error->toStdString());
      }
      auto user = UserPayload::fromJson(*object);
      if (!user.ok()) throw std::runtime_error(user.error().text);
      // Reached only when the whole reply was read, so a broken one leaves the stored user on
      // display.
      parseAndUpdateUser(*user);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    ZLOG_DEBUG(kUserModelLog, "Failed to refreshCurrentUser: {}", *failure);
    if (networkError.get().isEmpty()) networkError.set(QString::fromStdString(*failure));
  }
  // Needed for the paths that threw before the reply arrived; otherwise the flag would block later
  // refreshes in this window.
  refreshing() = false;
  // Runs after success, failure and sign-out alike.
  co_await updateOtherModels();
}

// Publishes the user and stores a copy for the next start. The store is not waited for, and a
// failure is only logged.
void UserModel::parseAndUpdateUser(const UserPayload& user) {
  userName.set(user.name);
  displayName.set(user.displayName);
  avatar.set(user.avatar);
  isAdmin.set(user.isAdmin);
  ctx_.bridge()
      .mainSetLocalOption(QStringLiteral("user_info"), QString::fromStdString(writeJson(user.toJson())))
      .then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kUserModelLog, "Failed to store user_info: {}", r.error().toString().toStdString());
      });
}

std::optional<Json> UserModel::getLocalUserInfo() {
  const QString stored = userModelText(ctx_.bridge().mainGetLocalOption(QStringLiteral("user_info")));
  if (stored.isEmpty()) return std::nullopt;
  auto parsed = readJson(stored.toStdString(), kMaxAccountReplyBytes);
  // A stored null means no user and is passed over without a log line, unlike broken JSON or a
  // value that is not an object.
  if (parsed.ok() && parsed->is_null()) return std::nullopt;
  if (parsed.ok() && parsed->is_object()) return std::move(parsed).value();
  const std::string why = parsed.ok() ? std::string("not a JSON object") : parsed.error().text;
  // The stored user holds no secret; it is cut so that a line stays short.
  ZLOG_DEBUG(kUserModelLog, "Failed to get local user info \"{}\": {}", stored.left(256).toStdString(), why);
  return std::nullopt;
}

void UserModel::updateLocalUserInfo() {
  auto info = getLocalUserInfo();
  if (!info) return;
  // Missing and null fields become an empty string; a value of another type is shown as its JSON
  // text.
  const auto text = [&](const char* key) {
    const auto it = info->find(key);
    if (it == info->end() || it->is_null()) return QString();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(writeJson(*it));
  };
  // The admin flag is not restored from the stored copy; it changes only when a user payload is
  // adopted.
  userName.set(text("name"));
  displayName.set(text("display_name"));
  avatar.set(text("avatar"));
}

// Fails by exception. RequestException carries the HTTP status, or 0 for an error inside a 200
// reply; transport and parse failures are plain runtime errors.
Task<LoginResponse> UserModel::login(LoginRequest request) {
  const QString base = userModelText(co_await ctx_.bridge().mainGetApiServer());
  co_await checkApiServerBase(ctx_, base);
  auto sent = co_await httpPost(ctx_, base + QStringLiteral("/api/login"),
                                QString::fromStdString(writeJson(request.toJson())));
  if (!sent) throw std::runtime_error(sent.error().message.toStdString());
  const HttpResponse& response = sent.value();
  auto object = userModelReadObject(response.body);
  if (!object.ok()) {
    ZLOG_DEBUG(kUserModelLog, "login: jsonDecode resp body failed: {}", object.error().text);
    // An unreadable body offers no message to show, so the status itself is put in a red notice,
    // for example "HTTP 500".
    if (response.statusCode != 200) {
      ToastOptions red;
      red.error = true;
      ctx_.toasts().showNotice(QStringLiteral("HTTP %1").arg(response.statusCode), red);
    }
    throw std::runtime_error(object.error().text);
  }
  if (response.statusCode != 200) {
    // The text may be empty: a 401 with {} gives status 401 and no message.
    throw RequestException(response.statusCode, replyErrorText(*object).value_or(QString()));
  }
  if (auto error = replyErrorText(*object)) throw RequestException(0, *error);
  co_return getLoginResponseFromAuthBody(*object);
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const Json& body) {
  auto read = LoginResponse::fromJson(body);
  if (!read.ok()) {
    ZLOG_DEBUG(kUserModelLog, "login: jsonDecode LoginResponse failed: {}", read.error().text);
    throw std::runtime_error(read.error().text);
  }
  LoginResponse response = std::move(read).value();
  // A reply can be valid without signing in, for instance one that has another type. The user is
  // adopted only with a usable token; storing that token is left to the caller.
  if (response.type == QStringLiteral("access_token") && response.access_token && response.user &&
      loginTokenUsable(*response.access_token)) {
    parseAndUpdateUser(*response.user);
  }
  return response;
}

Task<std::vector<Json>> UserModel::queryOidcLoginOptions() {
  const QString base = userModelText(co_await ctx_.bridge().mainGetApiServer());
  // With no server configured there are no providers to offer, which is not an error.
  if (base.trimmed().isEmpty()) co_return std::vector<Json>{};
  co_await checkApiServerBase(ctx_, base);
  auto sent = co_await httpGet(ctx_, base + QStringLiteral("/api/login-options"));
  if (!sent) throw std::runtime_error(sent.error().message.toStdString());
  const HttpResponse& response = sent.value();
  if (response.statusCode < 200 || response.statusCode > 299) {
    // Replies can lack a reason phrase, so a fixed text stands in.
    throw RequestException(response.statusCode, response.reasonPhrase.isEmpty() ? QStringLiteral("Request failed")
                                                                                : response.reasonPhrase);
  }
  auto options = parseLoginOptions(response.body.toStdString());
  if (!options.ok()) throw std::runtime_error(options.error().text);
  co_return std::move(options).value();
}

bridge::Future<void> UserModel::logOut(std::optional<QString> apiServer) {
  return toFuture(ctx_, logOutTask(std::move(apiServer)));
}

// Signs out locally whatever the server says: the request gets a limited time, and its failure is
// only logged.
Task<void> UserModel::logOutTask(std::optional<QString> apiServer) {
  std::optional<QString> loadingTag;
  OverlayDialogManager& manager = owner_.dialogManager();
  if (SessionMessageViews* views = sessionMessageViews(ctx_)) {
    loadingTag = views->showLoading(manager, translate(ctx_, QStringLiteral("Waiting")), nullptr);
  }
  // (No co_await inside a conditional expression: g++ 12 destroys its temporaries twice.)
  QString base;
  // A given address wins over the configured one, so the logout can go to a server that is no
  // longer the current setting.
  if (apiServer) {
    base = *apiServer;
  } else {
    base = userModelText(co_await ctx_.bridge().mainGetApiServer());
  }
  // Collected before reset() clears the token, since the logout request has to carry it.
  HttpHeaders headers = getHttpHeaders(ctx_);
  headers[QStringLiteral("Content-Type")] = QStringLiteral("application/json");
  const QString id = userModelText(co_await ctx_.bridge().mainGetMyId());
  const QString uuid = userModelText(co_await ctx_.bridge().mainGetUuid());

  auto request = toFuture(ctx_, userModelLogoutRequest(ctx_, base, std::move(headers), userModelIdBody(id, uuid)));
  // Settled only by the timer, which turns the time limit into a future that can race the request.
  // The callback captures a copy of the promise.
  bridge::Promise<void> limit;
  const TimerId timer = ctx_.timers().singleShot(kLogoutTimeLimitMs, [limit] {
    limit.settle(bridge::BridgeError::exception(QStringLiteral("no answer within %1 ms").arg(kLogoutTimeLimitMs)));
  });
  auto first = co_await whenFirst(std::move(request), limit.future());
  // If the reply won, the timer is still pending and has no more use.
  ctx_.timers().cancel(timer);
  if (!first) {
    ZLOG_DEBUG(kUserModelLog, "request /api/logout failed: err={}", first.error().message.toStdString());
  }
  co_await reset(true);
  if (loadingTag) manager.dismissByTag(*loadingTag);
}

// Clears the stored options first and the visible names last. A failed clear is logged and the
// rest goes on, so one bridge error does not stop the sign-out.
Task<void> UserModel::reset(bool resetOtherModels) {
  for (const char* key : {"access_token", "user_info"}) {
    auto r = co_await ctx_.bridge().mainSetLocalOption(QString::fromLatin1(key), QString());
    if (!r) ZLOG_DEBUG(kUserModelLog, "Failed to clear {}: {}", key, r.error().toString().toStdString());
  }
  if (resetOtherModels) {
    co_await owner_.abModel.reset();
    co_await owner_.groupModel.reset();
  }
  userName.set(QString());
  displayName.set(QString());
  avatar.set(QString());
}

// Both pulls are called before either is awaited, and the task completes after both.
Task<void> UserModel::updateOtherModels() {
  auto ab = owner_.abModel.pullAb(ForcePullAb::listAndCurrent);
  auto group = owner_.groupModel.pull();
  co_await std::move(ab);
  co_await std::move(group);
}

Task<void> checkApiServerBase(WindowContext& ctx, QString base) {
  if (!base.startsWith(QStringLiteral("http://"))) co_return;
  const QUrl url(base, QUrl::StrictMode);
  const QString host = url.host();
  // Plain HTTP to this machine is accepted without looking at the settings.
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback()) {
    co_return;
  }
  const QString api = userModelText(co_await ctx.bridge().mainGetOption(QStringLiteral("api-server")));
  // The api-server option itself names a plain HTTP address, so it was chosen on purpose.
  if (api.startsWith(QStringLiteral("http://"))) co_return;
  if (api.isEmpty()) {
    const QString rendezvous =
        userModelText(co_await ctx.bridge().mainGetOption(QStringLiteral("custom-rendezvous-server")));
    if (!rendezvous.isEmpty()) co_return;
  }
  // Status 0, because no HTTP reply stands behind this refusal.
  throw RequestException(0, QStringLiteral("Refused insecure API server address"));
}

}  // namespace ui
