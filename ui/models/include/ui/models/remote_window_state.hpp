#pragma once
// What a remote-desktop window keeps for all of its session tabs: entries of
// the window's registry (never process-wide), made at first use.

#include <QDateTime>
#include <QString>

#include <map>
#include <set>

namespace ui {

class OverlayDialogManager;

class WindowContext;

// Whether disposing a peer's page ends its core session. A tab handed over
// to another window is marked false before it is removed; an unmarked peer
// closes its session.
class CloseSessionOnDispose {
 public:
  bool closes(const QString& peerId) const;
  void set(const QString& peerId, bool closeSession) { map_[peerId] = closeSession; }
  // Forgets the mark once the page is gone.
  void erase(const QString& peerId) { map_.erase(peerId); }
  const std::map<QString, bool>& entries() const { return map_; }

 private:
  std::map<QString, bool> map_;
};
CloseSessionOnDispose& closeSessionOnDispose(WindowContext& ctx);

// The moment the privacy-mode toggle was last used: one hour before the
// first use until a toggle records its moment with the setter. The toolbar
// of this system offers no privacy-mode entry, so only a future toggle (and
// tests) call it. Pages leave the session's dialogs standing while the last
// toggle lies 3 s or less in the past.
QDateTime togglePrivacyModeTime(WindowContext& ctx);
void setTogglePrivacyModeTime(WindowContext& ctx, const QDateTime& time);

// The sessions (UUID texts) whose Wayland keyboard prompt the user
// suppressed: the toolbar's set (remote_toolbar/control_actions.hpp). The
// page clears its session's mark when it closes the session.
std::set<QString>& waylandKeyboardPromptSuppressed(WindowContext& ctx);
void clearWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId);

// After a session's first frame: the keyboard-layout chooser, which never
// shows on this system (remote_toolbar/kb_layout_type.hpp).
void showKBLayoutTypeChooserIfNeeded(WindowContext& ctx, const QString& peerPlatform,
                                     OverlayDialogManager& dialogs);

}  // namespace ui
