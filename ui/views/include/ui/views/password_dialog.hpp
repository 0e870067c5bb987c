#pragma once
// The permanent-password dialog: two hidden fields, the strength bars, the
// rules checklist, and Cancel, Remove (only with a password set on this
// computer) and OK. The texts live in a `PermanentPasswordForm`; the
// dialog only shows it. Field texts are never logged.

#include <functional>
#include <memory>

namespace ui {

class OverlayDialogManager;
class PermanentPasswordForm;
class WindowContext;

// Reads the form from the core, then shows the dialog on the dialog manager
// of the window-global `FFI` and returns. `notEmptyCallback` runs after a
// non-empty password was stored, just before the dialog closes; never after
// Remove. Nothing shows when the window has no `FFI` by then.
void setPasswordDialog(WindowContext& ctx, std::function<void()> notEmptyCallback = {});

// Shows the dialog over an already read form.
void showPasswordDialog(OverlayDialogManager& manager, std::shared_ptr<PermanentPasswordForm> form,
                        std::function<void()> notEmptyCallback = {});

}  // namespace ui
