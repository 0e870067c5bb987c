#pragma once
// The rules behind the Network tab and its two dialogs, without widgets:
// which rows the network card shows, the address a proxy is tested with,
// the proxy dialog's form and the server settings dialog's form.

#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/dialog_text_controller.hpp"
#include "ui/models/server_config.hpp"

namespace ui {

class WindowContext;

namespace settings {

// ---- The network card ----

// The built-in options that hide rows of a custom build.
struct NetworkHideFlags {
  bool server = false;     // "hide-server-settings"
  bool proxy = false;      // "hide-proxy-settings"
  bool websocket = false;  // "hide-websocket-settings"
  bool all() const { return server && proxy && websocket; }
};
// Each flag is on for a built-in value of exactly "Y"; a failed read is off.
NetworkHideFlags networkHideFlags(WindowContext& ctx);

enum class NetworkRow { server, proxy, websocket, insecureTls, disableUdp };

// The card's rows in order. `privateServer` is true once the core answered
// that the public server is not in use (while waiting, on an error and on
// the public server it is false). All three hide flags: no row at all.
std::vector<NetworkRow> networkRows(NetworkHideFlags hide, bool privateServer, bool outgoingOnly);

// ---- Proxy ----

// The address a proxy is tested with: after the first "://" up to the next
// "://" when the text holds one, else the whole text. Always a substring of
// `proxy`.
QString proxyTestAddress(const QString& proxy);

// One open proxy dialog: the three boxes' texts (filled from the stored
// proxy when it holds exactly three texts), the message under the address
// box, the busy flag, and whether an administrator fixed "proxy-url".
class ProxyForm : public std::enable_shared_from_this<ProxyForm> {
 public:
  // Reads the stored proxy (awaited) and the fixed mark.
  static Task<std::shared_ptr<ProxyForm>> load(WindowContext& ctx);
  ProxyForm(WindowContext& ctx, const QStringList& stored, bool fixed);

  DialogTextController proxy;
  DialogTextController username;
  DialogTextController password;
  Observable<QString> error;  // translated, "" for none
  Observable<bool> busy{false};

  bool fixed() const { return fixed_; }
  // The longest password the core takes; none when it could not say.
  std::optional<int> maxPasswordLength() const;

  // OK: tests a non-empty address, then stores the three trimmed texts;
  // true when stored (the dialog then closes). Nothing happens while fixed
  // or busy.
  Task<bool> submit();

 private:
  WindowContext& ctx_;
  bool fixed_;
};

// ---- Server settings ----

// The four values of the server options as `main_get_options` gives them;
// an unreadable answer is the debug line "Invalid server config: " with the
// error, and the empty record.
Task<ServerConfig> readServerOptions(WindowContext& ctx);

// One open server settings dialog: the four boxes (ID server, relay server,
// API server, key), the three error texts (ID, relay, API server) and the
// busy flag of "OK".
class ServerSettingsForm : public std::enable_shared_from_this<ServerSettingsForm> {
 public:
  ServerSettingsForm(WindowContext& ctx, const ServerConfig& config);

  std::array<DialogTextController, 4> fields;
  std::array<Observable<QString>, 3> errors;
  Observable<bool> busy{false};

  ServerConfigFields fieldList();
  ServerConfigErrors errorList();
  // The record of the boxes' texts, each trimmed.
  ServerConfig current() const;

  // OK: checks and stores the boxes; toasts "Successful" (true: the dialog
  // closes) or "Failed" (false: the failing row shows its error).
  Task<bool> submit();
  // Puts the text form of the boxes on the clipboard; answers it.
  QString exportConfig();
  // Reads the clipboard and, for a configuration naming an ID server,
  // fills the boxes and stores it at once; every outcome is a toast. The
  // form lives until the check has finished, even when its dialog closes.
  void importConfig();

 private:
  WindowContext& ctx_;
};

}  // namespace settings
}  // namespace ui
