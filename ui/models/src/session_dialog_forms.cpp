/*
 * Holds the state and the send step of a session's login, two-factor, elevation and OS-password
 * dialogs, and builds some of their texts and tags. A form keeps the session id and reads its own
 * fields on submit, so the caller fills the fields first and, where a form has a load step, runs
 * that before showing stored values. Login and two-factor go through the window's FFI when the
 * registry has one and straight to the bridge otherwise; the other forms use the bridge directly.
 * Replies to the direct sends are dropped, so a submit result tells what was sent and not whether
 * the peer accepted it.
 */
#include "ui/models/session_dialog_forms.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include "bridge/bridge_api.hpp"
#include "ui/core/options.hpp"
#include "ui/core/registry.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kSessionDialogsLog{"ui::models"};

// A null controller marks a field the dialog does not show; submit() and loadRemember() branch on
// that pointer.
std::unique_ptr<DialogTextController> formFieldIf(bool present) {
  return present ? std::make_unique<DialogTextController>() : nullptr;
}

// An absent field reads as empty text, so submit() can pass the same arguments whichever fields
// exist.
QString formTrimmedOf(const std::unique_ptr<DialogTextController>& field) {
  return field ? field->text().trimmed() : QString();
}

// Session operations whose reply carries nothing: a failure is a debug line
// naming the operation only (their arguments may be secrets).
void formDropReply(bridge::Future<void> f, const char* op) {
  // The callback keeps the bare pointer op until the reply arrives, so callers must pass a string
  // literal or other text that lives that long.
  f.then([op](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kSessionDialogsLog, "{} failed", op);
  });
}

}  // namespace

// One flag creates both OS fields, so they are present or absent together, and testing osUsername
// is enough to know about the pair.
SessionLoginForm::SessionLoginForm(WindowContext& ctx, bridge::SessionId sessionId, Fields fields)
    : osUsername(formFieldIf(fields.osAccount)),
      osPassword(formFieldIf(fields.osAccount)),
      password(formFieldIf(fields.password)),
      ctx_(ctx),
      sessionId_(std::move(sessionId)),
      tip_(std::move(fields.osAccountDescTip)) {
  if (osUsername) {
    usernameListener_ = osUsername->changed().listen([this] {
      // Typing clears the error left by submit(); the emptiness check avoids setting the value
      // again on each keystroke.
      if (!usernameError.get().isEmpty()) usernameError.set(QString());
    });
  }
}

Task<void> SessionLoginForm::loadRemember() {
  // Reset before the first wait, so a value from an earlier load is not shown while the core
  // answers.
  remember.set(false);
  if (!password) co_return;
  const bridge::Outcome<std::optional<bool>> r = co_await ctx_.bridge().sessionGetRemember(sessionId_);
  // A failed call, a missing value and a stored false all leave the box unticked.
  remember.set(r.ok() && r.value().value_or(false));
}

// Checks run in a fixed order and stop at the first failure: the user name, then the connection
// password. An empty OS password is let through, and nothing is sent unless the result is
// Submit::sent.
SessionLoginForm::Submit SessionLoginForm::submit() {
  if (osUsername && osUsername->text().trimmed().isEmpty()) {
    usernameError.set(translate(ctx_, QStringLiteral("Empty Username")));
    return Submit::emptyUsername;
  }
  const QString user = formTrimmedOf(osUsername);
  const QString osPass = formTrimmedOf(osPassword);
  const QString pass = formTrimmedOf(password);
  // Tests the trimmed text, so three blanks count as empty; without a password field the check is
  // skipped and empty text is sent.
  if (password && pass.isEmpty()) return Submit::emptyPassword;
  if (FFI* global = ctx_.registry().tryFind<FFI>(QString())) {
    global->login(user, osPass, sessionId_, pass, remember.get());
  } else {
    formDropReply(ctx_.bridge().sessionLogin(sessionId_, user, osPass, pass, remember.get()), "session_login");
  }
  return Submit::sent;
}

SessionTwoFaForm::SessionTwoFaForm(WindowContext& ctx, bridge::SessionId sessionId)
    : ctx_(ctx), sessionId_(std::move(sessionId)) {
  const bridge::Outcome<bool> offered = ctx_.bridge().sessionGetEnableTrustedDevices(sessionId_);
  // A failed query counts as not offered, which also makes submit() ignore the trust box.
  trustOffered_ = offered.ok() && offered.value();
}

// Accepts exactly six ASCII digits. The explicit range matters because a Unicode digit test would
// also accept digits of other scripts.
bool SessionTwoFaForm::isReadyCode(const QString& text) {
  if (text.size() != 6) return false;
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

// Judges the untrimmed text, so " 12345 " has seven characters and is not ready, while submit()
// trims it and sends "12345" without looking at codeReady.
void SessionTwoFaForm::codeChanged() { codeReady.set(isReadyCode(code.text())); }

void SessionTwoFaForm::submit() {
  const QString text = code.text().trimmed();
  const bool trusted = trustOffered_ && trust.get();
  if (FFI* global = ctx_.registry().tryFind<FFI>(QString())) {
    global->send2FA(sessionId_, text, trusted);
  } else {
    formDropReply(ctx_.bridge().sessionSend2Fa(sessionId_, text, trusted), "session_send2fa");
  }
}

ElevationRequestForm::ElevationRequestForm(WindowContext& ctx, bridge::SessionId sessionId)
    : ctx_(ctx), sessionId_(std::move(sessionId)) {}

// Returns true once a request has been sent and false when a field stops it. The user name is
// checked first, so one call reports at most one error. Fields are tested and sent untrimmed: a
// single blank passes as a user name.
bool ElevationRequestForm::submit() {
  if (logon()) {
    if (username.text().isEmpty()) {
      usernameError.set(translate(ctx_, QStringLiteral("Empty Username")));
      return false;
    }
    if (password.text().isEmpty()) {
      passwordError.set(translate(ctx_, QStringLiteral("Empty Password")));
      return false;
    }
    formDropReply(ctx_.bridge().sessionElevateWithLogon(sessionId_, username.text(), password.text()),
              "session_elevate_with_logon");
  } else {
    formDropReply(ctx_.bridge().sessionElevateDirect(sessionId_), "session_elevate_direct");
  }
  return true;
}

OsPasswordForm::OsPasswordForm(WindowContext& ctx, bridge::SessionId sessionId, bool login)
    : ctx_(ctx), sessionId_(std::move(sessionId)), login_(login) {}

// A given password replaces only the stored password, even when it is empty text; the auto-login
// flag is read from the core either way.
Task<void> OsPasswordForm::load(std::optional<QString> given) {
  if (given) {
    password.setText(*given);
  } else {
    const bridge::Outcome<std::optional<QString>> stored =
        co_await ctx_.bridge().sessionGetOption(sessionId_, QStringLiteral("os-password"));
    password.setText(stored.ok() ? stored.value().value_or(QString()) : QString());
  }
  const bridge::Outcome<std::optional<QString>> auto_ =
      co_await ctx_.bridge().sessionGetOption(sessionId_, QStringLiteral("auto-login"));
  // Any non-empty value reads as on, which is why submit() stores empty text for off: a stored "N"
  // would load as ticked.
  autoLogin.set(auto_.ok() && !auto_.value().value_or(QString()).isEmpty());
}

// Both options are stored every time, so an empty password overwrites the old one. Typing it into
// the remote session additionally needs login_ and a non-empty text.
void OsPasswordForm::submit() {
  const QString text = password.text().trimmed();
  formDropReply(ctx_.bridge().sessionPeerOption(sessionId_, QStringLiteral("os-password"), text), "session_peer_option");
  formDropReply(ctx_.bridge().sessionPeerOption(sessionId_, QStringLiteral("auto-login"),
                                            autoLogin.get() ? QStringLiteral("Y") : QString()),
            "session_peer_option");
  if (!text.isEmpty() && login_) {
    formDropReply(ctx_.bridge().sessionInputOsPassword(sessionId_, text), "session_input_os_password");
  }
}

// All or nothing: one bad item rejects the whole list. A returned list therefore has at least one
// entry, in the order received and with duplicates kept; error may be null when the caller does
// not need the reason.
std::optional<std::vector<UserSessionEntry>> parseUserSessions(const QString& json, QString* error) {
  const auto fail = [error](const QString& why) -> std::optional<std::vector<UserSessionEntry>> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  const QByteArray bytes = json.toUtf8();
  // The final false turns parse exceptions off, so bad input comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  // A list that does not decode counts as empty.
  if (doc.is_discarded()) return fail(QStringLiteral("windows_sessions is not JSON"));
  if (!doc.is_array()) return fail(QStringLiteral("windows_sessions is not a list"));
  std::vector<UserSessionEntry> out;
  out.reserve(doc.size());
  for (const auto& item : doc) {
    if (!item.is_object()) return fail(QStringLiteral("a windows session is not an object"));
    auto sid = item.find("sid");
    auto name = item.find("name");
    // The end() tests come first because the short circuit keeps a missing member from being
    // dereferenced.
    if (sid == item.end() || name == item.end() || !sid->is_string() || !name->is_string()) {
      return fail(QStringLiteral("a windows session lacks a text sid or name"));
    }
    out.push_back({QString::fromStdString(sid->get<std::string>()), QString::fromStdString(name->get<std::string>())});
  }
  // "[]" parses without trouble but offers nothing to choose from, so it is reported like a
  // decoding failure.
  if (out.empty()) return fail(QStringLiteral("no windows session"));
  return out;
}

QString restartQuestion(WindowContext& ctx, const QString& username, const QString& hostname, const QString& id) {
  return translate(ctx, QStringLiteral("Are you sure you want to restart")) + QStringLiteral(" \n") + username +
         QLatin1Char('@') + hostname + QLatin1Char('(') + id + QStringLiteral(") ?");
}

QString elevationRequestTag(const bridge::SessionId& sessionId) {
  return sessionId.toText() + QStringLiteral("-request-elevation");
}

QString elevationWaitTag(const bridge::SessionId& sessionId) { return sessionId.toText() + QStringLiteral("-wait-uac"); }

// Gives the same tag as elevationWaitTag() when type is "wait-uac", so those two name the same
// dialog.
QString elevationTypeTag(const bridge::SessionId& sessionId, const QString& type) {
  return sessionId.toText() + QLatin1Char('-') + type;
}

QString onBlockMessage(WindowContext& ctx, const QString& type, const QString& text) {
  // Any type containing "uac", such as "on-uac", gets one line break before the tip;
  // "on-foreground-elevated" gets a blank line.
  const QString gap = type.contains(QStringLiteral("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n");
  return translate(ctx, text) + gap + translate(ctx, QStringLiteral("request_elevation_tip"));
}

}  // namespace ui
