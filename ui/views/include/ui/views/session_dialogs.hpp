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
  // The address-book dialogs of the peer cards and the multi-selection bar.
  void addPeersToAbDialog(std::vector<std::shared_ptr<Peer>> peers) override;
  void editAbTagDialog(const QStringList& tags, std::function<Task<void>(const QStringList&)> onSubmit) override;
  void editAbPeerNoteDialog(const QString& id) override;
  void setSharedAbPasswordDialog(const QString& abName, std::shared_ptr<Peer> peer) override;

 private:
  WindowContext& ctx_;
};

}  // namespace ui
