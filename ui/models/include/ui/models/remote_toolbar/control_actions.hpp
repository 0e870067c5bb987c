#pragma once
// The control menu of a remote-control session: its list of actions and the
// machinery behind them (typing the OS password, sending the clipboard as
// keystrokes with the keyboard-consent prompt of a Wayland peer, blocking
// the remote user's input, the session note and screenshots).

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/remote_toolbar/entries.hpp"
#include "ui/models/toolbar_placement.hpp"

namespace ui {

class FFI;
class WindowContext;

// What the toolbar keeps for all the session tabs of its window (an entry of
// the window's registry, made at first use; never written to disk).
struct ToolbarWindowState {
  // Set by the OS-password entry's edit icon until its dialog closes, or
  // until the entry's own action swallows the same press.
  bool osPasswordEditing = false;
  // Sessions (UUID texts) that get no keyboard-consent prompt again.
  std::set<QString> waylandPromptSuppressed;
  // The docking place of each session (UUID text), so that a toolbar built
  // again shows at once where it was.
  std::map<QString, ToolbarDockingOptions> dockingBySession;
};
ToolbarWindowState& toolbarWindowState(WindowContext& ctx);

// A new session to the same peer, as the control menu asks for it.
struct ToolbarConnectRequest {
  QString id{};
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
  // The connection token of the current session (none when it has none).
  std::optional<QString> connToken{};
};
// The window's connect action, registered in its registry (empty tag) by
// the window layer. Unregistered: a debug line.
class ToolbarConnector {
 public:
  virtual ~ToolbarConnector() = default;
  virtual bridge::Future<void> connect(const ToolbarConnectRequest& request) = 0;
};

inline constexpr int64_t kScreenshotWaitMs = 30'000;
// Where "Why this happens" of the keyboard-consent prompt leads.
inline constexpr const char* kWaylandKeyboardIssueUrl =
    "https://docs.tessaly.app/remote/wayland-keyboard-input";

// The control entries for the session `ffi` of peer `id`, in menu order; the
// conditions are read now. Actions hold the session weakly.
std::vector<TTextMenu> toolbarControls(WindowContext& ctx, const QString& id, FFI& ffi);

// The OS-password entry: types the stored password, or asks for one.
Task<void> handleOsPasswordAction(WindowContext& ctx, std::weak_ptr<FFI> ffi);
// Its edit icon: opens the dialog to edit the stored password only.
void handleOsPasswordEditIcon(WindowContext& ctx, FFI& ffi);

// Whether sending keystrokes to the session must ask first.
bool shouldShowWaylandKeyboardPrompt(WindowContext& ctx, bool storedConsent, const QString& sessionId,
                                     bool isWaylandPeer);
bool isWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId);
void setWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId);
// (clearWaylandKeyboardPromptSuppressedForConnection: remote_window_state.hpp)

// Types the clipboard's text on the peer; nothing without text.
bridge::Future<void> sendClipboardKeystrokes(WindowContext& ctx, std::weak_ptr<FFI> ffi);

// Opens the page that explains the Wayland keyboard limitation; answers the
// launcher's answer (false without a launcher). A throwing launcher fails
// the future.
bridge::Future<bool> openWaylandKeyboardIssueUrl(WindowContext& ctx);

// The keyboard-consent prompt of one session. Shown through the session's
// dialog manager by the view that `SettingsDialogs::showWaylandKeyboardPrompt`
// makes; the view reads the flags, calls the actions and tells it when the
// dialog closed. Every change is dropped once closed.
class WaylandKeyboardPrompt : public std::enable_shared_from_this<WaylandKeyboardPrompt> {
 public:
  static constexpr const char* kTitle = "wayland-keyboard-input-disabled-tip";
  static constexpr const char* kText = "wayland-keyboard-input-consent-tip";
  static constexpr const char* kWhyLabel = "Why this happens";
  static constexpr const char* kRememberLabel = "remember-wayland-keyboard-choice-tip";
  static constexpr int kMaxWidth = 500;

  WaylandKeyboardPrompt(WindowContext& ctx, std::weak_ptr<FFI> ffi, QString sessionId, QString peerId,
                        std::function<bridge::Future<void>()> onConfirm);

  bool rememberChoice() const { return rememberChoice_; }
  bool submitting() const { return submitting_; }
  bool closed() const { return closed_; }
  // The link, the check box, both buttons, Enter and Esc.
  bool controlsEnabled() const { return !submitting_ && !closed_; }

  void setRememberChoice(bool on);
  // "OK" and Enter: run the sending, then consent.
  void enableAndContinue();
  // "Cancel" and Esc.
  void cancel();
  // "Why this happens".
  void openIssueUrl();
  // The dialog's completion arrived, whatever closed it.
  void onDialogClosed();

  // Set by the view: closes the dialog.
  std::function<void()> closeDialog;
  Notifier changed;

 private:
  void update(const std::function<void()>& change);
  void close();
  static Task<void> submit(std::shared_ptr<WaylandKeyboardPrompt> self);

  WindowContext& ctx_;
  std::weak_ptr<FFI> ffi_;
  QString sessionId_;
  QString peerId_;
  std::function<bridge::Future<void>()> onConfirm_;
  bool rememberChoice_ = false;
  bool submitting_ = false;
  bool closed_ = false;
};

// Shows the prompt for the session and returns at once; `onConfirm` runs
// once the user consents.
std::shared_ptr<WaylandKeyboardPrompt> showWaylandKeyboardInputWarningDialog(
    WindowContext& ctx, const QString& sessionId, FFI& ffi, const QString& peerId,
    std::function<bridge::Future<void>()> onConfirm);

}  // namespace ui
