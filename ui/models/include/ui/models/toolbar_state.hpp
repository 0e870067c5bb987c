#pragma once
// The per-tab state of a remote session's toolbar: pinned (the local UI
// option "remoteMenubarState"), collapsed and hidden (the session toggle
// options "collapse_toolbar" and "hide-toolbar"). Each session tab makes
// one with its remote page and hands it to the toolbar and the tab menu; it
// outlives a toolbar that is built again for the same tab.

#include <QString>

#include <memory>

#include <result/result.hpp>

#include "bridge/types.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class WindowContext;

class ToolbarState {
 public:
  // Reads the pin at once: unreadable or not a bool, not pinned (with the
  // debug line "Failed to decode toolbar state " and the error).
  explicit ToolbarState(WindowContext& ctx);
  ~ToolbarState();
  ToolbarState(const ToolbarState&) = delete;
  ToolbarState& operator=(const ToolbarState&) = delete;

  // Pinned: the toolbar never collapses by itself.
  Observable<bool> pinned{false};
  bool pin() const { return pinned.get(); }
  // Only the handle bar is shown.
  Observable<bool> collapse{false};
  // Neither the toolbar nor its handle bar is shown.
  Observable<bool> hide{false};
  // Collapse and hide have been read for this tab.
  Observable<bool> initialized{false};

  // Inverts the pin and stores {"pin":<new value>}, waiting for the store.
  Task<void> switchPin();
  // Ask the core to invert the session's option (not awaited) and invert
  // the value here.
  void switchCollapse(const bridge::SessionId& sessionId);
  void switchHide(const bridge::SessionId& sessionId);
  // Reads collapse and hide of the session once (both at the same time).
  // A failed read still sets `initialized`; the error goes to the caller.
  Task<void> init(bridge::SessionId sessionId);

  // The decoding of "remoteMenubarState": the pin, or the error text.
  static zyk::Result<bool> decodePin(const QString& stored);

 private:
  WindowContext& ctx_;
  bool initializing_ = false;
  // Cleared by the destructor: a read answered later changes nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
