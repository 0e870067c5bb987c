#pragma once
// The text a terminal session sends to the peer's shell: Alt and Control
// applied to a typed character, bracketed paste, and the paste shortcut.
// Pure functions; the terminal model and page call them.

#include <QString>

namespace ui {

enum class TerminalInputSource { keyboard, paste };

QString prepareTerminalInputPayload(const QString& text, bool alt, bool bracketedPasteMode, bool ctrl,
                                    TerminalInputSource source);
// Control first (the control character), then Alt (ESC in front).
QString applyTerminalInputModifiers(const QString& text, bool alt, bool ctrl);
// One grapheme cluster whose first UTF-16 unit is above 31 and not 127.
bool shouldApplyTerminalInputModifiers(const QString& text);
QString terminalPastePayload(const QString& text, bool bracketedPasteMode);
// Command+V (key id 118) down or repeated, without Alt, Control or Shift.
bool shouldHandleTerminalPasteShortcut(bool alt, bool ctrl, bool isKeyDown, bool isKeyRepeat, int logicalKey,
                                       bool meta, bool enabled, bool shift);

}  // namespace ui
