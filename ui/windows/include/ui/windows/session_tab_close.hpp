#pragma once
// The close rules the remote-desktop and file-transfer windows share: the
// window's close button and a tab's close after its audit question.

#include <QString>

#include <memory>
#include <optional>

#include "bridge/future.hpp"

namespace ui {

class DesktopTabController;
class WindowContext;

// The window's close button: a last tab asks its audit question first (a
// cancel keeps the window); with several tabs the close question follows
// unless "enable-confirm-closing-tabs" is off. Answers whether the window
// closes; its tabs are cleared then. Once `alive` has gone, the answers
// after the questions are true (audit) and false (close question).
bridge::Future<std::optional<bool>> sessionTabsCloseButton(WindowContext& ctx, std::weak_ptr<bool> alive,
                                                           DesktopTabController* controller);

// The tab `key` closes after its audit question unless that is cancelled or
// the tab went meanwhile; answers whether it closed.
bridge::Future<bool> sessionTabCloseWithAudit(WindowContext& ctx, std::weak_ptr<bool> alive,
                                              DesktopTabController* controller, QString key);

}  // namespace ui
