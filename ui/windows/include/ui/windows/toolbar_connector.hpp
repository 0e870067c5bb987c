#pragma once
// The session toolbar's way to the connect action: its control menu opens
// file-transfer, terminal and tunnel sessions to the same peer through the
// window's session opener.

#include "ui/models/remote_toolbar/control_actions.hpp"

namespace ui {

class WindowContext;

class WindowToolbarConnector final : public ToolbarConnector {
 public:
  explicit WindowToolbarConnector(WindowContext& ctx) : ctx_(ctx) {}
  // Fails when the window has no session opener.
  bridge::Future<void> connect(const ToolbarConnectRequest& request) override;

 private:
  WindowContext& ctx_;
};

// Registers the connector in the window's registry (empty tag) unless one
// is there already.
void installToolbarConnector(WindowContext& ctx);

}  // namespace ui
