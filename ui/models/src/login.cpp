/*
 * Runs the account login dialogs: password login, the follow-up code check, the provider list and
 * the result of a single sign-on. Button handlers set the progress state and spawn coroutines,
 * which add the device data, call UserModel and hand the reply to the code that stores the token,
 * asks for a code or shows an error. A dialog may close while a request runs, so the coroutines
 * hold a weak pointer to `alive_` and test it before they update the dialog's fields.
 */
#include "ui/models/login.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <stdexcept>
#include <utility>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/user_model.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kLoginLog{"ui::models"};

const QString kLoginBadResponse = QStringLiteral("Failed, bad response from server");

// A failed bridge call becomes an empty string, so the login request still goes out, with that
// field blank.
QString loginText(const bridge::Outcome<QString>& r) { return r ? r.value() : QString(); }

// The stored form of a reply's user ("{}" without one). Computed before a
// co_await: g++ 12 mishandles temporaries of a conditional inside one.
QString loginUserInfo(const LoginResponse& response) {
  return response.user ? QString::fromStdString(writeJson(response.user->toJson())) : QStringLiteral("{}");
}

// Fills in this device's identity and information.
Task<LoginRequest> loginWithDevice(WindowContext& ctx, LoginRequest r) {
  r.id = loginText(co_await ctx.bridge().mainGetMyId());
  r.uuid = loginText(co_await ctx.bridge().mainGetUuid());
  r.deviceInfo = loginText(ctx.bridge().mainGetLoginDeviceInfo());
  co_return r;
}

}  // namespace

// True asks for an emailed code, false for an authenticator code, and nullopt means a type this
// client doesn't know. A reply without a type counts as email.
std::optional<bool> loginIsEmailCode(const std::optional<QString>& tfaType) {
  if (!tfaType || *tfaType == QStringLiteral("email_check")) return true;
  if (*tfaType == QStringLiteral("tfa_check")) return false;
  return std::nullopt;
}

LoginController::LoginController(WindowContext& ctx, UserModel& user)
    : ctx_(ctx), user_(user), oidc_(std::make_shared<OidcAuthController>(ctx)) {
  if (auto info = user.getLocalUserInfo()) {
    if (auto name = jsonText(*info, "name")) userNameText.setText(QString::fromStdString(*name));
  }
}

// Running coroutines notice the end because their weak pointers expire together with `alive_`.
LoginController::~LoginController() { *alive_ = false; }

bool LoginController::loginEnabled() const { return oidc_->activeLogin.get().isEmpty() && !isInProgress.get(); }

void LoginController::userNameEdited() {
  if (usernameMsg.get()) usernameMsg.set(std::nullopt);
}

void LoginController::passwordEdited() {
  if (passwordMsg.get()) passwordMsg.set(std::nullopt);
}

void LoginController::onLogin() {
  // `activeLogin` is shared with the provider logins, so a password login can't start while one of
  // those runs, nor twice.
  if (!oidc_->activeLogin.get().isEmpty() || isInProgress.get()) return;
  if (userNameText.text().isEmpty()) {
    usernameMsg.set(translate(ctx_, QStringLiteral("Username missed")));
    return;
  }
  if (passwordText.text().isEmpty()) {
    passwordMsg.set(translate(ctx_, QStringLiteral("Password missed")));
    return;
  }
  // Both are set before the task is spawned, so a second click is already refused by the check
  // above.
  oidc_->activeLogin.set(kPasswordLoginMark);
  isInProgress.set(true);
  spawn(ctx_.tasks(), "login", loginTask());
}

Task<void> LoginController::loginTask() {
  // The request goes on after the dialog closed: its success is still stored.
  WindowContext& ctx = ctx_;
  UserModel& user = user_;
  std::weak_ptr<bool> alive = alive_;
  auto closeAction = close;
  LoginRequest request;
  request.username = userNameText.text();
  request.password = passwordText.text();
  request.type = QStringLiteral("account");
  std::optional<QString> message;
  try {
    request = co_await loginWithDevice(ctx, std::move(request));
    LoginResponse response = co_await user.login(std::move(request));
    if (alive.expired()) {
      // Stored as the dialog would have.
      if (response.type == QStringLiteral("access_token") && response.access_token &&
          loginTokenUsable(*response.access_token)) {
        const QString userInfo = loginUserInfo(response);
        co_await ctx.bridge().mainSetLocalOption(QStringLiteral("access_token"), *response.access_token);
        co_await ctx.bridge().mainSetLocalOption(QStringLiteral("user_info"), userInfo);
      }
      co_return;
    }
    co_await handleLoginResponse(std::move(response), true, closeAction);
  } catch (const RequestException& e) {
    message = translate(ctx, e.error);
  } catch (const std::exception& e) {
    message = QStringLiteral("Unknown Error: ") + QString::fromStdString(e.what());
  }
  // Tested again because the controller may have gone during the awaits or through the close
  // action.
  if (alive.expired()) co_return;
  if (message) passwordMsg.set(message);
  // Reached after success and failure alike; both fields must be reset before loginEnabled() can
  // be true again.
  oidc_->activeLogin.set(QString());
  isInProgress.set(false);
}

// Acts on a login reply by its type: a token is stored and closes the dialog, "email_check" asks
// for a code, and the rest is shown as a bad response. `store` is false when the token is already
// kept elsewhere, and `closeAction` may be empty when the caller closes the dialog itself.
Task<void> LoginController::handleLoginResponse(LoginResponse response, bool store,
                                                std::function<void(bool)> closeAction) {
  WindowContext& ctx = ctx_;
  std::weak_ptr<bool> alive = alive_;
  // Copied before the first co_await, so that calling it later doesn't read a member of a
  // destroyed controller.
  auto verify = verificationCodeDialog;
  if (response.type == QStringLiteral("access_token")) {
    if (!response.access_token) co_return;
    if (!loginTokenUsable(*response.access_token)) {
      if (!alive.expired()) passwordMsg.set(kLoginBadResponse);
      co_return;
    }
    if (store) {
      const QString userInfo = loginUserInfo(response);
      // The dialog closes only after both writes, so whoever reacts to the closing finds the token
      // and the user in place.
      co_await ctx.bridge().mainSetLocalOption(QStringLiteral("access_token"), *response.access_token);
      co_await ctx.bridge().mainSetLocalOption(QStringLiteral("user_info"), userInfo);
    }
    if (closeAction) closeAction(true);
    co_return;
  }
  if (response.type == QStringLiteral("email_check")) {
    const auto isEmail = loginIsEmailCode(response.tfa_type);
    if (!isEmail) {
      if (!alive.expired()) passwordMsg.set(QStringLiteral("Failed, bad tfa type from server"));
      co_return;
    }
    // The code dialog takes over from here. In a password login `activeLogin` still holds its
    // mark, so loginEnabled() stays false until loginTask() clears it.
    if (!alive.expired()) isInProgress.set(false);
    if (!verify) co_return;
    auto accepted = co_await verify(response.user, response.secret, *isEmail);
    // A cancelled dialog answers nullopt, which doesn't equal true, so the login dialog stays open
    // for another try.
    if (accepted && accepted.value() == true && closeAction) closeAction(false);
    co_return;
  }
  if (!alive.expired()) passwordMsg.set(kLoginBadResponse);
}

void LoginController::onDialogCancel() {
  isInProgress.set(false);
  if (close) close(false);
}

void LoginController::fetchLoginOptions() { spawn(ctx_.tasks(), "fetchLoginOptions", fetchTask()); }

Task<void> LoginController::fetchTask() {
  std::weak_ptr<bool> alive = alive_;
  UserModel& user = user_;
  loadingLoginOptions.set(true);
  // After the try block exactly one of `options` and `failure` is set.
  std::optional<std::vector<Json>> options;
  std::optional<LoginOptionsError> failure;
  try {
    options = co_await user.queryOidcLoginOptions();
  } catch (const RequestException& e) {
    // The flag tells a failed request (true) from other errors, such as a reply that can't be read
    // (false).
    failure = LoginOptionsError{e.toString(), true};
  } catch (const std::exception& e) {
    failure = LoginOptionsError{QString::fromStdString(e.what()), false};
  }
  if (failure) ZLOG_DEBUG(kLoginLog, "queryOidcLoginOptions failed: {}", failure->text.toStdString());
  if (alive.expired()) co_return;
  if (options) {
    loginOptions.set(std::move(*options));
    loginOptionsError.set(std::nullopt);
  } else {
    // `loginOptions` is left as it was, so a failed refresh keeps the list from an earlier fetch.
    loginOptionsError.set(failure);
  }
  loadingLoginOptions.set(false);
}

// Takes the reply body of a finished single sign-on. The dialog closes with true even when the
// body can't be parsed. handleLoginResponse() gets no close action, or an accepted code would
// close the dialog a second time.
void LoginController::onAuthBody(const Json& body) {
  std::optional<LoginResponse> response;
  try {
    response = user_.getLoginResponseFromAuthBody(body);
  } catch (const std::exception&) {
    ZLOG_DEBUG(kLoginLog, "Failed to parse oidc login body");
  }
  // The core stores a single sign-on's token itself.
  if (response) spawn(ctx_.tasks(), "oidc login", handleLoginResponse(std::move(*response), false, nullptr));
  if (close) close(true);
}

VerificationController::VerificationController(WindowContext& ctx, UserModel& user,
                                               std::optional<UserPayload> replyUser, std::optional<QString> secret,
                                               bool isEmailCode)
    : ctx_(ctx), userModel_(user), user_(std::move(replyUser)), secret_(std::move(secret)), isEmail_(isEmailCode) {}

VerificationController::~VerificationController() { *alive_ = false; }

// An emailed code may hold any six characters, such as "abc123". An authenticator code must be six
// ASCII digits, so "12345a" is refused.
bool VerificationController::codeComplete() const {
  const QString& text = code.text();
  if (text.size() != 6) return false;
  if (isEmail_) return true;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

void VerificationController::onVerify() {
  isInProgress.set(true);
  spawn(ctx_.tasks(), "verify", verifyTask());
}

// Sends a second login request carrying the code and the secret of the first reply, but no
// password. Both kinds of check use the type "email_code"; an authenticator code is also sent as
// `tfaCode`.
Task<void> VerificationController::verifyTask() {
  WindowContext& ctx = ctx_;
  std::weak_ptr<bool> alive = alive_;
  LoginRequest request;
  if (user_) request.username = user_->name;
  request.type = QStringLiteral("email_code");
  request.verificationCode = code.text();
  if (!isEmail_) request.tfaCode = code.text();
  request.secret = secret_;
  std::optional<QString> message;
  try {
    request = co_await loginWithDevice(ctx, std::move(request));
    LoginResponse response = co_await userModel_.login(std::move(request));
    if (response.type == QStringLiteral("access_token")) {
      if (response.access_token && !loginTokenUsable(*response.access_token)) {
        message = kLoginBadResponse;
      } else if (response.access_token) {
        co_await ctx.bridge().mainSetLocalOption(QStringLiteral("access_token"), *response.access_token);
        if (!alive.expired() && close) close(true);
        co_return;
      }
    } else {
      message = kLoginBadResponse;
    }
  } catch (const RequestException& e) {
    message = translate(ctx, e.error);
  } catch (const std::exception& e) {
    message = QStringLiteral("Unknown Error: ") + QString::fromStdString(e.what());
  }
  if (alive.expired()) co_return;
  if (message) error.set(message);
  // Lets the user try again after an error. A stored token has returned above with `isInProgress`
  // still set.
  isInProgress.set(false);
}

}  // namespace ui
