#pragma once
// The window registry of the main window and the inter-window calls of every
// window. Only the main window creates session windows: it routes a new
// session into a tab of a window of its kind or into a new or reused window,
// keeps which windows are on screen ("active"), and ends the program once no
// window is active any more. Every operation runs on the calling window's
// thread; inter-window calls are awaited one after another.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/multi_window.hpp"
#include "bridge/future.hpp"
#include "ui/core/clock.hpp"
#include "ui/windows/screen_rect.hpp"

namespace ui {

class WindowContext;
template <class T>
class Task;

using Json = nlohmann::ordered_json;

// The reply of the called window; `windows` empty (and no call made) when no
// window of the kind exists.
struct MultiWindowCallResult {
  std::vector<int> windows;
  Json reply;
};

// The members of a window argument beyond "type" and "id".
struct SessionOptions {
  std::optional<QString> password;
  std::optional<bool> forceRelay;
  std::optional<QString> switchUuid;
  std::optional<bool> isRDP;
  std::optional<bool> isSharedPassword;
  std::optional<QString> connToken;
};

// The text of "move_tab_to_new_window": "window ID,peer ID,session ID,type
// name". Each part that does not read leaves its member none and says why.
struct MoveTabArgument {
  std::optional<int> windowId;
  QString peerId;
  QString sessionId;
  std::optional<app::WindowType> type;
  std::string idError;
  std::string typeError;
};
MoveTabArgument parseMoveTabArgument(const std::string& text);

class PallorinMultiWindowManager {
 public:
  using Listener = std::function<bridge::Future<void>()>;

  explicit PallorinMultiWindowManager(WindowContext& ctx);
  ~PallorinMultiWindowManager();
  PallorinMultiWindowManager(const PallorinMultiWindowManager&) = delete;
  PallorinMultiWindowManager& operator=(const PallorinMultiWindowManager&) = delete;

  // In the order they were added.
  const std::vector<int>& activeWindows() const { return active_; }
  const std::vector<int>& inactiveWindows() const { return inactive_; }
  // The windows of a kind in creation order; empty for Main and Unknown.
  const std::vector<int>& windows(app::WindowType type) const;

  bridge::Future<MultiWindowCallResult> call(app::WindowType type, const std::string& method,
                                             const Json& argument);

  bridge::Future<MultiWindowCallResult> newRemoteDesktop(const QString& peerId, SessionOptions options);
  bridge::Future<MultiWindowCallResult> newFileTransfer(const QString& peerId, SessionOptions options);
  bridge::Future<MultiWindowCallResult> newViewCamera(const QString& peerId, SessionOptions options);
  bridge::Future<MultiWindowCallResult> newPortForward(const QString& peerId, SessionOptions options);
  // Never a tab of an existing window: a terminal window that already shows
  // the peer comes to the front, else a new terminal window opens.
  bridge::Future<void> newTerminal(const QString& peerId, SessionOptions options);
  bridge::Future<MultiWindowCallResult> newSession(app::WindowType type, const std::string& method,
                                                   const QString& peerId, SessionOptions options);
  // Creates, sizes, titles and shows a session window and registers it
  // active; answers its ID.
  bridge::Future<int> newSessionWindow(app::WindowType type, const QString& peerId,
                                       const std::string& argumentJson, bool withScreenRect);

  bridge::Future<void> registerActiveWindow(int windowId);
  bridge::Future<void> unregisterActiveWindow(int windowId);
  // Run in order, each awaited, after every change of the active set.
  void registerActiveWindowListener(Listener listener);

  // RemoteDesktop and ViewCamera only; other kinds are ignored.
  bridge::Future<void> moveTabToNewWindow(int fromWindowId, const QString& peerId, const QString& sessionId,
                                          app::WindowType type);
  bridge::Future<void> openMonitorSession(int fromWindowId, const QString& peerId, int display,
                                          int displayCount, std::optional<ScreenRect> screenRect,
                                          int windowTypeIndex);

  // Main window: the "remote_window_coords" texts of the other active
  // remote-desktop windows.
  bridge::Future<QStringList> getOtherRemoteWindowCoords(int windowId);
  // Session window: the other remote-desktop windows' coordinates, each a
  // JSON object, as the main window collects them.
  bridge::Future<std::vector<Json>> getOtherRemoteWindowCoordsFromMain();

  bridge::Future<void> closeAllSubWindows();
  void clearWindowType(app::WindowType type);
  // The listener the main window's home page registers: once nothing is
  // active, closes every window and ends the program.
  bridge::Future<void> onActiveWindowChanged();

  // The next `newTerminal` runs with "IS_TERMINAL_ADMIN" set in the core
  // (the caller set it); the manager resets it once that terminal took its
  // session, or before a later terminal without the flag.
  void armTerminalAdmin() { terminalAdminArmed_ = true; }

  // The main window's side of three inter-window methods, argument as sent.
  // "move_tab_to_new_window": "window ID,peer ID,session ID,type name".
  bridge::Future<void> onMoveTabToNewWindow(const Json& argument);
  // "open_monitor_session": a JSON text.
  bridge::Future<void> onOpenMonitorSession(const Json& argument);
  // "remote_window_coords": the caller's window ID as text; null unless it
  // parses as an integer.
  bridge::Future<Json> onRemoteWindowCoords(const Json& argument);

  // The window argument texts, exactly as sent.
  static std::string newSessionArgument(app::WindowType type, const QString& peerId,
                                        const SessionOptions& options);
  static std::string newTerminalArgument(const QString& peerId, const SessionOptions& options);

 private:
  Task<MultiWindowCallResult> callTask(app::WindowType type, std::string method, Json argument);
  Task<MultiWindowCallResult> newSessionTask(app::WindowType type, std::string method, QString peerId,
                                             SessionOptions options);
  Task<MultiWindowCallResult> newSessionImpl(bool openInTabs, app::WindowType type, std::string method,
                                             QString peerId, std::string argumentJson,
                                             std::optional<ScreenRect> screenRect);
  Task<int> newSessionWindowTask(app::WindowType type, QString peerId, std::string argumentJson,
                                 bool withScreenRect);
  Task<void> newTerminalTask(QString peerId, SessionOptions options);
  Task<void> resetTerminalAdminWhenTaken(QString peerId, uint64_t before);
  Task<void> runListeners();
  Task<void> closeWindows(app::WindowType type);
  Task<void> onActiveWindowChangedTask();
  std::vector<int>& list(app::WindowType type);
  bridge::Future<Json> invoke(int toWindowId, const std::string& method, const Json& argument);
  void resetTerminalAdmin();
  uint64_t terminalSessions(const QString& peerId);
  void terminate();

  WindowContext& ctx_;
  std::vector<int> active_;
  std::vector<int> inactive_;
  std::vector<Listener> listeners_;
  std::map<app::WindowType, std::vector<int>> lists_;
  bool terminalAdminArmed_ = false;
  bool terminalAdminSet_ = false;  // "Y" in the core, not reset yet
  uint64_t terminalAdminGeneration_ = 0;
  TimerId terminateTimer_ = 0;
};

// The window's manager, made at first use.
PallorinMultiWindowManager& pallorinWinManager(WindowContext& ctx);

}  // namespace ui
