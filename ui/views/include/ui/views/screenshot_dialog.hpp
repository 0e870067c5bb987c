#pragma once
// The dialog that answers a screenshot request, shown through the session's
// dialog manager. The picture stays in the core; the dialog only says what
// to do with it (ui/models/screenshot_result.hpp).

#include <QString>

#include "bridge/types.hpp"

namespace bridge {
class Bridge;
}

namespace ui {

class OverlayDialogManager;

// `msg` not empty is the peer's error: only an error box shows. Otherwise
// every dialog of the manager closes and the user saves the picture to a
// file (through the window's file picker), copies it or discards it.
void showScreenshotResult(OverlayDialogManager& manager, bridge::Bridge& bridge, const bridge::SessionId& sessionId,
                          const QString& msg);

}  // namespace ui
