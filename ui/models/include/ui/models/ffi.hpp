#pragma once
// The window-global session object: one per window, without a session ID,
// owning the models the window's views read and the window's dialog
// manager. Its constructor is the one the session issue keeps; the session
// models replace the empty placeholders in place.

#include <memory>

#include "ui/models/ab_model.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/quality_monitor_model.hpp"
#include "ui/stubs/models.hpp"
#include "ui/stubs/user_model.hpp"

namespace ui {

class WindowContext;

class FfiModel {};
class ImageModel {};
class CursorModel {};
class CanvasModel {};

class FFI {
 public:
  explicit FFI(WindowContext& ctx)
      : peerTabModel(ctx),
        serverModel(std::make_shared<ServerModel>(ctx)),
        abModel(ctx),
        groupModel(ctx),
        userModel(std::make_shared<UserModel>()),
        recentPeersModel(ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers")),
        favoritePeersModel(ctx, QStringLiteral("fav peer"), QStringLiteral("load_fav_peers")),
        lanPeersModel(ctx, QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers")),
        ctx_(ctx) {}

  FfiModel ffiModel;
  ImageModel imageModel;
  CursorModel cursorModel;
  CanvasModel canvasModel;
  PeerTabModel peerTabModel;
  std::shared_ptr<ServerModel> serverModel;
  AbModel abModel;
  GroupModel groupModel;
  // Shared with the window's registry (empty tag), where account rules find it.
  std::shared_ptr<UserModel> userModel;
  // The window's own lists; session objects' lists stay silent, as the
  // window-global object registered their tags first.
  Peers recentPeersModel;
  Peers favoritePeersModel;
  Peers lanPeersModel;
  std::shared_ptr<QualityMonitorModel> qualityMonitorModel = std::make_shared<QualityMonitorModel>();
  ChatModel chatModel;

  // Made on first use; lives as long as this object.
  OverlayDialogManager& dialogManager() {
    if (!dialogManager_) dialogManager_ = std::make_unique<OverlayDialogManager>(ctx_);
    return *dialogManager_;
  }

  // Ends the session object's work; until the session model lands, the calls
  // are only counted (the installer closes through it).
  void close() {
    ++closeCalls;
    if (dialogManager_) dialogManager_->dismissAll();
  }
  int closeCalls = 0;

 private:
  WindowContext& ctx_;
  std::unique_ptr<OverlayDialogManager> dialogManager_;
};

}  // namespace ui
