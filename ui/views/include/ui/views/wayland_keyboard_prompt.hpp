#pragma once
// The keyboard-consent prompt of a Wayland peer, shown before keystrokes
// are sent to it: the message, "Why this happens", the remember check box,
// Cancel and OK. Everything it does is the prompt model's.

#include <memory>

namespace ui {

class OverlayDialogManager;
class WaylandKeyboardPrompt;

// Shows the prompt on the session's dialog manager and returns at once.
// Neither the shade nor the back action closes it.
void showWaylandKeyboardPromptView(OverlayDialogManager& manager,
                                   std::shared_ptr<WaylandKeyboardPrompt> prompt);

}  // namespace ui
