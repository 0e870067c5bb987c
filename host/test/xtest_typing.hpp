#pragma once
// Typing into another process's window under an X server as a user would:
// the window takes the keyboard focus, then XTest presses the keys. Tests
// only; the X headers stay in the source file (their macros clash with Qt's).

#include <QString>

#include <cstdint>
#include <optional>

namespace host::test {

// The largest viewable top-level window that process `pid` owns (by its
// _NET_WM_PID), if any.
std::optional<uint64_t> xWindowOfProcess(int64_t pid);

// Raises `window` above the other windows of the screen (what a grab of the
// screen shows of it).
void xRaise(uint64_t window);

// Gives `window` the keyboard focus and types `text` into it: printable
// ASCII, "\n" as Return. False when a character has no key on the keyboard.
bool xTypeInto(uint64_t window, const QString& text);

}  // namespace host::test
