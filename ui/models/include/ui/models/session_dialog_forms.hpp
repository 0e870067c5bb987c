#pragma once
// The state and actions of a session's credential, elevation and action
// dialogs, without widgets: the views draw them, call the actions and
// close themselves on what the actions answer. Each form belongs to its
// open dialog and goes with it (its password fields with it).

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "bridge/types.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/dialog_text_controller.hpp"

namespace ui {

class WindowContext;

// The connection login dialog: the remote account's user name and password,
// the connection password, or both.
class SessionLoginForm {
 public:
  struct Fields {
    bool osAccount = false;  // user name and password of the remote account
    bool password = false;   // the connection password
    std::optional<QString> osAccountDescTip{};
  };
  enum class Submit { sent, emptyUsername, emptyPassword };

  SessionLoginForm(WindowContext& ctx, bridge::SessionId sessionId, Fields fields);
  SessionLoginForm(const SessionLoginForm&) = delete;
  SessionLoginForm& operator=(const SessionLoginForm&) = delete;

  // Null when the dialog has no such field.
  const std::unique_ptr<DialogTextController> osUsername;
  const std::unique_ptr<DialogTextController> osPassword;
  const std::unique_ptr<DialogTextController> password;
  Observable<QString> usernameError;
  Observable<bool> remember{false};

  const std::optional<QString>& osAccountDescTip() const { return tip_; }
  bool showsOsAccount() const { return osUsername && osPassword; }
  const bridge::SessionId& sessionId() const { return sessionId_; }

  // The core's remembered-password flag for the session (none counts as
  // false); nothing is asked without a password field.
  Task<void> loadRemember();
  // OK: checks the fields and, when they pass, sends the login.
  Submit submit();

 private:
  WindowContext& ctx_;
  bridge::SessionId sessionId_;
  std::optional<QString> tip_;
  Subscription usernameListener_;
};

// The two-factor code dialog.
class SessionTwoFaForm {
 public:
  SessionTwoFaForm(WindowContext& ctx, bridge::SessionId sessionId);
  SessionTwoFaForm(const SessionTwoFaForm&) = delete;
  SessionTwoFaForm& operator=(const SessionTwoFaForm&) = delete;

  DialogTextController code;
  Observable<bool> codeReady{false};
  Observable<bool> trust{false};
  // Whether "Trust this device" is offered (asked once, when made).
  bool trustOffered() const { return trustOffered_; }
  // Exactly six digits.
  static bool isReadyCode(const QString& text);
  void codeChanged();
  // Sends the trimmed code with the trust flag (false unless offered).
  void submit();

 private:
  WindowContext& ctx_;
  bridge::SessionId sessionId_;
  bool trustOffered_ = false;
};

// The "Request Elevation" dialog: ask the remote user ("") or transmit an
// administrator's credentials ("logon").
class ElevationRequestForm {
 public:
  static constexpr const char* kLogon = "logon";

  ElevationRequestForm(WindowContext& ctx, bridge::SessionId sessionId);
  ElevationRequestForm(const ElevationRequestForm&) = delete;
  ElevationRequestForm& operator=(const ElevationRequestForm&) = delete;

  Observable<QString> way;
  DialogTextController username;
  DialogTextController password;
  Observable<QString> usernameError;
  Observable<QString> passwordError;

  bool logon() const { return way.get() == QLatin1String(kLogon); }
  // OK: true when the request went to the core (the fields as typed).
  bool submit();

 private:
  WindowContext& ctx_;
  bridge::SessionId sessionId_;
};

// The "OS Password" dialog of a session.
class OsPasswordForm {
 public:
  OsPasswordForm(WindowContext& ctx, bridge::SessionId sessionId, bool login);
  OsPasswordForm(const OsPasswordForm&) = delete;
  OsPasswordForm& operator=(const OsPasswordForm&) = delete;

  DialogTextController password;
  Observable<bool> autoLogin{false};

  // Fills the field with `given`, else with the stored password, and reads
  // the stored automatic-login flag.
  Task<void> load(std::optional<QString> given);
  // Stores the trimmed password and the flag; with `login`, types a
  // non-empty password on the remote computer.
  void submit();

 private:
  WindowContext& ctx_;
  bridge::SessionId sessionId_;
  bool login_;
};

// One of the remote computer's user sessions.
struct UserSessionEntry {
  QString sid;
  QString name;
  friend bool operator==(const UserSessionEntry&, const UserSessionEntry&) = default;
};
// The user-session list of the core's event: a JSON array of objects with
// text "sid" and "name". None (no dialog) when it does not decode, is empty
// or has an item without both texts; `error` then says why.
std::optional<std::vector<UserSessionEntry>> parseUserSessions(const QString& json, QString* error = nullptr);

// "Are you sure you want to restart \nuser@host(id) ?" with the first part
// translated.
QString restartQuestion(WindowContext& ctx, const QString& username, const QString& hostname, const QString& id);

// The elevation dialogs' tags.
QString elevationRequestTag(const bridge::SessionId& sessionId);
QString elevationWaitTag(const bridge::SessionId& sessionId);
QString elevationTypeTag(const bridge::SessionId& sessionId, const QString& type);
// The blocked dialog's message: the text, one line break for a type with
// "uac" (two otherwise), then the translated tip.
QString onBlockMessage(WindowContext& ctx, const QString& type, const QString& text);

}  // namespace ui
