#pragma once
// The session dialogs that exist as views, as the session object opens them
// (its `settingsDialogs()`): the print-job and screenshot dialogs. Start-up
// registers one per window; the other entries keep their defaults until
// their dialogs land.

#include "ui/stubs/models.hpp"

namespace ui {

class WindowContext;

class ViewSettingsDialogs final : public SettingsDialogs {
 public:
  explicit ViewSettingsDialogs(WindowContext& ctx) : ctx_(ctx) {}
  void showPrintJobDialog(OverlayDialogManager& manager, const bridge::SessionId& sessionId, int id,
                          const QString& path) override;
  void showScreenshotResult(OverlayDialogManager& manager, const bridge::SessionId& sessionId,
                            const QString& msg) override;
  bridge::Future<std::optional<bool>> loginDialog(FFI& global) override;
  void showWaylandKeyboardPrompt(OverlayDialogManager& manager,
                                 std::shared_ptr<WaylandKeyboardPrompt> prompt) override;

 private:
  WindowContext& ctx_;
};

}  // namespace ui
