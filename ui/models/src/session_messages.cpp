/*
 * Turns the core's message events for a session into dialogs, reconnects and toasts.
 * handleMsgBox() reads an event, rewrites known error texts, picks a route from type, text and
 * title, and hands over to a dialog or to one of the model's own methods. The free functions
 * before it make those decisions without touching the model, apart from the offline clock that is
 * passed in by reference. Reconnects from the restart wait, the relay hint and the message box all
 * end in FfiModel::reconnect(), which replaces the open dialogs with a connecting one.
 */
#include "ui/models/session_messages.hpp"

#include <array>
#include <memory>
#include <utility>

#include "bridge/bridge_api.hpp"
#include "bridge/event_map.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/message_box.hpp"
#include "ui/models/session_picture_models.hpp"

namespace ui {
namespace {

struct SessionErrorTextRow {
  // A row with three needles has no terminating null, so a reader must stop at the array's size;
  // qorHataMetni() walks the whole array and skips nulls.
  std::array<const char*, 3> needles;  // null-terminated list, lower case
  const char* sentence;
};

// Row order matters: a timeout that also "failed to connect" is a timeout.
const SessionErrorTextRow kSessionErrorTextRows[] = {
    {{"offline or does not exist", nullptr, nullptr},
     "Müşterinin bilgisayarına ulaşılamıyor.\n\nBilgisayar kapalı, uyku modunda ya da Tessaly çalışmıyor olabilir. "
     "Müşteriden bilgisayarı açık tutmasını isteyin ve yeniden deneyin."},
    {{"wrong password", "wrong credentials", nullptr}, "Bağlantı şifresi hatalı."},
    {{"timeout", "timed out", nullptr}, "Bağlantı zaman aşımına uğradı.\n\nİnternet bağlantısını kontrol edip yeniden deneyin."},
    {{"connection refused", "reset by peer", "connection closed"}, "Bağlantı karşı tarafça kapatıldı."},
    {{"key mismatch", nullptr, nullptr}, "Sunucu anahtarı uyuşmuyor. Her iki tarafta da güncel Tessaly kurulu olmalı."},
    {{"failed to connect", nullptr, nullptr},
     "Bağlantı kurulamadı.\n\nMüşterinin bilgisayarı çevrimdışı olabilir; açık olduğundan emin olup yeniden deneyin."},
};

// Exact and case-sensitive: "restarting" does not match "restarting-show".
bool sessionMsgIs(const QString& s, const char* word) { return s == QLatin1String(word); }

QString sessionMsgMember(const Json& evt, const char* key) {
  return bridge::memberText(evt, key).value_or(QString());
}

}  // namespace

// Replaces a known error text with a fixed Turkish sentence. The text is lowered once because the
// needles are lower case, and the first matching row wins: "Failed to connect: timed out" gets the
// timeout sentence, since that row stands before "failed to connect". Text without a match comes
// back unchanged, original case included.
QString qorHataMetni(const QString& text) {
  const QString lower = text.toLower();
  for (const SessionErrorTextRow& row : kSessionErrorTextRows) {
    for (const char* needle : row.needles) {
      if (needle != nullptr && lower.contains(QLatin1String(needle))) return QString::fromUtf8(row.sentence);
    }
  }
  return text;
}

SessionMsgBoxEvent readSessionMsgBox(const Json& evt) {
  SessionMsgBoxEvent e;
  e.type = sessionMsgMember(evt, "type");
  e.title = sessionMsgMember(evt, "title");
  // The text is rewritten here, before any routing, so later comparisons see the replaced
  // sentence. A text that is compared literally further on must therefore contain none of the
  // needles.
  e.text = qorHataMetni(sessionMsgMember(evt, "text"));
  e.link = sessionMsgMember(evt, "link");
  e.hasRetry = bridge::memberBool(evt, "hasRetry").value_or(false);
  return e;
}

// The type decides first, then the text, then the title. A message of type "on-uac" goes to
// onBlock whatever its title is, and a "Privacy mode" title counts only when neither the type nor
// the text has matched. Whatever is left becomes a plain message box.
SessionMsgRoute sessionMsgRoute(const QString& type, const QString& title, const QString& text) {
  struct RouteByType {
    const char* type;
    SessionMsgRoute route;
  };
  static const RouteByType kRoutes[] = {
      {"re-input-password", SessionMsgRoute::wrongPassword},
      {"input-2fa", SessionMsgRoute::enter2Fa},
      {"input-password", SessionMsgRoute::enterPassword},
      {"terminal-admin-login", SessionMsgRoute::userLogin},
      {"terminal-admin-login-password", SessionMsgRoute::userLoginAndPassword},
      {"restarting", SessionMsgRoute::restartWait},
      {"restarting-show", SessionMsgRoute::restartShow},
      {"wait-remote-accept-nook", SessionMsgRoute::waitAccept},
      {"on-uac", SessionMsgRoute::onBlock},
      {"on-foreground-elevated", SessionMsgRoute::onBlock},
      {"wait-uac", SessionMsgRoute::waitUac},
      {"elevation-error", SessionMsgRoute::elevationError},
      {"relay-hint", SessionMsgRoute::relayHint},
      {"relay-hint2", SessionMsgRoute::relayHint},
  };
  for (const RouteByType& r : kRoutes) {
    if (sessionMsgIs(type, r.type)) return r.route;
  }
  if (sessionMsgIs(text, kWaitingForImageText)) return SessionMsgRoute::waitingForImage;
  if (sessionMsgIs(title, "Privacy mode")) return SessionMsgRoute::privacyFailed;
  return SessionMsgRoute::messageBox;
}

// The substring test also covers longer types such as "elevation-error". "restarting-show" is not
// matched here, but its route calls reconnect(), which turns relative mouse mode off itself.
bool msgLeavesRelativeMouseMode(const QString& type, const QString& title) {
  return sessionMsgIs(title, "Connection Error") || sessionMsgIs(type, "restarting") ||
         type.contains(QLatin1String("error"));
}

// Narrower than msgLeavesRelativeMouseMode(): an error type under some other title does not ask
// for a note.
bool msgMayAskNoteAtEnd(const QString& type, const QString& title) {
  return sessionMsgIs(title, "Connection Error") || sessionMsgIs(type, "restarting");
}

// All three values must match exactly. "Remote desktop is offline" contains none of the needles in
// the error table, so it arrives here unreplaced.
bool isOfflineReport(const QString& type, const QString& title, const QString& text) {
  return sessionMsgIs(type, "error") && sessionMsgIs(title, "Connection Error") &&
         sessionMsgIs(text, "Remote desktop is offline");
}

// The first call starts the clock in since and allows the retry; later calls compare against that
// start until the caller resets it. The division drops the fraction, so 1999 ms counts as 1
// second, and exactly kOfflineRetrySeconds is already too late.
bool offlineRetryAllowed(std::optional<int64_t>& since, int64_t nowMs) {
  if (!since) {
    since = nowMs;
    return true;
  }
  return (nowMs - *since) / 1000 < kOfflineRetrySeconds;
}

QString relayHintText(WindowContext& ctx, const QString& text) {
  QString shown = translate(ctx, text);
  // Tests the raw text and not the translation, so the result does not depend on the window's
  // language.
  if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104"))) {
    shown += QStringLiteral("\n\n") + translate(ctx, QStringLiteral("relay_hint_tip"));
  }
  return shown;
}

// The order of the pushes is the order on screen. "relay-hint" gives Close, Connect via relay,
// Retry; "relay-hint2" gives Close, Retry and then the relay button with its own background. Any
// other type gets Close and Retry only.
std::vector<RelayHintButton> relayHintButtons(const QString& type) {
  std::vector<RelayHintButton> out;
  out.push_back({"Close", RelayHintAction::close, true, std::nullopt});
  if (sessionMsgIs(type, "relay-hint")) out.push_back({"Connect via relay", RelayHintAction::relay, true, std::nullopt});
  out.push_back({"Retry", RelayHintAction::retry, false, std::nullopt});
  if (sessionMsgIs(type, "relay-hint2")) {
    out.push_back({"Connect via relay", RelayHintAction::relay, false, kRelayButtonGreen});
  }
  return out;
}

// Has the same shape as cancelMsgBoxTag(), so a cancel event whose tag equals the dialog's type
// finds this dialog.
QString relayHintTag(const bridge::SessionId& sessionId, const QString& type) {
  return sessionId.toText() + QLatin1Char('-') + type;
}

QString waitingForImageTag(const bridge::SessionId& sessionId) {
  return sessionId.toText() + QStringLiteral("-waiting-for-image");
}

QString cancelMsgBoxTag(const bridge::SessionId& sessionId, const QString& tag) {
  return sessionId.toText() + QLatin1Char('-') + tag;
}

SessionToast readSessionToast(WindowContext& ctx, const Json& evt) {
  SessionToast t;
  const QString type = bridge::memberText(evt, "type").value_or(QStringLiteral("info"));
  const QString text = sessionMsgMember(evt, "text");
  const int64_t duration = bridge::memberInt(evt, "dur_msec").value_or(2000);
  // A negative duration becomes 0; a missing one has already become 2000 ms.
  t.options.durationMs = duration < 0 ? 0 : duration;
  t.options.closeOnClick = true;
  // An event without text asks for a loading toast. It returns early, so it carries neither the
  // error flag nor the tag, whatever type was sent.
  if (text.isEmpty()) {
    t.options.loading = true;
    return t;
  }
  t.text = translate(ctx, text);
  t.options.error = type.contains(QLatin1String("error"));
  t.options.tag = QString::fromLatin1(kSessionToastTag);
  return t;
}

// Returns null when no views are registered in the window; callers have to check, and
// sessionViewsOrLog() adds the log line for that case.
SessionMessageViews* sessionMessageViews(WindowContext& ctx) {
  return ctx.registry().tryFind<SessionMessageViews>(QString());
}

// The session model's message boxes, reconnects and notices. Everything
// that waits or fires later holds the session object weakly and does
// nothing once it is gone.

namespace {

const zyk_common::log::Target kSessionMessagesLog{"ui::models"};

// The views, or a debug line naming what could not be shown.
SessionMessageViews* sessionViewsOrLog(WindowContext& ctx, const char* what) {
  SessionMessageViews* views = sessionMessageViews(ctx);
  if (views == nullptr) ZLOG_DEBUG(kSessionMessagesLog, "no session message views for {}", what);
  return views;
}

// Closes the connection tab while its session object lives.
std::function<void()> sessionCloseAction(std::weak_ptr<FFI> weak) {
  // Holds the session weakly, because the action is stored inside dialogs and a strong pointer
  // there would keep the session alive.
  return [weak] {
    if (auto f = weak.lock()) closeConnection(f->ctx());
  };
}

// The end-of-connection note, then the close of the tab unless the note
// dialog answered true (the user kept the connection or reconnected).
Task<void> sessionNoteThenClose(std::weak_ptr<FFI> weak, QString type, QString title, QString text,
                                bool keepOnTrue, bool clearOffline) {
  bridge::Future<bool> asked;
  {
    // The strong pointer lives only in this block, so the wait below does not keep the session
    // alive while the note dialog is open.
    auto f = weak.lock();
    if (!f) co_return;
    asked = f->settingsDialogs().showConnEndAuditDialogCloseCanceled(*f, type, title, text);
  }
  const bridge::Outcome<bool> answer = co_await std::move(asked);
  // The session may have gone during the wait, so it is locked again before anything is touched.
  auto f = weak.lock();
  if (!f) co_return;
  const bool kept = answer.ok() && answer.value();
  // With keepOnTrue false the tab closes whatever the answer was. With it true, only a successful
  // true keeps the tab; a failed call counts as false and closes it.
  if (!(keepOnTrue && kept)) closeConnection(f->ctx());
  if (clearOffline) f->ffiModel->offlineSince.reset();
}

// "restarting": reconnect now without a dialog and again after 5 s unless
// the session came back meanwhile; repeats while waiting are ignored.
void sessionWaitForPeerRestart(FfiModel& model, const bridge::SessionId& sid, OverlayDialogManager& dm) {
  WindowContext& ctx = model.ctx();
  // An active timer means a restart is already being waited for. Without this return, each
  // repeated event would send another reconnect and start another timer.
  if (model.restartReconnectTimer && ctx.timers().isActive(*model.restartReconnectTimer)) return;
  if (auto ffi = model.parent.lock()) ffi->inputModel->setRelativeMouseMode(false);
  model._cancelPendingMonitorRestore();
  static_cast<void>(ctx.bridge().sessionReconnect(sid, false));
  model.clearPermissions();
  std::weak_ptr<FFI> weak = model.parent;
  // The manager is a plain reference owned elsewhere, so its lifetime token is captured beside the
  // pointer and tested before the pointer is used.
  std::weak_ptr<bool> managerAlive = dm.lifetime();
  OverlayDialogManager* manager = &dm;
  model.restartReconnectTimer = ctx.timers().singleShot(kRestartReconnectMs, [weak, managerAlive, manager, sid] {
    auto f = weak.lock();
    if (!f) return;
    // Cleared first, so the model does not keep the id of a timer that has already fired.
    f->ffiModel->restartReconnectTimer.reset();
    // The session object can outlive its closing, so holding it is not enough: a closed session
    // must not be reconnected.
    if (f->closed || managerAlive.expired()) return;
    f->ffiModel->reconnect(*manager, sid, false);
  });
}

}  // namespace

// Entry point for message events. Relative mouse mode is left before a dialog opens for errors and
// restarts, and each route gets the already rewritten text.
void FfiModel::handleMsgBox(const Json& evt, const bridge::SessionId& sid) {
  auto ffi = parent.lock();
  if (!ffi) return;
  // Kept as a local copy, so the strings passed to the dialogs below do not depend on evt.
  const SessionMsgBoxEvent m = readSessionMsgBox(evt);
  if (msgLeavesRelativeMouseMode(m.type, m.title)) ffi->inputModel->setRelativeMouseMode(false);
  OverlayDialogManager& dm = ffi->dialogManager();
  SettingsDialogs& dialogs = ffi->settingsDialogs();
  switch (sessionMsgRoute(m.type, m.title, m.text)) {
    case SessionMsgRoute::wrongPassword:
      dialogs.wrongPasswordDialog(sid, dm, m.type, m.title, m.text);
      break;
    case SessionMsgRoute::enter2Fa:
      dialogs.enter2FaDialog(sid, dm);
      break;
    case SessionMsgRoute::enterPassword:
      dialogs.enterPasswordDialog(sid, dm);
      break;
    case SessionMsgRoute::userLogin:
      dialogs.enterUserLoginDialog(sid, dm);
      break;
    case SessionMsgRoute::userLoginAndPassword:
      dialogs.enterUserLoginAndPasswordDialog(sid, dm);
      break;
    case SessionMsgRoute::restartWait:
      sessionWaitForPeerRestart(*this, sid, dm);
      break;
    case SessionMsgRoute::restartShow:
      // Restart state is reset before the reconnect, so this route begins without what an earlier
      // "restarting" message left behind.
      resetRestartReconnectState();
      reconnect(dm, sid, false);
      break;
    case SessionMsgRoute::waitAccept:
      dialogs.showWaitAcceptDialog(m.type, m.title, m.text, dm);
      break;
    case SessionMsgRoute::onBlock:
      dialogs.showOnBlockDialog(sid, m.type, m.title, m.text, dm);
      break;
    case SessionMsgRoute::waitUac:
      dialogs.showWaitUacDialog(sid, dm, m.type);
      break;
    case SessionMsgRoute::elevationError:
      dialogs.showElevationError(sid, m.type, m.title, m.text, dm);
      break;
    case SessionMsgRoute::relayHint:
      showRelayHintDialog(sid, m.type, m.title, m.text, dm);
      break;
    case SessionMsgRoute::waitingForImage:
      showConnectedWaitingForImage(dm, sid, m.type, m.title, m.text);
      break;
    case SessionMsgRoute::privacyFailed:
      showPrivacyFailedDialog(sid, m.type, m.title, m.text, m.link, m.hasRetry, dm);
      break;
    case SessionMsgRoute::messageBox:
      // The or stops early: when the event already asks for a retry, shouldAutoRetryOnOffline() is
      // not called and does not start the offline clock.
      showMsgBox(sid, m.type, m.title, m.text, m.link,
                 m.hasRetry || shouldAutoRetryOnOffline(m.type, m.title, m.text), dm);
      break;
  }
}

// Works even if the session object can no longer be locked; only the mouse mode step needs it.
// With forceRelay true the core is asked to reconnect through a relay.
void FfiModel::reconnect(OverlayDialogManager& dialogManager, const bridge::SessionId& sid, bool forceRelay) {
  auto ffi = parent.lock();
  if (ffi) ffi->inputModel->setRelativeMouseMode(false);
  _cancelPendingMonitorRestore();
  static_cast<void>(ctx_.bridge().sessionReconnect(sid, forceRelay));
  clearPermissions();
  // Has to come before showLoading(): the other way round, the new connecting dialog would be
  // dismissed along with the old ones.
  dialogManager.dismissAll();
  if (SessionMessageViews* views = sessionViewsOrLog(ctx_, "the connecting dialog")) {
    views->showLoading(dialogManager, translate(ctx_, QStringLiteral("Connecting...")), sessionCloseAction(parent));
  }
}

// Takes one of three ways. With a note wanted and no retry, the note dialog replaces the message
// box. With a retry, the box gets a reconnect action and a timeout, and the note, if wanted, is
// tied to its submit. Otherwise a plain box is shown.
void FfiModel::showMsgBox(const bridge::SessionId& sid, const QString& type, const QString& title,
                          const QString& text, const QString& link, bool hasRetry,
                          OverlayDialogManager& dialogManager) {
  auto ffi = parent.lock();
  // The cheap test on type and title stands before the dialog layer's check, so unrelated messages
  // never reach that check.
  const bool noteAtEnd =
      ffi && msgMayAskNoteAtEnd(type, title) && ffi->settingsDialogs().allowAskForNoteAtEndOfConnection(*ffi, false);
  if (noteAtEnd && !hasRetry) {
    // The first false means the answer cannot keep the tab open; the true clears the offline clock
    // after the close.
    spawn(ctx_, "end-of-connection note", sessionNoteThenClose(parent, type, title, text, false, true));
    return;
  }
  SessionMsgBoxRequest request{sid, type, title, text, link};
  if (hasRetry) {
    std::weak_ptr<FFI> weak = parent;
    // The box hands back the manager and id to use, so only the session has to be captured, and
    // weakly.
    request.reconnect = [weak](OverlayDialogManager& m, const bridge::SessionId& id, bool relay) {
      if (auto f = weak.lock()) f->ffiModel->reconnect(m, id, relay);
    };
    request.reconnectTimeout = kMsgBoxReconnectSeconds;
    if (noteAtEnd) {
      WindowContext* c = &ctx_;
      // Leaving the box then runs the note and closes the tab, where a retry goes through
      // request.reconnect.
      request.onSubmit = [c, weak, type, title, text] {
        spawn(*c, "end-of-connection note", sessionNoteThenClose(weak, type, title, text, false, false));
      };
    }
  }
  if (SessionMessageViews* views = sessionViewsOrLog(ctx_, "a message box")) views->msgBox(dialogManager, request);
  offlineSince.reset();
}

bool FfiModel::shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text) {
  // Returning here leaves offlineSince untouched, so messages that are not offline reports do not
  // start the clock.
  if (!isOfflineReport(type, title, text) || !pi.isSet()) return false;
  return offlineRetryAllowed(offlineSince, ctx_.clock().monotonicMs());
}

void FfiModel::showPrivacyFailedDialog(const bridge::SessionId& sid, const QString& type, const QString& title,
                                       const QString& text, const QString& link, bool hasRetry,
                                       OverlayDialogManager& dialogManager) {
  std::weak_ptr<FFI> weak = parent;
  std::weak_ptr<bool> managerAlive = dialogManager.lifetime();
  OverlayDialogManager* manager = &dialogManager;
  // The box is delayed, so the lambda takes copies of the texts and the id; the references passed
  // in need not be valid when the timer fires.
  ctx_.timers().singleShot(kPrivacyFailedDelayMs, [=] {
    auto f = weak.lock();
    // Either the session or its dialog manager may be gone by now, and both are needed to show the
    // box.
    if (!f || managerAlive.expired()) return;
    f->ffiModel->showMsgBox(sid, type, title, text, link, hasRetry, *manager);
  });
}

void FfiModel::showRelayHintDialog(const bridge::SessionId& sid, const QString& type, const QString& title,
                                   const QString& text, OverlayDialogManager& dialogManager) {
  // Built before the branch because both the note and the dialog use the extended text.
  const QString shown = relayHintText(ctx_, text);
  auto ffi = parent.lock();
  if (ffi && pi.isSet() && ffi->settingsDialogs().allowAskForNoteAtEndOfConnection(*ffi, false)) {
    // Here a true answer does keep the tab open, unlike the calls in showMsgBox(), and the offline
    // clock is left alone.
    spawn(ctx_, "end-of-connection note", sessionNoteThenClose(parent, type, title, shown, true, false));
    return;
  }
  std::weak_ptr<FFI> weak = parent;
  std::weak_ptr<bool> managerAlive = dialogManager.lifetime();
  OverlayDialogManager* manager = &dialogManager;
  SessionChoiceDialog dialog;
  dialog.tag = relayHintTag(sid, type);
  dialog.type = type;
  dialog.title = title;
  dialog.text = shown;
  // Closing the tab needs only the session. The manager is tested after the close, right before
  // its use, so the dismissal is skipped if the manager is gone by then.
  auto close = [weak, managerAlive, manager, tag = dialog.tag] {
    auto f = weak.lock();
    if (!f) return;
    closeConnection(f->ctx());
    if (!managerAlive.expired()) manager->dismissByTag(tag);
  };
  // Builds one action for each button: relay is fixed when the action is made, so Retry and
  // Connect via relay share this code and differ only in that value.
  auto reconnectWith = [weak, managerAlive, manager, sid](bool relay) {
    return [weak, managerAlive, manager, sid, relay] {
      auto f = weak.lock();
      if (!f || managerAlive.expired()) return;
      f->ffiModel->reconnect(*manager, sid, relay);
    };
  };
  for (const RelayHintButton& b : relayHintButtons(type)) {
    // Wrapping close in std::function gives the branches a common type; the lambdas have distinct
    // types that a conditional expression could not combine.
    std::function<void()> action = b.action == RelayHintAction::close   ? std::function<void()>(close)
                                   : b.action == RelayHintAction::relay ? reconnectWith(true)
                                                                        : reconnectWith(false);
    dialog.buttons.push_back({QString::fromLatin1(b.label), b.outlined, b.background, std::move(action)});
  }
  // Cancelling the dialog does the same as its Close button, so dismissing the hint ends the
  // connection.
  dialog.onCancel = close;
  if (SessionMessageViews* views = sessionViewsOrLog(ctx_, "the relay hint")) views->choiceDialog(dialogManager, dialog);
}

void FfiModel::showConnectedWaitingForImage(OverlayDialogManager& dialogManager, const bridge::SessionId& sid,
                                            const QString& type, const QString& title, const QString& text) {
  // An image may have arrived before the message was handled, in which case there is nothing to
  // wait for and no dialog opens.
  if (!awaitingFirstImage() || dialogManager.qorVar()) return;
  SessionChoiceDialog dialog;
  dialog.tag = waitingForImageTag(sid);
  dialog.type = type;
  dialog.title = title;
  dialog.text = text;
  dialog.buttons.push_back({QStringLiteral("Cancel"), true, std::nullopt, sessionCloseAction(parent)});
  dialog.onCancel = sessionCloseAction(parent);
  if (SessionMessageViews* views = sessionViewsOrLog(ctx_, "the waiting-for-image dialog")) {
    views->choiceDialog(dialogManager, dialog);
  }
  waitingDialogShown.set(true);
  // A repeated message restarts the wait; without the cancel, an earlier timer would still fire
  // and act on its own.
  if (waitingDialogTimer) ctx_.timers().cancel(*waitingDialogTimer);
  std::weak_ptr<FFI> weak = parent;
  waitingDialogTimer = ctx_.timers().singleShot(kWaitingDialogMs, [weak, sid] {
    auto f = weak.lock();
    if (!f) return;
    FfiModel& model = *f->ffiModel;
    model.waitingDialogTimer.reset();
    // Tested again when the timer fires, because the first image may have come meanwhile. A wait
    // caused by a texture switch is left out too.
    if (model.awaitingFirstImage() && !model.textureSwitching) {
      static_cast<void>(f->ctx().bridge().sessionInputOsPassword(sid, QString()));
    }
  });
  static_cast<void>(ctx_.bridge().sessionOnWaitingForImageDialogShow(sid));
}

// Switching the render mode makes the session wait for a first image again, so the waiting dialog
// is reused with fixed texts in place of an event's.
void FfiModel::_handleUseTextureRender(const Json& evt, const bridge::SessionId& sid) {
  auto ffi = parent.lock();
  if (!ffi) return;
  // Only the exact text "Y" turns it on; a missing member compares unequal and turns it off.
  ffi->imageModel->setUseTextureRender(bridge::memberText(evt, "v") == QStringLiteral("Y"));
  // Must be set before the call below, which returns at once when no first image is awaited.
  awaitingFirstImage.set(true);
  // Set before the dialog starts its timer, whose callback reads this flag to skip the OS password
  // call.
  textureSwitching = true;
  showConnectedWaitingForImage(ffi->dialogManager(), sid, QStringLiteral("success"), QStringLiteral("Successful"),
                               QString::fromLatin1(kWaitingForImageText));
}

void FfiModel::handleToast(const Json& evt) {
  const SessionToast toast = readSessionToast(ctx_, evt);
  ctx_.toasts().showNotice(toast.text, toast.options);
}

void FfiModel::cancelMsgBox(const Json& evt, const bridge::SessionId& sid) {
  auto ffi = parent.lock();
  if (!ffi) return;
  // The tag is prefixed with the session id, so an event with tag "relay-hint" dismisses that
  // dialog for this session and leaves those of other sessions open.
  ffi->dialogManager().dismissByTag(cancelMsgBoxTag(sid, bridge::memberText(evt, "tag").value_or(QString())));
}

void FfiModel::handleMultipleWindowsSession(const Json& evt, const bridge::SessionId& sid) {
  auto ffi = parent.lock();
  if (!ffi) return;
  // The session list is handed on as undecoded text, and a missing member goes on as empty text,
  // so judging the content is left to whoever decodes it.
  ffi->settingsDialogs().showWindowsSessionsDialog(
      translate(ctx_, QStringLiteral("Multiple Windows sessions found")),
      translate(ctx_, QStringLiteral("Please select the session you want to connect to")), ffi->dialogManager(),
      sid, bridge::memberText(evt, "windows_sessions").value_or(QString()));
}

}  // namespace ui
