#pragma once
// The per-tab state of a remote session's toolbar: so far whether it is
// hidden, kept in the session toggle option "hide-toolbar". Each session tab
// makes one with its remote page and hands it to the toolbar and the tab
// menu.

#include "bridge/types.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;

class ToolbarState {
 public:
  explicit ToolbarState(WindowContext& ctx) : ctx_(ctx) {}

  // Neither the toolbar nor its handle bar is shown.
  Observable<bool> hide{false};

  // Asks the core to invert "hide-toolbar" of the session (not awaited) and
  // inverts `hide`.
  void switchHide(const bridge::SessionId& sessionId);

 private:
  WindowContext& ctx_;
};

}  // namespace ui
