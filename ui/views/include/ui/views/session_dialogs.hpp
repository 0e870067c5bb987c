/*
 * Routes the session object's virtual dialog calls to the views of one window. A caller works
 * through the `SettingsDialogs` base, and virtual dispatch lands in the overrides here. The
 * session id, dialog manager or session object arrives with the call, so the object itself holds
 * no session state, only a reference to its window. Answers come back in different ways: as a
 * plain bool, through a future, or through a callback handed in with the call.
 */
#pragma once
// The session dialogs that exist as views, as the session object opens them
// (its `settingsDialogs()`): the print-job and screenshot dialogs, the
// login, elevation and action dialogs. Start-up registers one per window;
// the other entries keep their defaults until their dialogs land.

#include "ui/stubs/models.hpp"

namespace ui {

class WindowContext;

class ViewSettingsDialogs final : public SettingsDialogs {
 public:
  // Keeps a reference and copies nothing, so the window context must outlive this object.
  explicit ViewSettingsDialogs(WindowContext& ctx) : ctx_(ctx) {}
  void showPrintJobDialog(OverlayDialogManager& manager, const bridge::SessionId& sessionId, int id,
                          const QString& path) override;
  // Inside this class the unqualified name finds this member, not the free function
  // `ui::showScreenshotResult`, so a call to that one needs the `ui::` prefix. The same holds for
  // the other entries that share a name with a free function.
  void showScreenshotResult(OverlayDialogManager& manager, const bridge::SessionId& sessionId,
                            const QString& msg) override;
  // The result has three states: true, false and no value. Test for a value before reading the
  // bool, since an optional holding false still converts to true.
  bridge::Future<std::optional<bool>> loginDialog(FFI& global) override;
  void showWaylandKeyboardPrompt(OverlayDialogManager& manager,
                                 std::shared_ptr<WaylandKeyboardPrompt> prompt) override;
  // The address-book dialogs of the peer cards and the multi-selection bar.
  void addPeersToAbDialog(std::vector<std::shared_ptr<Peer>> peers) override;
  // `onSubmit` returns a task, so submitting can go on after the call. `tags` is only a reference:
  // copy it if it is needed once this function has returned.
  void editAbTagDialog(const QStringList& tags, std::function<Task<void>(const QStringList&)> onSubmit) override;
  void editAbPeerNoteDialog(const QString& id) override;
  void setSharedAbPasswordDialog(const QString& abName, std::shared_ptr<Peer> peer) override;

  // Login.
  void enterPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) override;
  void enterUserLoginDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) override;
  void enterUserLoginAndPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) override;
  void enter2FaDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) override;
  void wrongPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager, const QString& type,
                           const QString& title, const QString& text) override;
  void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                            OverlayDialogManager& manager) override;
  // Elevation.
  void showOnBlockDialog(const bridge::SessionId& sessionId, const QString& type, const QString& title,
                         const QString& text, OverlayDialogManager& manager) override;
  void showRequestElevationDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) override;
  void showWaitUacDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager,
                         const QString& type) override;
  void showElevationError(const bridge::SessionId& sessionId, const QString& type, const QString& title,
                          const QString& text, OverlayDialogManager& manager) override;
  // Actions.
  void showRestartRemoteDevice(const PeerInfo& pi, const QString& peerId, const bridge::SessionId& sessionId,
                               OverlayDialogManager& manager) override;
  // The manager comes before the session id here, unlike in most entries above.
  void showWindowsSessionsDialog(const QString& title, const QString& text, OverlayDialogManager& manager,
                                 const bridge::SessionId& sessionId, const QString& windowsSessions) override;
  void showConfirmSwitchSidesDialog(const bridge::SessionId& sessionId, const QString& peerId,
                                    OverlayDialogManager& manager) override;
  // No `password` differs from an empty one: `std::nullopt` asks for the stored password to be
  // loaded, while an empty string counts as a given value.
  void showSetOSPassword(const bridge::SessionId& sessionId, bool login, OverlayDialogManager& manager,
                         const std::optional<QString>& password, std::function<void()> onClose) override;
  // Closing and the audit note.
  bool allowAskForNoteAtEndOfConnection(FFI& ffi, bool closing) override;
  bridge::Future<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, const QString& type, const QString& title,
                                                           const QString& text) override;
  bridge::Future<bool> desktopTryShowTabAuditDialogCloseCancelled(const QString& peerId,
                                                                  DesktopTabController& tabController) override;
  void clientClose(const bridge::SessionId& sessionId, FFI& ffi) override;
  void showAuditDialog(FFI& ffi) override;
  // The session's settings dialogs.
  void customImageQualityDialog(const bridge::SessionId& sessionId, const QString& peerId, FFI& ffi) override;
  // Returns nothing, so the caller cannot wait for the dialog to close.
  void trackpadSpeedDialog(const bridge::SessionId& sessionId, FFI& ffi) override;

 private:
  WindowContext& ctx_;
};

}  // namespace ui
