#pragma once
// Stand-ins for the models of later subsystems that the foundation's
// session object creates and calls, with exactly the members it uses. Calls
// are recorded by name; loads complete at once. Each grows in place when
// its issue lands.

#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

class QWidget;

namespace ui {

class WindowContext;
class OverlayKeyState;
class OverlayDialogManager;
class FFI;
class DesktopTabController;
class PeerInfo;
class WaylandKeyboardPrompt;
class IDTextEditingController;
class Peer;

// The names of the calls a stand-in received, in order.
struct RecordedCalls {
  std::vector<std::string> calls;
  void record(std::string name) { calls.push_back(std::move(name)); }

  // Completions of recorded asynchronous calls: at once, or, while
  // `holdCompletions` is set, kept in `heldCompletions` until the test settles them.
  bool holdCompletions = false;
  std::vector<bridge::Promise<void>> heldCompletions;
  bridge::Future<void> recordedCompletion(std::string name) {
    record(std::move(name));
    if (!holdCompletions) return bridge::Future<void>::ready({});
    heldCompletions.emplace_back();
    return heldCompletions.back().future();
  }
  void releaseHeld() {
    auto settling = std::move(heldCompletions);
    heldCompletions.clear();
    for (auto& p : settling) p.settle({});
  }
};

// The dialogs that later issues build, as the session model opens them: the
// one seam between the models and those dialogs. Each entry is virtual with
// a recording default; a dialog's own issue overrides its entry in a
// ui/views subclass that start-up registers in the window's registry (empty
// tag), where the session object takes it.
class SettingsDialogs : public RecordedCalls {
 public:
  virtual ~SettingsDialogs() = default;
  // The dialogs a session's message boxes open (the recorded text names
  // the call and what tells it apart).
  virtual void enter2FaDialog(const bridge::SessionId&, OverlayDialogManager&) { record("enter2FaDialog"); }
  virtual void enterPasswordDialog(const bridge::SessionId&, OverlayDialogManager&) {
    record("enterPasswordDialog");
  }
  virtual void enterUserLoginDialog(const bridge::SessionId&, OverlayDialogManager&) {
    record("enterUserLoginDialog");
  }
  virtual void enterUserLoginAndPasswordDialog(const bridge::SessionId&, OverlayDialogManager&) {
    record("enterUserLoginAndPasswordDialog");
  }
  virtual void showElevationError(const bridge::SessionId& sessionId, const QString& type, const QString&,
                                  const QString&, OverlayDialogManager&) {
    record("showElevationError " + (sessionId.toText() + QStringLiteral("-") + type).toStdString());
  }
  virtual void showOnBlockDialog(const bridge::SessionId& sessionId, const QString& type, const QString&,
                                 const QString&, OverlayDialogManager&) {
    record("showOnBlockDialog " + (sessionId.toText() + QStringLiteral("-") + type).toStdString());
  }
  virtual void showWaitAcceptDialog(const QString& type, const QString&, const QString&,
                                    OverlayDialogManager&) {
    record("showWaitAcceptDialog " + type.toStdString());
  }
  virtual void showWaitUacDialog(const bridge::SessionId& sessionId, OverlayDialogManager&, const QString&) {
    record("showWaitUacDialog " + (sessionId.toText() + QStringLiteral("-wait-uac")).toStdString());
  }
  virtual void showWindowsSessionsDialog(const QString&, const QString&, OverlayDialogManager&,
                                         const bridge::SessionId&, const QString& windowsSessions) {
    record("showWindowsSessionsDialog " + windowsSessions.toStdString());
  }
  virtual void wrongPasswordDialog(const bridge::SessionId&, OverlayDialogManager&, const QString&,
                                   const QString&, const QString& text) {
    record("wrongPasswordDialog " + text.toStdString());
  }
  // The account's login dialog of the window (true, false, or none when
  // dismissed); false by default.
  virtual bridge::Future<std::optional<bool>> loginDialog(FFI&) {
    record("loginDialog");
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>(false));
  }
  // Whether the end-of-connection note may be asked; no note by default.
  virtual bool allowAskForNoteAtEndOfConnection(FFI&, bool) { return false; }
  // True when the user kept the connection (or reconnected from the note).
  virtual bridge::Future<bool> showConnEndAuditDialogCloseCanceled(FFI&, const QString& type, const QString&,
                                                                   const QString&) {
    record("showConnEndAuditDialogCloseCanceled " + type.toStdString());
    return bridge::Future<bool>::ready(false);
  }
  // A peer's print job: which local printer prints it (the event's "id" and
  // "path").
  virtual void showPrintJobDialog(OverlayDialogManager&, const bridge::SessionId& sessionId, int id,
                                  const QString& path) {
    record("showPrintJobDialog " + sessionId.toText().toStdString() + " " + std::to_string(id) + " " +
           path.toStdString());
  }
  // The peer's answer to a screenshot request; `msg` not empty is its error.
  virtual void showScreenshotResult(OverlayDialogManager&, const bridge::SessionId& sessionId,
                                    const QString& msg) {
    record("showScreenshotResult " + sessionId.toText().toStdString() + " " + msg.toStdString());
  }
  // Remote-desktop window: the connection-end audit note before a tab of
  // `peerId` closes; true only when the user cancelled the close. Not
  // cancelled by default.
  virtual bridge::Future<bool> desktopTryShowTabAuditDialogCloseCancelled(const QString& peerId,
                                                                          DesktopTabController&) {
    record("desktopTryShowTabAuditDialogCloseCancelled " + peerId.toStdString());
    return bridge::Future<bool>::ready(false);
  }
  // A request to leave the remote page: the audit note or "Are you sure to
  // close the connection?".
  virtual void clientClose(const bridge::SessionId& sessionId, FFI&) {
    record("clientClose " + sessionId.toText().toStdString());
  }
  // The session's "Request Elevation" dialog.
  virtual void showRequestElevationDialog(const bridge::SessionId& sessionId, OverlayDialogManager&) {
    record("showRequestElevationDialog " + sessionId.toText().toStdString());
  }
  // The "OS Password" dialog: stores what the user enters and, with `login`,
  // types a non-empty password. `password` none: the stored one is loaded.
  // `onClose` runs when it closes, whichever way.
  virtual void showSetOSPassword(const bridge::SessionId& sessionId, bool login, OverlayDialogManager&,
                                 const std::optional<QString>& password, std::function<void()> onClose) {
    record("showSetOSPassword " + sessionId.toText().toStdString() + (login ? " login" : " edit") +
           (password ? " given" : " stored"));
    osPasswordOnClose = std::move(onClose);
  }
  std::function<void()> osPasswordOnClose;
  // Confirmation, then switching sides with the peer.
  virtual void showConfirmSwitchSidesDialog(const bridge::SessionId& sessionId, const QString& peerId,
                                            OverlayDialogManager&) {
    record("showConfirmSwitchSidesDialog " + sessionId.toText().toStdString() + " " + peerId.toStdString());
  }
  // The session's note dialog "Note".
  virtual void showAuditDialog(FFI&) { record("showAuditDialog"); }
  // The custom image quality dialog of the session.
  virtual void customImageQualityDialog(const bridge::SessionId& sessionId, const QString& peerId, FFI&) {
    record("customImageQualityDialog " + sessionId.toText().toStdString() + " " + peerId.toStdString());
  }
  // The keyboard-consent prompt of a Wayland peer on the session's dialog
  // manager; the view tells `prompt` when it closed (`onDialogClosed`).
  virtual void showWaylandKeyboardPrompt(OverlayDialogManager&,
                                         std::shared_ptr<WaylandKeyboardPrompt> prompt) {
    record("showWaylandKeyboardPrompt");
    waylandPrompt = std::move(prompt);
  }
  std::shared_ptr<WaylandKeyboardPrompt> waylandPrompt;
  // The session's trackpad-speed dialog.
  virtual void trackpadSpeedDialog(const bridge::SessionId& sessionId, FFI&) {
    record("trackpadSpeedDialog " + sessionId.toText().toStdString());
  }
  // The "Restart remote device" confirmation for the peer.
  virtual void showRestartRemoteDevice(const PeerInfo&, const QString& peerId,
                                       const bridge::SessionId& sessionId, OverlayDialogManager&) {
    record("showRestartRemoteDevice " + peerId.toStdString() + " " + sessionId.toText().toStdString());
  }
  // The address-book dialogs of the peer cards and the multi-selection bar.
  // Add `peers` (copies) to a writable book the user picks.
  virtual void addPeersToAbDialog(std::vector<std::shared_ptr<Peer>> peers) {
    record("addPeersToAbDialog " + std::to_string(peers.size()));
    abDialogPeers = std::move(peers);
  }
  std::vector<std::shared_ptr<Peer>> abDialogPeers;
  // "Edit Tag": the user picks among the current book's tags, starting at
  // `tags`; OK awaits `onSubmit` with the chosen ones.
  virtual void editAbTagDialog(const QStringList& tags, std::function<Task<void>(const QStringList&)> onSubmit) {
    record("editAbTagDialog " + tags.join(QLatin1Char(',')).toStdString());
    abTagOnSubmit = std::move(onSubmit);
  }
  std::function<Task<void>(const QStringList&)> abTagOnSubmit;
  // "Edit note" of the peer `id` in the current book.
  virtual void editAbPeerNoteDialog(const QString& id) { record("editAbPeerNoteDialog " + id.toStdString()); }
  // The shared password of `peer` in the book `abName`.
  virtual void setSharedAbPasswordDialog(const QString& abName, std::shared_ptr<Peer> peer) {
    record("setSharedAbPasswordDialog " + abName.toStdString());
    abDialogPeers = {std::move(peer)};
  }
};

// The settings page as the home page reaches it: the keys of its visible
// tabs, in order, and the switch to one of them (opening the page). Empty
// and recording until the settings page lands; its issue registers its own
// under the empty tag in the window's registry.
class DesktopSettingPage : public RecordedCalls {
 public:
  virtual ~DesktopSettingPage() = default;
  virtual QStringList tabKeys() const { return {}; }
  virtual void switch2page(const QString& key) { record("switch2page " + key.toStdString()); }
};
// The window's settings page, a recording one made on first use.
DesktopSettingPage& desktopSettingPage(WindowContext& ctx);
// The gear of outgoing-only builds: the settings page at its first tab;
// nothing while it lists no tab. True when it switched.
bool openFirstSettingsTab(WindowContext& ctx);

// The panels of the address-book and device-group peer tabs, built around
// the tab's peers view. The recording defaults give the peers view alone;
// the address-book issue registers the real panels under the empty tag.
class PeerTabPanels : public RecordedCalls {
 public:
  virtual ~PeerTabPanels() = default;
  // The address-book tab's content: the books and tags beside `peersView`.
  virtual QWidget* addressBook(QWidget* peersView) {
    record("addressBook");
    return peersView;
  }
  // The device-group tab's content: the groups and users beside `peersView`.
  virtual QWidget* myGroup(QWidget* peersView) {
    record("myGroup");
    return peersView;
  }
};
// The window's panels, recording ones made on first use.
PeerTabPanels& peerTabPanels(WindowContext& ctx);

}  // namespace ui
