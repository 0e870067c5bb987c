#pragma once
// The question the remote-desktop, camera-view, file-transfer, terminal and
// connection-manager windows ask before they close several tabs at once.

#include "bridge/future.hpp"

namespace ui {

class OverlayDialogManager;
class WindowContext;

// "Disconnect all devices?" with the box "Confirm before closing multiple
// tabs" (set at first): OK stores the box in "enable-confirm-closing-tabs"
// and answers true; Cancel or Escape answer false and store nothing.
// Shown through `manager` (the window-global session object's).
bridge::Future<bool> closeConfirmDialog(WindowContext& ctx, OverlayDialogManager& manager);

}  // namespace ui
