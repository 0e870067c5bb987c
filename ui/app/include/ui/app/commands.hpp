#pragma once
// Running a command line or a link (`handleUriLink`) and the connect action
// (`connect`, `connectMainDesktop`). Both end in the multi-window manager's
// "new session" operations, reached through `SessionOpener`.

#include <QString>
#include <QStringList>

#include <optional>

#include "bridge/future.hpp"
#include "ui/app/links.hpp"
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

struct UriLinkInput {
  QStringList cmdArgs;
  std::optional<QString> uriString;
};

// What a command line or link did: nothing (not a command), only bring the
// main window to the front (an empty command), or schedule a session.
enum class LinkOutcome { notACommand, toFront, opening };

// True when the command was taken; the opening then runs on the next turn.
// "--terminal-admin" sets its variable only then, before the terminal
// window is asked for.
bool handleUriLink(WindowContext& ctx, SessionOpener& opener, const UriLinkInput& input);
LinkOutcome runUriLink(WindowContext& ctx, SessionOpener& opener, const UriLinkInput& input);

// The link that started the program: logged ("initialLink: ", secrets
// masked), then run. False without a link.
bool initUniLinks(WindowContext& ctx, SessionOpener& opener, const std::optional<QString>& link);
LinkOutcome runInitialLink(WindowContext& ctx, SessionOpener& opener, const std::optional<QString>& link);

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

// The main window's global event "on_url_scheme_received" (a link handed
// over through the core): its trimmed "url" runs as a link when it begins
// with the link prefix and is a command; "close" closes every session window
// and then this one ("closing all instances"); anything else brings the
// main window to the front.
bridge::Future<void> onUrlSchemeReceived(WindowContext& ctx, SessionOpener& opener,
                                         const std::optional<QString>& url);

}  // namespace ui
