#include "ui/views/session_dialogs.hpp"

#include <nlohmann/json.hpp>

#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/printer_model.hpp"
#include "ui/views/ab_dialogs.hpp"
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

namespace {
FFI* windowGlobal(WindowContext& ctx) { return ctx.registry().tryFind<FFI>(QString()); }
}  // namespace

void ViewSettingsDialogs::addPeersToAbDialog(std::vector<std::shared_ptr<Peer>> peers) {
  if (FFI* global = windowGlobal(ctx_)) ui::addPeersToAbDialog(*global, std::move(peers));
}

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

}  // namespace ui
