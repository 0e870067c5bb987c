// Empty message-box entries of the session model hub, until their own
// source file lands; that change replaces this file in the build.
#include "ui/models/ffi_model.hpp"

#include "ui/models/dialog_manager.hpp"

namespace ui {

// Like its neighbours below, this handler leaves its parameters unnamed and its body empty. A call
// returns at once: it changes no member of the hub, opens nothing through a dialog manager and
// makes no call for the session.
void FfiModel::handleMsgBox(const Json&, const bridge::SessionId&) {}
void FfiModel::showMsgBox(const bridge::SessionId&, const QString&, const QString&, const QString&,
                          const QString&, bool, OverlayDialogManager&) {}
// The answer is false whatever the three texts hold, so a caller that asks here is told not to
// retry by itself. The empty functions around it return nothing, so this is the one result a
// caller can act on.
bool FfiModel::shouldAutoRetryOnOffline(const QString&, const QString&, const QString&) const {
  return false;
}
void FfiModel::showPrivacyFailedDialog(const bridge::SessionId&, const QString&, const QString&,
                                       const QString&, const QString&, bool, OverlayDialogManager&) {}
void FfiModel::showRelayHintDialog(const bridge::SessionId&, const QString&, const QString&, const QString&,
                                   OverlayDialogManager&) {}
void FfiModel::showConnectedWaitingForImage(OverlayDialogManager&, const bridge::SessionId&, const QString&,
                                            const QString&, const QString&) {}
void FfiModel::reconnect(OverlayDialogManager&, const bridge::SessionId&, bool) {}
void FfiModel::cancelMsgBox(const Json&, const bridge::SessionId&) {}
void FfiModel::handleToast(const Json&) {}
void FfiModel::handleMultipleWindowsSession(const Json&, const bridge::SessionId&) {}
void FfiModel::_handleUseTextureRender(const Json&, const bridge::SessionId&) {}

}  // namespace ui
