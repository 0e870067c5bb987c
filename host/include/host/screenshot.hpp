#pragma once
// "$TESSALY_SCREENSHOT_DIR": each window of the process, once shown (and,
// when it shows a session, once the session's first frame is painted, or
// after 5 s without one), is grabbed once into <dir>/window-<id>.png and the
// file's path is printed on its own line (a debugging and test aid for headless runs; nothing else
// changes).

#include <QString>

#include <cstdio>

namespace host {

class HostProcess;

void armScreenshots(HostProcess& process, std::FILE* out);
// Grabs window `windowId` into `path`; false when it is not shown or the
// file could not be written.
bool grabWindow(HostProcess& process, int windowId, const QString& path);

}  // namespace host
