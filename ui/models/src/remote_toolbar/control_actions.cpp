/*
 * Builds the session toolbar's list of control actions and carries out the ones that need more
 * than a single call. toolbarControls decides from the peer, permissions and connection type which
 * entries exist; their callbacks later look the session up again through a weak pointer. Two flows
 * share ToolbarWindowState: the OS password entry with its edit icon, and the Wayland keyboard
 * consent. For the latter, sending the clipboard may first open a WaylandKeyboardPrompt, whose
 * confirmation sends the text and then records the consent.
 */
#include "ui/models/remote_toolbar/control_actions.hpp"

#include <app/host_services.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/message_box.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/remote_window_state.hpp"
#include "ui/models/session_messages.hpp"
#include "ui/models/session_state_models.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kControlsLog{"ui::models::remote_toolbar"};

constexpr int kControlsMainWindowId = 0;

std::string controlsErrorText(const bridge::BridgeError& e) { return e.toString().toStdString(); }

// Rethrowing is the way to reach the exception's type; anything not derived from std::exception
// has no text to offer.
std::string controlsExceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

QString controlsTr(WindowContext& ctx, const char* key) { return translate(ctx, QString::fromUtf8(key)); }

// A task started from a menu action: its failure is logged and dropped.
void controlsStartAction(WindowContext& ctx, const char* name, Task<void> task) {
  spawn(ctx, name, std::move(task));
}

// A permission the peer has not mentioned counts as granted; it takes an explicit false to deny.
// With no "restart" entry in the map, the restart action is still offered.
bool controlsGranted(const FfiModel& model, const char* key) {
  auto it = model.permissions->find(QString::fromLatin1(key));
  return it == model.permissions->end() || it->second;
}

Task<void> connectWithToken(WindowContext& ctx, std::weak_ptr<FFI> weak, ToolbarConnectRequest request) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  auto token = ctx.bridge().sessionGetConnToken(ffi->sessionId);
  // The token is optional: if it cannot be read, the request goes out without one.
  if (token) request.connToken = token.value();
  // Dropped before the await, so a slow connect does not keep the session alive.
  ffi.reset();
  auto* connector = ctx.registry().tryFind<ToolbarConnector>(QString());
  if (connector == nullptr) {
    ZLOG_DEBUG(kControlsLog, "connect {}: no connect action in this window", request.id.toStdString());
    co_return;
  }
  auto r = co_await connector->connect(request);
  if (!r) ZLOG_DEBUG(kControlsLog, "connect {}: {}", request.id.toStdString(), controlsErrorText(r.error()));
}

// An empty clipboard ends the task normally, so callers see success. A bridge error is thrown
// instead of logged, because the task is wrapped in a future and its caller decides what a failure
// means.
Task<void> sendClipboardTask(WindowContext& ctx, std::weak_ptr<FFI> weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const QString text = ctx.clipboard().text();
  if (text.isEmpty()) co_return;
  const bridge::SessionId sessionId = ffi->sessionId;
  ffi.reset();
  auto r = co_await ctx.bridge().sessionInputString(sessionId, text);
  if (!r) throw std::runtime_error(controlsErrorText(r.error()));
}

// Menu entry for sending the clipboard. It either sends at once or hands the sending over to the
// consent prompt, which calls the same sendClipboardKeystrokes once the user confirms.
Task<void> sendClipboardKeystrokesAction(WindowContext& ctx, std::weak_ptr<FFI> weak, QString peerId) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const auto consent = mainGetPeerBoolOptionSync(ctx, peerId);
  const PeerInfo& pi = ffi->ffiModel->pi;
  const bool waylandPeer = pi.platform == QStringLiteral("Linux") && pi.isWayland();
  const QString sessionText = ffi->sessionId.toText();
  // A stored consent that cannot be read counts as not given, so the user is asked again unless
  // this connection already has its mark.
  if (shouldShowWaylandKeyboardPrompt(ctx, consent && consent.value(), sessionText, waylandPeer)) {
    // Text input stays off while the question is open; WaylandKeyboardPrompt::submit turns it on
    // after a successful send.
    ffi->inputModel->textInputEnabled = false;
    showWaylandKeyboardInputWarningDialog(ctx, sessionText, *ffi, peerId,
                                          [&ctx, weak] { return sendClipboardKeystrokes(ctx, weak); });
    co_return;
  }
  ffi.reset();
  auto r = co_await sendClipboardKeystrokes(ctx, weak);
  if (!r) ZLOG_DEBUG(kControlsLog, "Send clipboard keystrokes: {}", controlsErrorText(r.error()));
}

// Undoes a consent in its three places: the stored peer option, this connection's mark, and the
// input model's flag. The last two are undone even if writing the option fails; the toast tells
// the user which way the write went.
Task<void> resetWaylandKeyboardChoice(WindowContext& ctx, std::weak_ptr<FFI> weak, QString peerId) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  // Taken before the session is released, since the mark below is keyed by this text and the
  // session may be gone after the await.
  const QString sessionText = ffi->sessionId.toText();
  ffi.reset();
  const QString key = QStringLiteral("allow-wayland-keyboard");
  auto r = co_await ctx.bridge().mainSetPeerOption(peerId, key, bool2option(ctx, key, false));
  if (!r) {
    ZLOG_DEBUG(kControlsLog, "Failed to clear persisted Wayland keyboard permission: {}",
               controlsErrorText(r.error()));
  }
  clearWaylandKeyboardPromptSuppressedForConnection(ctx, sessionText);
  if (auto f = weak.lock()) f->inputModel->textInputEnabled = false;
  ctx.toasts().showToast(controlsTr(ctx, r ? "Successful" : "Failed"));
}

// A peer with no BlockInputState counts as not blocked, so "block-input" is sent. Otherwise the
// state flips right after the request is issued, without waiting for the reply; a failed reply is
// just logged.
void toggleBlockInput(WindowContext& ctx, FFI& ffi, const QString& peerId) {
  auto* state = BlockInputState::tryFind(ctx, peerId);
  const bool blocked = state != nullptr && state->get();
  const QString option = blocked ? QStringLiteral("unblock-input") : QStringLiteral("block-input");
  ctx.bridge().sessionToggleOption(ffi.sessionId, option).then([option](bridge::Outcome<void> r) {
    if (!r)
      ZLOG_DEBUG(kControlsLog, "session_toggle_option {}: {}", option.toStdString(),
                 controlsErrorText(r.error()));
  });
  if (state != nullptr) state->set(!blocked);
}

Task<void> sessionNote(WindowContext& ctx, std::weak_ptr<FFI> weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const auto token = ctx.bridge().mainGetLocalOption(QStringLiteral("access_token"));
  if (!token || token.value().isEmpty()) {
    // Nobody is signed in: the note needs an account.
    FFI* global = ctx.registry().tryFind<FFI>(QString());
    auto signedIn = co_await ffi->settingsDialogs().loginDialog(global != nullptr ? *global : *ffi);
    ffi = weak.lock();
    if (!ffi) co_return;
    // A failed dialog, one that ended without an answer, and an answer of false all stop here; the
    // note needs a definite true.
    if (!signedIn || signedIn.value() != std::optional<bool>(true)) co_return;
    // The sign-in happened in this window, so the main window is asked to refresh its user. The
    // reply is not awaited, and a failure does not hold up the note.
    if (auto* ops = ctx.registry().tryFind<SessionWindowOps>(QString())) {
      ops->invokeWindowMethod(kControlsMainWindowId, "refresh_current_user", Json(""))
          .then([](bridge::Outcome<Json> r) {
            if (!r) ZLOG_DEBUG(kControlsLog, "refresh_current_user: {}", controlsErrorText(r.error()));
          });
    }
  }
  ffi->settingsDialogs().showAuditDialog(*ffi);
}

void takeScreenshot(WindowContext& ctx, FFI& ffi) {
  FfiModel& model = *ffi.ffiModel;
  const int display = model.pi.currentDisplay;
  // Display -1 stands for the merged view of all displays, which cannot be captured, so the user
  // gets a message instead of a request.
  if (display == -1) {
    if (SessionMessageViews* views = sessionMessageViews(ctx)) {
      SessionMsgBoxRequest request;
      request.sessionId = ffi.sessionId;
      request.type = QStringLiteral("custom-nook-nocancel-hasclose-info");
      request.title = QStringLiteral("Take screenshot");
      request.text = QStringLiteral("screenshot-merged-screen-not-supported-tip");
      views->msgBox(ffi.dialogManager(), request);
    } else {
      ZLOG_DEBUG(kControlsLog, "Take screenshot: no message box views");
    }
    return;
  }
  ctx.bridge()
      .sessionTakeScreenshot(ffi.sessionId, static_cast<uintptr_t>(display))
      .then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kControlsLog, "session_take_screenshot: {}", controlsErrorText(r.error()));
      });
  // At most one wait runs per model: a new request cancels the old timer, whose callback would
  // otherwise end the new wait early.
  if (model.screenshotTimer) ctx.timers().cancel(*model.screenshotTimer);
  std::weak_ptr<FFI> weak = ffi.weak();
  // While screenshotTimer is set, toolbarControls shows "Taking screenshot ..." in place of the
  // action. When the time runs out, the callback empties the field before notifying, so listeners
  // that rebuild the menu get the action back.
  model.screenshotTimer = ctx.timers().singleShot(kScreenshotWaitMs, [weak] {
    if (auto f = weak.lock()) {
      f->ffiModel->screenshotTimer.reset();
      f->ffiModel->notifyListeners();
    }
  });
  model.notifyListeners();
}

}  // namespace

// Created on first use and registered as permanent, so every caller in the window shares the same
// editing flag and consent marks.
ToolbarWindowState& toolbarWindowState(WindowContext& ctx) {
  if (auto* found = ctx.registry().tryFind<ToolbarWindowState>(QString())) return *found;
  return ctx.registry().putPermanent<ToolbarWindowState>(QString(), std::make_shared<ToolbarWindowState>());
}

// The list is a snapshot: labels and conditions are worked out now, and a later change of
// permissions, version or state shows up when the list is built again. Entries appear in the order
// they are pushed.
std::vector<TTextMenu> toolbarControls(WindowContext& ctx, const QString& id, FFI& ffi) {
  std::vector<TTextMenu> entries;
  FfiModel& model = *ffi.ffiModel;
  const PeerInfo& pi = model.pi;
  const bool remoteControl = ffi.connType == bridge::ConnType::defaultConn;
  const bool keyboard = model.keyboard();
  const bool viewOnly = model.viewOnly;
  const bool waylandPeer = pi.platform == QStringLiteral("Linux") && pi.isWayland();
  const std::weak_ptr<FFI> weak = ffi.weak();
  const bridge::SessionId sessionId = ffi.sessionId;
  // Callbacks outlive this call, so they copy this pointer, the ids and the weak session. The text
  // helper below captures locals by reference and is for use during this call alone.
  WindowContext* c = &ctx;
  auto text = [&](const char* key, std::function<void()> action) {
    entries.push_back(TTextMenu{controlsTr(ctx, key), std::move(action)});
  };
  // Fills in the peer id and stores a copy of the request in the action, so each press starts from
  // the same request and fetches a fresh token.
  auto connectAction = [c, weak, id](ToolbarConnectRequest request) {
    request.id = id;
    return [c, weak, request] { controlsStartAction(*c, "connect", connectWithToken(*c, weak, request)); };
  };

  // Offered while the Windows peer lacks sasEnabled and no elevation is running. Once sasEnabled
  // is true, this entry goes and Insert Ctrl + Alt + Del can appear.
  if (remoteControl && keyboard && model.pi.platform == QStringLiteral("Windows") && !pi.sasEnabled &&
      !ffi.elevationModel->running) {
    text("Request Elevation", [weak, sessionId] {
      if (auto f = weak.lock())
        f->settingsDialogs().showRequestElevationDialog(sessionId, f->dialogManager());
    });
  }
  if (remoteControl && keyboard) {
    // The second callback serves the edit icon inside the entry. One press can reach both
    // callbacks, which osPasswordEditing sorts out.
    entries.push_back(
        TTextMenu{controlsTr(ctx, "OS Password"),
                  [c, weak] { controlsStartAction(*c, "OS password", handleOsPasswordAction(*c, weak)); },
                  [c, weak] {
                    if (auto f = weak.lock()) handleOsPasswordEditIcon(*c, *f);
                  }});
  }
  if (remoteControl && pi.platform != QStringLiteral("Android") && keyboard) {
    text("Send clipboard keystrokes", [c, weak, id] {
      controlsStartAction(*c, "Send clipboard keystrokes", sendClipboardKeystrokesAction(*c, weak, id));
    });
  }
  if (remoteControl && waylandPeer) {
    const auto consent = mainGetPeerBoolOptionSync(ctx, id);
    // Shown when there is something to forget: either a stored consent or the mark for this
    // connection is enough.
    if ((consent && consent.value()) ||
        isWaylandKeyboardPromptSuppressedForConnection(ctx, sessionId.toText())) {
      text("wayland-keyboard-input-reset-choice-tip", [c, weak, id] {
        controlsStartAction(*c, "Reset Wayland keyboard choice", resetWaylandKeyboardChoice(*c, weak, id));
      });
    }
  }
  if (remoteControl) {
    text("Transfer file", connectAction(ToolbarConnectRequest{.isFileTransfer = true}));
    entries.push_back(TTextMenu{controlsTr(ctx, "Terminal") + QStringLiteral(" (beta)"),
                                connectAction(ToolbarConnectRequest{.isTerminal = true})});
    text("TCP tunneling", connectAction(ToolbarConnectRequest{.isTcpTunneling = true}));
    const auto accountDisabled = ctx.bridge().isDisableAccount();
    // The entry needs a definite answer that accounts are enabled; a failed query hides it too.
    if (accountDisabled && !accountDisabled.value()) {
      text("Note", [c, weak] { controlsStartAction(*c, "Note", sessionNote(*c, weak)); });
    }
    entries.push_back(TTextMenu::makeDivider());
  }
  // Linux peers get this regardless of sasEnabled; peers on other platforms need it set.
  if (remoteControl && !viewOnly && keyboard && (pi.platform == QStringLiteral("Linux") || pi.sasEnabled)) {
    text("Insert Ctrl + Alt + Del", [c, sessionId] {
      c->bridge().sessionCtrlAltDel(sessionId).then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kControlsLog, "session_ctrl_alt_del: {}", controlsErrorText(r.error()));
      });
    });
  }
  // Unlike its neighbours, this entry does not ask for keyboard permission, only for "restart" not
  // being denied.
  if (remoteControl && controlsGranted(model, "restart") &&
      (pi.platform == QStringLiteral("Linux") || pi.platform == QStringLiteral("Windows") ||
       pi.platform == QStringLiteral("Mac OS"))) {
    text("Restart remote device", [weak, id, sessionId] {
      if (auto f = weak.lock()) {
        f->settingsDialogs().showRestartRemoteDevice(f->ffiModel->pi, id, sessionId, f->dialogManager());
      }
    });
  }
  if (remoteControl && !viewOnly && keyboard) {
    text("Insert Lock", [c, sessionId] {
      c->bridge().sessionLockScreen(sessionId).then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kControlsLog, "session_lock_screen: {}", controlsErrorText(r.error()));
      });
    });
  }
  if (remoteControl && keyboard && controlsGranted(model, "block_input") &&
      pi.platform == QStringLiteral("Windows")) {
    // The label shows the state at build time. The click reads the state again in
    // toggleBlockInput, so the request follows the state at that moment.
    auto* state = BlockInputState::tryFind(ctx, id);
    const bool blocked = state != nullptr && state->get();
    text(blocked ? "Unblock user input" : "Block user input", [c, weak, id] {
      if (auto f = weak.lock()) toggleBlockInput(*c, *f, id);
    });
  }
  if (remoteControl && keyboard && pi.platform != QStringLiteral("Android")) {
    const auto newer = versionCmp(ctx, pi.version, QStringLiteral("1.2.0"));
    const auto sessions = ctx.bridge().peerGetSessionsCount(id, bridge::connTypeIndex(ffi.connType));
    // Both queries must succeed. Version 1.2.0 itself passes, as the comparison then gives 0, and
    // the peer must have exactly one session of this connection type; with two, the entry is left
    // out.
    if (newer && newer.value() >= 0 && sessions && sessions.value() == 1) {
      text("Switch Sides", [weak, id, sessionId] {
        if (auto f = weak.lock())
          f->settingsDialogs().showConfirmSwitchSidesDialog(sessionId, id, f->dialogManager());
      });
    }
  }
  // Not tied to remote control: a known peer version is enough, whatever the connection type.
  if (!pi.version.isEmpty()) {
    text("Refresh", [c, weak, sessionId] {
      auto f = weak.lock();
      if (!f) return;
      if (auto* ops = c->registry().tryFind<SessionWindowOps>(QString())) {
        ops->sessionRefreshVideo(sessionId, f->ffiModel->peerDisplays()).then([](bridge::Outcome<void> r) {
          if (!r) ZLOG_DEBUG(kControlsLog, "sessionRefreshVideo: {}", controlsErrorText(r.error()));
        });
      }
    });
  }
  if (remoteControl || ffi.connType == bridge::ConnType::viewCamera) {
    const auto supported =
        ctx.bridge().sessionGetCommonSync(sessionId, QStringLiteral("is_screenshot_supported"), QString());
    // A failed query, a missing value and any text other than "true" all hide the entry.
    if (supported && supported.value() == std::optional<QString>(QStringLiteral("true"))) {
      if (model.screenshotTimer) {
        // No action is given, so the entry merely reports the capture in progress.
        entries.push_back(TTextMenu{controlsTr(ctx, "Taking screenshot") + QStringLiteral(" ...")});
      } else {
        text("Take screenshot", [c, weak] {
          if (auto f = weak.lock()) takeScreenshot(*c, *f);
        });
      }
    }
  }
  return entries;
}

// Sends the stored OS password to the peer, or opens the dialog to set one if none is stored. A
// press that began on the edit icon is swallowed: the flag is cleared and nothing is sent.
Task<void> handleOsPasswordAction(WindowContext& ctx, std::weak_ptr<FFI> weak) {
  ToolbarWindowState& state = toolbarWindowState(ctx);
  if (state.osPasswordEditing) {
    // The press belonged to the edit icon.
    state.osPasswordEditing = false;
    co_return;
  }
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const bridge::SessionId sessionId = ffi->sessionId;
  // Released over the await and locked again afterwards, so a session that closed meanwhile ends
  // the action before a password is sent or a dialog opened.
  ffi.reset();
  auto stored = co_await ctx.bridge().sessionGetOption(sessionId, QStringLiteral("os-password"));
  ffi = weak.lock();
  if (!ffi) co_return;
  if (!stored) {
    ZLOG_DEBUG(kControlsLog, "OS password: {}", controlsErrorText(stored.error()));
    co_return;
  }
  // The password lives only for this call and is never logged.
  const QString password = stored.value().value_or(QString());
  if (!password.isEmpty()) {
    ctx.bridge().sessionInputOsPassword(sessionId, password).then([](bridge::Outcome<void> r) {
      // The error text is left out here, unlike in the other log lines, in keeping with the rule
      // above.
      if (!r) ZLOG_DEBUG(kControlsLog, "session_input_os_password failed");
    });
    co_return;
  }
  WindowContext* c = &ctx;
  // Reached when the stored password is missing or empty.
  ffi->settingsDialogs().showSetOSPassword(sessionId, true, ffi->dialogManager(), QString(),
                                           [c] { toolbarWindowState(*c).osPasswordEditing = false; });
}

void handleOsPasswordEditIcon(WindowContext& ctx, FFI& ffi) {
  // Must be set before the entry's own action runs for the same press, or handleOsPasswordAction
  // would go on to send the password. That action clears it again, and so does the dialog's
  // callback.
  toolbarWindowState(ctx).osPasswordEditing = true;
  WindowContext* c = &ctx;
  ffi.settingsDialogs().showSetOSPassword(ffi.sessionId, false, ffi.dialogManager(), std::nullopt,
                                          [c] { toolbarWindowState(*c).osPasswordEditing = false; });
}

// Asks only Wayland peers with neither a stored consent nor a mark for this connection. A stored
// consent wins without the mark being looked at.
bool shouldShowWaylandKeyboardPrompt(WindowContext& ctx, bool storedConsent, const QString& sessionId,
                                     bool isWaylandPeer) {
  if (!isWaylandPeer || storedConsent) return false;
  return !isWaylandKeyboardPromptSuppressedForConnection(ctx, sessionId);
}

// The marks live in the window's state and are keyed by session id text, so a consent that was not
// stored covers this session and not the peer's next one.
bool isWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId) {
  return toolbarWindowState(ctx).waylandPromptSuppressed.count(sessionId) != 0;
}

void setWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId) {
  toolbarWindowState(ctx).waylandPromptSuppressed.insert(sessionId);
}

// Wraps the task in a future so the menu action and the prompt's onConfirm can share it.
bridge::Future<void> sendClipboardKeystrokes(WindowContext& ctx, std::weak_ptr<FFI> ffi) {
  return toFuture(ctx, sendClipboardTask(ctx, std::move(ffi)));
}

// Keeps two kinds of failure apart: false means there is no launcher or it declined, while an
// exception becomes a failed future and does not escape to the caller.
bridge::Future<bool> openWaylandKeyboardIssueUrl(WindowContext& ctx) {
  app::UrlLauncher* launcher = urlLauncher(ctx);
  if (launcher == nullptr) return bridge::Future<bool>::ready(false);
  try {
    return bridge::Future<bool>::ready(launcher->openUrl(QString::fromLatin1(kWaylandKeyboardIssueUrl)));
  } catch (const std::exception& e) {
    return bridge::Future<bool>::failed(
        bridge::BridgeError{bridge::BridgeError::Kind::Exception, {}, QString::fromUtf8(e.what()), {}});
  } catch (...) {
    return bridge::Future<bool>::failed(
        bridge::BridgeError{bridge::BridgeError::Kind::Exception, {}, QStringLiteral("unknown error"), {}});
  }
}

// ------------------------------------------------ keyboard-consent prompt ---

WaylandKeyboardPrompt::WaylandKeyboardPrompt(WindowContext& ctx, std::weak_ptr<FFI> ffi, QString sessionId,
                                             QString peerId, std::function<bridge::Future<void>()> onConfirm)
    : ctx_(ctx),
      ffi_(std::move(ffi)),
      sessionId_(std::move(sessionId)),
      peerId_(std::move(peerId)),
      onConfirm_(std::move(onConfirm)) {}

// Every change while the prompt is open goes through here, so late changes after closing are
// dropped. The notification is inside the try as well: a listener that throws is logged and cannot
// break off submit.
void WaylandKeyboardPrompt::update(const std::function<void()>& change) {
  if (closed_) return;
  try {
    change();
    changed.notify();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kControlsLog, "Wayland keyboard prompt: {}", e.what());
  } catch (...) {
    ZLOG_DEBUG(kControlsLog, "Wayland keyboard prompt: unknown error");
  }
}

void WaylandKeyboardPrompt::close() {
  if (closed_) return;
  // Set before closeDialog runs, so if that leads back into onDialogClosed, the call returns at
  // once and listeners are notified a single time.
  closed_ = true;
  if (closeDialog) closeDialog();
  changed.notify();
}

// Frozen during submission, because submit reads the choice after its first await.
void WaylandKeyboardPrompt::setRememberChoice(bool on) {
  if (submitting_) return;
  update([&] { rememberChoice_ = on; });
}

void WaylandKeyboardPrompt::cancel() {
  if (submitting_) return;
  close();
}

// For a dialog that was closed from outside, so closeDialog is not called. It does not stop a
// running submission, which still finishes and finds close() with nothing left to do.
void WaylandKeyboardPrompt::onDialogClosed() {
  if (closed_) return;
  closed_ = true;
  changed.notify();
}

void WaylandKeyboardPrompt::openIssueUrl() {
  if (submitting_ || closed_) return;
  // The callback captures nothing, so the prompt may go away before the answer arrives.
  openWaylandKeyboardIssueUrl(ctx_).then([](bridge::Outcome<bool> r) {
    if (!r) {
      ZLOG_DEBUG(kControlsLog, "Failed to open Wayland keyboard issue URL: {}",
                 r.error().message.toStdString());
    } else if (!r.value()) {
      ZLOG_DEBUG(kControlsLog, "Failed to open Wayland keyboard issue URL");
    }
  });
}

void WaylandKeyboardPrompt::enableAndContinue() {
  if (submitting_ || closed_) return;
  // Set before the task starts, so a second press returns above instead of sending the clipboard
  // twice.
  update([&] { submitting_ = true; });
  // shared_from_this needs the prompt to be owned by a shared_ptr, as
  // showWaylandKeyboardInputWarningDialog creates it.
  spawn(ctx_, "Wayland keyboard consent", submit(shared_from_this()));
}

// Sends first and records the consent afterwards, so a failed send leaves nothing enabled or
// remembered. The self parameter keeps the prompt alive across the awaits, even if the dialog lets
// go of it.
Task<void> WaylandKeyboardPrompt::submit(std::shared_ptr<WaylandKeyboardPrompt> self) {
  WindowContext& ctx = self->ctx_;
  std::optional<std::string> failure;
  try {
    // onConfirm_ can fail in two ways, with an error outcome or by throwing; both end up in
    // failure.
    auto sent = co_await self->onConfirm_();
    if (!sent) failure = controlsErrorText(sent.error());
  } catch (...) {
    failure = controlsExceptionText(std::current_exception());
  }
  if (failure) {
    ZLOG_DEBUG(kControlsLog, "Failed to enable Wayland keyboard input consent: {}", *failure);
    // Unlocks the prompt but leaves it open, so the user can try again or cancel.
    self->update([&] { self->submitting_ = false; });
    co_return;
  }
  if (auto ffi = self->ffi_.lock()) ffi->inputModel->textInputEnabled = true;
  bool storeFailed = false;
  if (self->rememberChoice_) {
    const QString key = QStringLiteral("allow-wayland-keyboard");
    auto stored = co_await ctx.bridge().mainSetPeerOption(self->peerId_, key, bool2option(ctx, key, true));
    if (!stored) {
      ZLOG_DEBUG(kControlsLog, "Failed to persist Wayland keyboard input consent: {}",
                 controlsErrorText(stored.error()));
      // Noted and not fatal: the text has been sent, so the consent still holds for this
      // connection and just the remembering is lost.
      storeFailed = true;
    }
  }
  // Marked with or without rememberChoice_. Without the mark, the next send in this connection
  // would ask again when nothing was stored.
  setWaylandKeyboardPromptSuppressedForConnection(ctx, self->sessionId_);
  self->close();
  // Shown after the prompt has closed; the captured ctx reference is used, so nothing depends on
  // the dialog any more.
  if (storeFailed) ctx.toasts().showToast(controlsTr(ctx, "Failed"));
}

// The caller and the dialog share ownership of the prompt. onConfirm runs once per accepted press,
// so it may run again after a failure and must allow for that.
std::shared_ptr<WaylandKeyboardPrompt> showWaylandKeyboardInputWarningDialog(
    WindowContext& ctx, const QString& sessionId, FFI& ffi, const QString& peerId,
    std::function<bridge::Future<void>()> onConfirm) {
  auto prompt =
      std::make_shared<WaylandKeyboardPrompt>(ctx, ffi.weak(), sessionId, peerId, std::move(onConfirm));
  ffi.settingsDialogs().showWaylandKeyboardPrompt(ffi.dialogManager(), prompt);
  return prompt;
}

}  // namespace ui
