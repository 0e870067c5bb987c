/*
 * Holds the flag for a blocked middle layer and gives the dialog manager and the chat model the
 * same state object, with a click handler that clears the flag.
 */
#include "ui/models/blockable_overlay.hpp"

#include "ui/models/ffi.hpp"

namespace ui {

std::shared_ptr<BlockableOverlayState> BlockableOverlayState::make(WindowContext& ctx) {
  return std::shared_ptr<BlockableOverlayState>(new BlockableOverlayState(ctx));
}

void BlockableOverlayState::setMiddleBlocked(bool blocked) { middleBlocked_.set(blocked); }

Subscription BlockableOverlayState::addMiddleBlockedListener(std::function<void(bool)> listener) {
  return middleBlocked_.listen([this, listener = std::move(listener)] { listener(middleBlocked_.get()); });
}

void BlockableOverlayState::applyFfi(FFI& ffi) {
  auto self = shared_from_this();
  ffi.dialogManager().setOverlayState(self);
  ffi.chatModel.setOverlayState(self);
  // The handler is stored in this object, so a strong pointer would keep it alive forever.
  std::weak_ptr<BlockableOverlayState> weak = self;
  onMiddleBlockedClick = [weak] {
    if (auto s = weak.lock()) s->setMiddleBlocked(false);
  };
}

}  // namespace ui
