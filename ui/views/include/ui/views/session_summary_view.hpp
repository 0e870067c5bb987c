#pragma once
// The end-of-session summary dialog of the connection-manager window: a red
// crossed-out eye and "Bağlantı sona erdi", the notice that the screen is no
// longer watched, the technician's name, five stars and the buttons
// "Gönder" and "Kapat". Everything it does is the summary's (the server
// model's); the view only draws the stars the summary holds.

#include <memory>

class QWidget;

namespace ui {

class WindowContext;
class SessionSummary;
class SessionSummaryHost;

// The dialog's frame (at most 500 wide) for `summary`. Neither Escape nor
// Enter closes it: only its buttons and the summary's own limit do.
QWidget* sessionSummaryDialog(WindowContext& ctx, std::shared_ptr<SessionSummary> summary,
                              QWidget* parent = nullptr);

// Shows summaries on the session object's dialog manager (the window's
// overlay, or with `forceGlobal` the application's); the future settles when
// the dialog closes, however it closes, and fails when there is no overlay.
std::shared_ptr<SessionSummaryHost> makeSessionSummaryHost();

}  // namespace ui
