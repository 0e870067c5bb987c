#pragma once
// The overlay of a session page: its key (the session's dialogs and the
// chat window go there) and the middle layer's blocked flag, which keeps
// clicks off the remote screen while the chat window has the focus.

#include <QString>

#include <functional>
#include <memory>

#include "ui/core/observable.hpp"
#include "ui/models/overlay.hpp"

namespace ui {

class FFI;
class WindowContext;

class BlockableOverlayState final : public OverlayKeyState,
                                    public std::enable_shared_from_this<BlockableOverlayState> {
 public:
  // The session pages make it shared and unblocked.
  static std::shared_ptr<BlockableOverlayState> make(WindowContext& ctx);

  const Observable<bool>& middleBlocked() const { return middleBlocked_; }
  // Sets the flag when it differs; no one is told otherwise.
  void setMiddleBlocked(bool blocked);
  // Calls `listener(value)` on every later change of the flag.
  Subscription addMiddleBlockedListener(std::function<void(bool)> listener);

  // Run when a pointer goes down on the middle layer while it blocks.
  std::function<void()> onMiddleBlockedClick;

  // Binds this overlay to the session: its dialog manager shows dialogs
  // here, its chat model puts the chat window here, and a click on the
  // blocking middle layer unblocks it. Called again whenever the page makes
  // a new state.
  void applyFfi(FFI& ffi);

 private:
  explicit BlockableOverlayState(WindowContext& ctx) : OverlayKeyState(ctx) {}

  Observable<bool> middleBlocked_{false};
};

}  // namespace ui
