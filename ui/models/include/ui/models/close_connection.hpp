#pragma once
// Closing the current connection tab of a window. The window's tab
// controller registers itself as `ConnectionTabs` (empty tag); until one is
// registered, closing is a debug line.

#include <QString>

#include <functional>
#include <optional>

#include "bridge/future.hpp"

namespace ui {

class WindowContext;

class ConnectionTabs {
 public:
  virtual ~ConnectionTabs() = default;
  // A terminal window's controller.
  virtual bool isTerminal() const = 0;
  // The terminal window's own close (closes its tabs, then its window);
  // empty when not set.
  virtual std::function<bridge::Future<void>()> onCloseWindow() const = 0;
  // Closes the tab with `key`, the selected one when none.
  virtual void closeBy(const std::optional<QString>& key) = 0;
};

// Runs a terminal window's `onCloseWindow` (not awaited; a failure is the
// debug line "[closeConnection] Failed to close terminal window: "),
// otherwise closes the tab through `closeBy`.
void closeConnection(WindowContext& ctx, const std::optional<QString>& id = std::nullopt);

}  // namespace ui
