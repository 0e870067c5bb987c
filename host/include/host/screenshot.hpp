#pragma once
// "$TESSALY_SCREENSHOT": once window 0 is shown, its grab is written there
// as PNG (a debugging and test aid; nothing else changes).

#include <QString>

namespace host {

class HostProcess;

void armScreenshot(HostProcess& process);
// Grabs window `windowId` into `path`; false when it is not shown or the
// file could not be written.
bool grabWindow(HostProcess& process, int windowId, const QString& path);

}  // namespace host
