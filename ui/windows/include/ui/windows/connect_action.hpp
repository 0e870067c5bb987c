#pragma once
// The connect action (`connect`, `connectMainDesktop`) and the session
// operations it ends in (`SessionOpener`): in the main window the
// multi-window manager's "new session" operations, in the others the
// inter-window call to the main window. Start-up puts the window's opener in
// its registry (`sessionOpener`), where pages and menus find it.

#include <QString>

#include <optional>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"

class QWidget;

namespace ui {

class WindowContext;

struct SessionRequest {
  QString id;
  std::optional<bool> forceRelay;  // null unless set
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<QString> switchUuid;
  std::optional<QString> connToken;
  bool isRDP = false;
  // A terminal asked for with "--terminal-admin" (the variable is set).
  bool terminalAdmin = false;
};

// The manager's operations the commands use (in the main window), and the
// call to the main window (in the others).
class SessionOpener {
 public:
  virtual ~SessionOpener() = default;
  virtual bridge::Future<void> newRemoteDesktop(const SessionRequest& request) = 0;
  virtual bridge::Future<void> newFileTransfer(const SessionRequest& request) = 0;
  virtual bridge::Future<void> newViewCamera(const SessionRequest& request) = 0;
  virtual bridge::Future<void> newPortForward(const SessionRequest& request) = 0;
  virtual bridge::Future<void> newTerminal(const SessionRequest& request) = 0;
  // `windowOnTop` of the main window.
  virtual bridge::Future<void> mainWindowOnTop() = 0;
  // The inter-window call "connect" to the main window.
  virtual bridge::Future<void> callMainConnect(const Json& arguments) = 0;
};

// `main_set_env`("IS_TERMINAL_ADMIN", "Y"); in the main window it also arms
// the manager, which resets the variable once the next terminal took its
// session.
void setEnvTerminalAdmin(WindowContext& ctx);

// The window's opener, registered by start-up under the empty tag; null
// before start-up registered it and in windows without one.
SessionOpener* sessionOpener(WindowContext& ctx);

struct ConnectOptions {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<QString> connToken;
};

bridge::Future<void> connectMainDesktop(SessionOpener& opener, const QString& id, bool forceRelay,
                                        const ConnectOptions& options);
// The connect action. In the main window the home page's ID field, when one
// is registered, shows the formatted ID. Once the session is asked for, the
// window of `view` (when given and still alive) gives up the keyboard focus
// unless the window itself holds it.
bridge::Future<void> connect(WindowContext& ctx, SessionOpener& opener, const QString& id,
                             const ConnectOptions& options, QWidget* view = nullptr);
// The main window's answer to "connect" from a session window.
bridge::Future<void> onMainConnectCall(SessionOpener& opener, const Json& arguments);

}  // namespace ui
