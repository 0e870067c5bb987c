#pragma once
// How a session shows what the core reports about its course: "msgbox"
// events become a dialog chosen by their type, known connection failures
// are rewritten into fixed sentences, a failed direct connection offers
// relay and retry, the waiting-for-image dialog stands until the first
// frame, and "toast" events become short notices. The rules here are pure;
// the session model (`FfiModel`) keeps the timers and flags and calls them.
// The dialogs are drawn by the views behind `SessionMessageViews`.

#include <QRgb>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "bridge/types.hpp"
#include "ui/core/json.hpp"
#include "ui/platform/host_services.hpp"

namespace ui {

class WindowContext;
class OverlayDialogManager;

// Known connection failures in fixed sentences: the text is matched in lower
// case against each row's substrings, in row order, and the first row that
// matches gives the sentence; any other text comes back unchanged.
QString qorHataMetni(const QString& text);

// The members of a "msgbox" event: "text" goes through `qorHataMetni`;
// missing texts read as empty; "hasRetry" is the text "true" (or the JSON
// boolean true).
struct SessionMsgBoxEvent {
  QString type;
  QString title;
  QString text;
  QString link;
  bool hasRetry = false;
};
SessionMsgBoxEvent readSessionMsgBox(const Json& evt);

// What a "msgbox" event opens, by its type, then its text, then its title.
enum class SessionMsgRoute {
  wrongPassword,          // "re-input-password"
  enter2Fa,               // "input-2fa"
  enterPassword,          // "input-password"
  userLogin,              // "terminal-admin-login"
  userLoginAndPassword,   // "terminal-admin-login-password"
  restartWait,            // "restarting": reconnect after 5 s, no dialog
  restartShow,            // "restarting-show": reconnect now
  waitAccept,             // "wait-remote-accept-nook"
  onBlock,                // "on-uac", "on-foreground-elevated"
  waitUac,                // "wait-uac"
  elevationError,         // "elevation-error"
  relayHint,              // "relay-hint", "relay-hint2"
  waitingForImage,        // text "Connected, waiting for image..."
  privacyFailed,          // title "Privacy mode": the message box 3 s later
  messageBox,             // everything else
};
SessionMsgRoute sessionMsgRoute(const QString& type, const QString& title, const QString& text);

// A connection error or a restart ends relative mouse mode.
bool msgLeavesRelativeMouseMode(const QString& type, const QString& title);

// Whether the end-of-connection note belongs to this message: a connection
// error or a peer restart.
bool msgMayAskNoteAtEnd(const QString& type, const QString& title);

// The offline report that qualifies for an automatic retry.
bool isOfflineReport(const QString& type, const QString& title, const QString& text);

// The automatic retry of an offline peer: the first qualifying report
// starts the period (`since` becomes `nowMs`); reports within 30 whole
// seconds of it retry. Showing a message box ends the period (the caller
// clears `since`), so the next report starts anew.
inline constexpr int64_t kOfflineRetrySeconds = 30;
bool offlineRetryAllowed(std::optional<int64_t>& since, int64_t nowMs);

// The relay-hint dialog's text: the translated message, then "\n\n" and the
// translated "relay_hint_tip", which is left out when the message names the
// connection-reset codes "10054" or "104".
QString relayHintText(WindowContext& ctx, const QString& text);

enum class RelayHintAction { close, relay, retry };
struct RelayHintButton {
  const char* label;  // untranslated
  RelayHintAction action;
  bool outlined;
  std::optional<QRgb> background;
};
inline constexpr QRgb kRelayButtonGreen = 0xFF388E3C;
// Left to right: Close, ["Connect via relay" outlined for "relay-hint"],
// Retry, ["Connect via relay" filled green for "relay-hint2"].
std::vector<RelayHintButton> relayHintButtons(const QString& type);

// Tags of the session's own dialogs.
QString relayHintTag(const bridge::SessionId& sessionId, const QString& type);
QString waitingForImageTag(const bridge::SessionId& sessionId);
QString cancelMsgBoxTag(const bridge::SessionId& sessionId, const QString& tag);

inline constexpr const char* kWaitingForImageText = "Connected, waiting for image...";
inline constexpr int64_t kRestartReconnectMs = 5000;
inline constexpr int64_t kWaitingDialogMs = 1500;
inline constexpr int64_t kPrivacyFailedDelayMs = 3000;
inline constexpr int kMsgBoxReconnectSeconds = 1;

// A "toast" event as a notice: the duration is "dur_msec" (2000 when
// missing, never below 0); an empty text is a loading notice, any other a
// text notice of the translated text (red when the type names an error)
// that closes on a click and replaces the text notice still shown.
struct SessionToast {
  QString text;
  ToastOptions options;
};
inline constexpr const char* kSessionToastTag = "session-toast";
SessionToast readSessionToast(WindowContext& ctx, const Json& evt);

// What the session's dialogs need of the views. Start-up registers the
// widgets (ui/views) in the window's registry under the empty tag; tests
// register a recording one.
struct SessionMsgBoxRequest {
  bridge::SessionId sessionId;
  QString type;
  QString title;
  QString text;
  QString link;
  // The Reconnect count-down (given together with `reconnectTimeout`).
  std::function<void(OverlayDialogManager&, const bridge::SessionId&, bool forceRelay)> reconnect{};
  std::optional<int> reconnectTimeout{};
  std::function<void()> onSubmit{};
};

struct SessionDialogButton {
  QString label;  // untranslated
  bool outlined = false;
  std::optional<QRgb> background{};
  std::function<void()> onPressed{};
};

// A dialog (at most 500 wide) with the message body of (type, title, text)
// and a row of buttons; `onCancel` is also Escape's.
struct SessionChoiceDialog {
  QString tag;
  QString type;
  QString title;
  QString text;
  std::vector<SessionDialogButton> buttons;
  std::function<void()> onCancel{};
};

class SessionMessageViews {
 public:
  virtual ~SessionMessageViews() = default;
  // The standard message box (closing every other dialog of the manager).
  virtual void msgBox(OverlayDialogManager& manager, const SessionMsgBoxRequest& request) = 0;
  virtual void choiceDialog(OverlayDialogManager& manager, const SessionChoiceDialog& dialog) = 0;
  // The loading dialog; answers its tag.
  virtual QString showLoading(OverlayDialogManager& manager, const QString& text, std::function<void()> onCancel) = 0;
};

// The window's registered views, or null (then a dialog is a debug line).
SessionMessageViews* sessionMessageViews(WindowContext& ctx);

}  // namespace ui
