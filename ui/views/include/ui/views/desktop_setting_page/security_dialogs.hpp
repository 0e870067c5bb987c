#pragma once
// The Security tab's dialogs: the IP and ID whitelists, the change-ID
// dialog, two-factor set-up and turning it off, the bot token, the trusted
// devices with their table, and the plain confirmation dialog; plus the
// number field with its "Apply" button of the port and time-out rows.
// Each `…Dialog(ctx, …)` entry reads what it needs from the core, then
// shows on the dialog manager of the window-global `FFI` and returns; the
// `show…` forms take a manager and what was read, for the tests.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace ui {

class NumberRow;
class OverlayDialogManager;
class TrustedDeviceTable;
class TwoFactorEnableForm;
class WhitelistForm;
class WindowContext;
struct TrustedDevice;

namespace settings {

// Whitelists: `refresh` runs after a stored list, before the dialog closes.
void changeWhiteList(WindowContext& ctx, std::function<void()> refresh);
void changeIdWhiteList(WindowContext& ctx, std::function<void()> refresh);
void showWhitelistDialog(OverlayDialogManager& manager, std::shared_ptr<WhitelistForm> form,
                         std::function<void()> refresh);

// The number field and "Apply" of a port or time-out row ("numberField",
// "numberApply"); the field refuses any edit outside 0 to 65535 ("" allowed).
QWidget* numberRowField(WindowContext& ctx, std::shared_ptr<NumberRow> row, bool enabled, const QString& hint,
                        QWidget* parent = nullptr);

void changeIdDialog(WindowContext& ctx);
void showChangeIdDialog(OverlayDialogManager& manager);

// No title; Enter is OK, Escape Cancel; OK closes, then runs `onConfirm`.
void commonConfirmDialog(OverlayDialogManager& manager, const QString& content,
                         std::function<void()> onConfirm);

// Two-factor sign-in: on, it is turned off at once ("2fa" emptied, the
// trusted devices removed, then `callback`); off, the enabling dialog
// shows and `callback` runs after an accepted code.
void change2fa(WindowContext& ctx, std::function<void()> callback);
void showEnable2faDialog(OverlayDialogManager& manager, std::shared_ptr<TwoFactorEnableForm> form,
                         std::function<void()> callback);
// The bot: on, turned off at once; off, the token dialog.
void changeBot(WindowContext& ctx, std::function<void()> callback);
void showBotTokenDialog(OverlayDialogManager& manager, std::function<void()> callback);

void manageTrustedDeviceDialog(WindowContext& ctx);
void showTrustedDevicesDialog(OverlayDialogManager& manager, std::vector<TrustedDevice> devices);
QWidget* trustedDevicesTable(WindowContext& ctx, std::shared_ptr<TrustedDeviceTable> table,
                             QWidget* parent = nullptr);
void confirmDeleteTrustedDevicesDialog(OverlayDialogManager& manager,
                                       std::shared_ptr<TrustedDeviceTable> table);

}  // namespace settings
}  // namespace ui
