#pragma once
// The state and actions of the account login dialog and of its
// verification-code dialog, without widgets: the views draw them and call
// the actions; the dialogs' close actions and the verification dialog are
// given by the views.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/oidc_auth.hpp"
#include "ui/models/dialog_text_controller.hpp"
#include "ui/models/zyks.hpp"

namespace ui {

class WindowContext;
class UserModel;

// A failed provider-list query as the dialog shows it.
struct LoginOptionsError {
  QString text;  // a RequestException's "RequestException, statusCode: ..." form
  bool isRequestException = false;
  friend bool operator==(const LoginOptionsError&, const LoginOptionsError&) = default;
};

class LoginController {
 public:
  // Opens the verification dialog: (user of the reply, secret, e-mail code?)
  // answers true when the code was accepted, none when cancelled.
  using VerificationDialog =
      std::function<bridge::Future<std::optional<bool>>(std::optional<UserPayload>, std::optional<QString>, bool)>;

  LoginController(WindowContext& ctx, UserModel& user);
  ~LoginController();
  LoginController(const LoginController&) = delete;
  LoginController& operator=(const LoginController&) = delete;

  DialogTextController userNameText;
  DialogTextController passwordText;
  Observable<std::optional<QString>> usernameMsg;
  Observable<std::optional<QString>> passwordMsg;
  Observable<bool> isInProgress{false};
  Observable<std::vector<Json>> loginOptions;
  Observable<std::optional<LoginOptionsError>> loginOptionsError;
  Observable<bool> loadingLoginOptions{false};
  const std::shared_ptr<OidcAuthController>& oidc() const { return oidc_; }

  // Given by the view: closes the login dialog with a result.
  std::function<void(bool)> close;
  VerificationDialog verificationCodeDialog;

  // The Login button: enabled while no login of either kind runs.
  bool loginEnabled() const;
  // The Login button and Enter.
  void onLogin();
  // The close button and Escape: false (a running request goes on).
  void onDialogCancel();
  void fetchLoginOptions();
  // A provider entry's login reply.
  void onAuthBody(const Json& body);
  // Typing in a field removes its message.
  void userNameEdited();
  void passwordEdited();

  Task<void> handleLoginResponse(LoginResponse response, bool store, std::function<void(bool)> closeAction);

 private:
  Task<void> loginTask();
  Task<void> fetchTask();
  Task<void> authBodyTask(Json body);

  WindowContext& ctx_;
  UserModel& user_;
  std::shared_ptr<OidcAuthController> oidc_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class VerificationController {
 public:
  VerificationController(WindowContext& ctx, UserModel& user, std::optional<UserPayload> replyUser,
                         std::optional<QString> secret, bool isEmailCode);
  ~VerificationController();
  VerificationController(const VerificationController&) = delete;
  VerificationController& operator=(const VerificationController&) = delete;

  DialogTextController code;
  Observable<bool> isInProgress{false};
  Observable<std::optional<QString>> error;
  const std::optional<UserPayload>& replyUser() const { return user_; }
  bool isEmailCode() const { return isEmail_; }
  // Exactly six characters (all digits for an authenticator code).
  bool codeComplete() const;
  // Given by the view: closes with true, or none.
  std::function<void(std::optional<bool>)> close;
  void onVerify();

 private:
  Task<void> verifyTask();

  WindowContext& ctx_;
  UserModel& userModel_;
  std::optional<UserPayload> user_;
  std::optional<QString> secret_;
  bool isEmail_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The "tfa_type" of an "email_check" reply: e-mail (null or
// "email_check"), authenticator ("tfa_check"), or none for another value.
std::optional<bool> loginIsEmailCode(const std::optional<QString>& tfaType);

}  // namespace ui
