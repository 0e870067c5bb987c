/*
 * Turns a window's dialog interface into calls of the free functions that build the dialogs. The
 * methods keep no state of their own: what a function needs beyond the caller's arguments, such as
 * the bridge or the window's FFI, comes from ctx_. Calls to functions of the same name are written
 * with ui::, because inside a member the plain name would find the member itself. The address book
 * methods look up the window's FFI first and do nothing when there is none.
 */
#include "ui/views/session_dialogs.hpp"

#include <nlohmann/json.hpp>

#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/printer_model.hpp"
#include "ui/views/ab_dialogs.hpp"
#include "ui/views/audit_note_dialogs.hpp"
#include "ui/views/login_dialog.hpp"
#include "ui/views/print_job_dialog.hpp"
#include "ui/views/screenshot_dialog.hpp"
#include "ui/views/session_credential_dialogs.hpp"
#include "ui/views/setting_widgets.hpp"
#include "ui/views/wayland_keyboard_prompt.hpp"

namespace ui {

// The caller's id and path are packed into one PrintJob in that order, and the bridge comes from
// the window, so callers need to know neither.
void ViewSettingsDialogs::showPrintJobDialog(OverlayDialogManager& manager,
                                             const bridge::SessionId& sessionId, int id,
                                             const QString& path) {
  ui::showPrintJobDialog(manager, ctx_.bridge(), sessionId, PrintJob{id, path});
}

void ViewSettingsDialogs::showScreenshotResult(OverlayDialogManager& manager,
                                               const bridge::SessionId& sessionId, const QString& msg) {
  ui::showScreenshotResult(manager, ctx_.bridge(), sessionId, msg);
}

// Hands back the future as it is and does not wait, so the caller gets the dialog's result when it
// arrives.
bridge::Future<std::optional<bool>> ViewSettingsDialogs::loginDialog(FFI& global) {
  return ui::loginDialog(ctx_, global);
}

// The view function has a name of its own, so no ui:: is needed here. The shared prompt is moved
// on, which leaves this method with no share in it.
void ViewSettingsDialogs::showWaylandKeyboardPrompt(OverlayDialogManager& manager,
                                                    std::shared_ptr<WaylandKeyboardPrompt> prompt) {
  showWaylandKeyboardPromptView(manager, std::move(prompt));
}

namespace {
// Looked up anew on each call and never kept, so a missing FFI shows up as null at the moment of
// use. The pointer is borrowed from the registry and must not be deleted.
FFI* windowGlobal(WindowContext& ctx) { return ctx.registry().tryFind<FFI>(QString()); }
}  // namespace

// Without an FFI the list is dropped and no dialog opens. The caller gets no sign of it.
void ViewSettingsDialogs::addPeersToAbDialog(std::vector<std::shared_ptr<Peer>> peers) {
  if (FFI* global = windowGlobal(ctx_)) ui::addPeersToAbDialog(*global, std::move(peers));
}

// When there is no FFI, onSubmit is never called, so a caller must not rely on it to finish its
// own work.
void ViewSettingsDialogs::editAbTagDialog(const QStringList& tags,
                                          std::function<Task<void>(const QStringList&)> onSubmit) {
  if (FFI* global = windowGlobal(ctx_)) ui::editAbTagDialog(*global, tags, std::move(onSubmit));
}

void ViewSettingsDialogs::editAbPeerNoteDialog(const QString& id) {
  if (FFI* global = windowGlobal(ctx_)) ui::editAbPeerNoteDialog(*global, id);
}

void ViewSettingsDialogs::setSharedAbPasswordDialog(const QString& abName, std::shared_ptr<Peer> peer) {
  if (FFI* global = windowGlobal(ctx_)) ui::setSharedAbPasswordDialog(*global, abName, std::move(peer));
}

// This and the following credential dialogs need only the session id and the manager. The manager
// is the caller's, so the dialog opens in the window the caller chose.
void ViewSettingsDialogs::enterPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) {
  ui::enterPasswordDialog(sessionId, manager);
}

void ViewSettingsDialogs::enterUserLoginDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) {
  ui::enterUserLoginDialog(sessionId, manager);
}

void ViewSettingsDialogs::enterUserLoginAndPasswordDialog(const bridge::SessionId& sessionId,
                                                          OverlayDialogManager& manager) {
  ui::enterUserLoginAndPasswordDialog(sessionId, manager);
}

void ViewSettingsDialogs::enter2FaDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) {
  ui::enter2FaDialog(sessionId, manager);
}

// The type, title and text are all QStrings, so swapping two of them would still compile. Here
// they follow the manager, while in showWaitAcceptDialog they come before it.
void ViewSettingsDialogs::wrongPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager,
                                              const QString& type, const QString& title, const QString& text) {
  ui::wrongPasswordDialog(sessionId, manager, type, title, text);
}

void ViewSettingsDialogs::showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                                               OverlayDialogManager& manager) {
  ui::showWaitAcceptDialog(type, title, text, manager);
}

void ViewSettingsDialogs::showOnBlockDialog(const bridge::SessionId& sessionId, const QString& type,
                                            const QString& title, const QString& text,
                                            OverlayDialogManager& manager) {
  ui::showOnBlockDialog(sessionId, type, title, text, manager);
}

void ViewSettingsDialogs::showRequestElevationDialog(const bridge::SessionId& sessionId,
                                                     OverlayDialogManager& manager) {
  ui::showRequestElevationDialog(sessionId, manager);
}

void ViewSettingsDialogs::showWaitUacDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager,
                                            const QString& type) {
  ui::showWaitUacDialog(sessionId, manager, type);
}

void ViewSettingsDialogs::showElevationError(const bridge::SessionId& sessionId, const QString& type,
                                             const QString& title, const QString& text,
                                             OverlayDialogManager& manager) {
  ui::showElevationError(sessionId, type, title, text, manager);
}

void ViewSettingsDialogs::showRestartRemoteDevice(const PeerInfo& pi, const QString& peerId,
                                                  const bridge::SessionId& sessionId, OverlayDialogManager& manager) {
  ui::showRestartRemoteDevice(pi, peerId, sessionId, manager);
}

// The session list is passed on as the JSON text it came in. Reading it, and showing nothing for a
// malformed or empty list, is left to the dialog function.
void ViewSettingsDialogs::showWindowsSessionsDialog(const QString& title, const QString& text,
                                                    OverlayDialogManager& manager, const bridge::SessionId& sessionId,
                                                    const QString& windowsSessions) {
  ui::showWindowsSessionsDialog(title, text, manager, sessionId, windowsSessions);
}

void ViewSettingsDialogs::showConfirmSwitchSidesDialog(const bridge::SessionId& sessionId, const QString& peerId,
                                                       OverlayDialogManager& manager) {
  ui::showConfirmSwitchSidesDialog(sessionId, peerId, manager);
}

// An empty optional means that the dialog reads the stored password, and a given one is shown in
// its place. The callback runs on each way of closing, Cancel and Escape included.
void ViewSettingsDialogs::showSetOSPassword(const bridge::SessionId& sessionId, bool login,
                                            OverlayDialogManager& manager, const std::optional<QString>& password,
                                            std::function<void()> onClose) {
  ui::showSetOSPassword(sessionId, login, manager, password, std::move(onClose));
}

// Works on the FFI of the caller's session, not on the one from windowGlobal. The same goes for
// the other methods below that take an ffi.
bool ViewSettingsDialogs::allowAskForNoteAtEndOfConnection(FFI& ffi, bool closing) {
  return ui::allowAskForNoteAtEndOfConnection(ffi, closing);
}

bridge::Future<bool> ViewSettingsDialogs::showConnEndAuditDialogCloseCanceled(FFI& ffi, const QString& type,
                                                                              const QString& title,
                                                                              const QString& text) {
  return ui::showConnEndAuditDialogCloseCanceled(ffi, type, title, text);
}

// No FFI is passed in here, so the function gets the window's context along with the peer id and
// the tab controller.
bridge::Future<bool> ViewSettingsDialogs::desktopTryShowTabAuditDialogCloseCancelled(
    const QString& peerId, DesktopTabController& tabController) {
  return ui::desktopTryShowTabAuditDialogCloseCancelled(ctx_, peerId, tabController);
}

void ViewSettingsDialogs::clientClose(const bridge::SessionId& sessionId, FFI& ffi) {
  ui::clientClose(sessionId, ffi);
}

void ViewSettingsDialogs::showAuditDialog(FFI& ffi) { ui::showAuditDialog(ffi); }

// The function's result is dropped on purpose, which the cast spells out. The caller therefore
// cannot tell when the dialog has ended.
void ViewSettingsDialogs::customImageQualityDialog(const bridge::SessionId& sessionId, const QString& peerId,
                                                   FFI& ffi) {
  static_cast<void>(ui::customImageQualityDialog(sessionId, peerId, ffi));
}

void ViewSettingsDialogs::trackpadSpeedDialog(const bridge::SessionId& sessionId, FFI& ffi) {
  ui::trackpadSpeedDialog(sessionId, ffi);
}

}  // namespace ui
