#pragma once
// A session's dialogs that ask for credentials, elevation or a
// confirmation: the connection login, two-factor, wrong-password and
// wait-for-accept dialogs; the elevation dialogs; the restart, user-session,
// switch-sides and OS-password dialogs. Each shows in the session's dialog
// manager and returns once shown; what the user chooses goes to the core or
// ends the session (closes its tab).

#include <QString>

#include <functional>
#include <optional>

#include "bridge/types.hpp"

namespace ui {

class OverlayDialogManager;
class PeerInfo;

// Connection login: shown once the remembered-password flag is read, after
// closing the session's other dialogs, under the tag "qor-input-password".
void enterPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager);
void enterUserLoginDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager);
void enterUserLoginAndPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager);
void enter2FaDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager);
void wrongPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager, const QString& type,
                         const QString& title, const QString& text);
void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                          OverlayDialogManager& manager);

// Elevation of the remote side.
void showOnBlockDialog(const bridge::SessionId& sessionId, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& manager);
void showRequestElevationDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager);
void showWaitUacDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager, const QString& type);
void showElevationError(const bridge::SessionId& sessionId, const QString& type, const QString& title,
                        const QString& text, OverlayDialogManager& manager);

// Actions and confirmations.
void showRestartRemoteDevice(const PeerInfo& pi, const QString& id, const bridge::SessionId& sessionId,
                             OverlayDialogManager& manager);
void showWindowsSessionsDialog(const QString& title, const QString& text, OverlayDialogManager& manager,
                               const bridge::SessionId& sessionId, const QString& sessions);
void showConfirmSwitchSidesDialog(const bridge::SessionId& sessionId, const QString& id, OverlayDialogManager& manager);
// `osPassword` none: the stored one is loaded. `onClose` runs at every close.
void showSetOSPassword(const bridge::SessionId& sessionId, bool login, OverlayDialogManager& manager,
                       const std::optional<QString>& osPassword, std::function<void()> onClose);

}  // namespace ui
