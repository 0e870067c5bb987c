#pragma once
// Stand-in for the window-global session object: one per window, without a
// session ID, owning the models the window's views read. Its constructor is
// the one the session issue keeps; the session models replace the empty
// placeholders in place.

#include <memory>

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
      : serverModel(std::make_shared<ServerModel>(ctx)), userModel(std::make_shared<UserModel>()) {}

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
};

}  // namespace ui
