#pragma once
// The dialog of a peer's incoming print job, shown through the session's
// dialog manager. The rules live in ui/models/printer_model.hpp.

#include "bridge/types.hpp"
#include "ui/models/printer_model.hpp"

namespace bridge {
class Bridge;
}

namespace ui {

class OverlayDialogManager;

// Asks which local printer prints the peer's job (counter tag, at most 500
// wide). OK answers the core through `bridge`; Cancel answers nothing.
void showPrintJobDialog(OverlayDialogManager& manager, bridge::Bridge& bridge, const bridge::SessionId& sessionId,
                        const PrintJob& job);

}  // namespace ui
