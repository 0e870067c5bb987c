#pragma once
// Stand-in for the window-global session object: one per window, without a
// session ID, owning the models the window's views read. Its constructor is
// the one the session issue keeps; the session models replace the empty
// placeholders in place.

#include <memory>

#include "ui/models/ab_model.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/models/peer_tab_model.hpp"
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
        lanPeersModel(ctx, QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers")) {}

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
};

}  // namespace ui
