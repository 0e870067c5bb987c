#include "ui/views/session_dialogs.hpp"

#include "ui/core/window_context.hpp"
#include "ui/models/printer_model.hpp"
#include "ui/views/login_dialog.hpp"
#include "ui/views/print_job_dialog.hpp"
#include "ui/views/screenshot_dialog.hpp"
#include "ui/views/wayland_keyboard_prompt.hpp"

namespace ui {

void ViewSettingsDialogs::showPrintJobDialog(OverlayDialogManager& manager,
                                             const bridge::SessionId& sessionId, int id,
                                             const QString& path) {
  ui::showPrintJobDialog(manager, ctx_.bridge(), sessionId, PrintJob{id, path});
}

void ViewSettingsDialogs::showScreenshotResult(OverlayDialogManager& manager,
                                               const bridge::SessionId& sessionId, const QString& msg) {
  ui::showScreenshotResult(manager, ctx_.bridge(), sessionId, msg);
}

bridge::Future<std::optional<bool>> ViewSettingsDialogs::loginDialog(FFI& global) {
  return ui::loginDialog(ctx_, global);
}

void ViewSettingsDialogs::showWaylandKeyboardPrompt(OverlayDialogManager& manager,
                                                    std::shared_ptr<WaylandKeyboardPrompt> prompt) {
  showWaylandKeyboardPromptView(manager, std::move(prompt));
}

}  // namespace ui
