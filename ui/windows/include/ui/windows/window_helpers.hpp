#pragma once
// Small operations on windows that many pages share: bringing a window to
// the front, rebuilding the views of one or all windows, titles and tab
// labels, native resizing and dragging, the incoming-only layout sizes,
// starting the incoming-connection service, and the token that serialises
// keyboard recovery after full-screen changes.

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

#include "app/multi_window.hpp"
#include "bridge/future.hpp"

namespace ui {

class WindowContext;

inline constexpr double kDragToResizeAreaPadding = 0;
// Step between the frames of session windows, per window ID and per display.
inline constexpr double kNewWindowOffset = 30;

// Brings a window to the front: none is the calling main or
// connection-manager window (restored when minimised, shown, focused, raised
// with always-on-top on and off, then registered as active window 0); an ID
// is a session window, focused and shown, and the main window is told
// "show" {"id": ID}. Logs "Bring window '<id>' on top".
bridge::Future<void> windowOnTop(WindowContext& ctx, std::optional<int> windowId);

// Rebuilds every view of this window from its root wrapper; before the
// window has a root view, or when no wrapper holds it, it only logs that.
void reloadCurrentWindow(WindowContext& ctx);
// `reloadCurrentWindow`, then "rebuild" to every session window, unawaited.
void reloadAllWindows(WindowContext& ctx);

void setResizable(WindowContext& ctx, bool on);
// Switches native dragging off: none is this window through its manager,
// an ID that session window through the facility.
void disableWindowMovable(WindowContext& ctx, std::optional<int> windowId);

// The application name, or "<Kind> - " and the application name for the
// file-transfer, camera-view, port-forward and remote-desktop kinds (the
// override, else this window's own kind).
QString getWindowName(WindowContext& ctx, std::optional<app::WindowType> overrideType = std::nullopt);
// The peer's tab label, " - ", then `getWindowName`. The label is
// `getDesktopTabLabel` of the peer's "alias" option.
QString getWindowNameWithId(WindowContext& ctx, const QString& peerId,
                            std::optional<app::WindowType> overrideType = std::nullopt);
// The alias when not empty, else the peer ID; "@<host name>" appended when
// the stored peer has a host name the label does not already hold (any
// letter case). A failure logs "Failed to get hostname:" and keeps the label.
QString getDesktopTabLabel(WindowContext& ctx, const QString& peerId, const QString& alias);

// The incoming-only layout: the home page's content size (280 x 300 until
// the home page sets its own), the main window's size with the home tab
// (content plus 2 x 38) and with the settings tab (768 x 600).
QSizeF incomingOnlyHomeSize(WindowContext& ctx);
void setIncomingOnlyHomeSize(WindowContext& ctx, QSizeF size);
QSizeF getIncomingOnlyHomeSize(WindowContext& ctx);
inline QSizeF getIncomingOnlySettingsSize() { return {768, 600}; }
// True in the main window while the tabs its tab page registered
// (`TabHost`) have their first tab, the home tab, selected; false in any
// other window and before the page registers them.
bool isInHomePage(WindowContext& ctx);

// Starts (true) or stops the incoming-connection service through the option
// "stop-service". On an installed program the administrator is asked first
// (the main window is shown again after the prompt); a refusal changes
// nothing.
bridge::Future<void> startService(WindowContext& ctx, bool start);

// The text with every space replaced by a no-break space.
QString nonBreaking(const QString& text);

// The latest full-screen change wins: each `queue` hands out a new token and
// only the newest one is consumed, once.
class MacOSFullScreenFocusRecovery {
 public:
  int64_t queue() {
    pending_ = ++counter_;
    return *pending_;
  }
  // True when `token` is the pending one, which is then cleared.
  bool consume(int64_t token) {
    if (pending_ != token) return false;
    pending_.reset();
    return true;
  }
  void cancel() { pending_.reset(); }
  std::optional<int64_t> pending() const { return pending_; }

 private:
  int64_t counter_ = 0;
  std::optional<int64_t> pending_;
};

}  // namespace ui
