#pragma once
// "$TESSALY_SCREENSHOT_DIR": each window of the process, once shown (and,
// when it shows a session, once the session's first frame is painted, or
// after 5 s without one), is grabbed once into <dir>/window-<id>.png and the
// file's path is printed on its own line (a debugging and test aid for
// headless runs; nothing else changes).
//
// With "$TESSALY_SCREENSHOT_DIALOGS" set as well (any non-empty value),
// each dialog that a window shows (a password prompt, which the first
// frame waits for) is grabbed too, with the window around it, once per
// dialog name (the view's object name, "dialog" without one) and once it
// has been shown at two polls in a row, into
// <dir>/window-<id>-dialog-<name>.png (characters other than letters,
// digits, ".", "-" and "_" written as "_"), and its path printed the same
// way.

#include <QString>

#include <cstdio>

namespace host {

class HostProcess;

void armScreenshots(HostProcess& process, std::FILE* out);
// Grabs window `windowId` into `path`; false when it is not shown or the
// file could not be written.
bool grabWindow(HostProcess& process, int windowId, const QString& path);

}  // namespace host
