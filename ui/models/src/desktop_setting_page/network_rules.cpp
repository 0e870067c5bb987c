/*
 * Decides which rows the network card shows and runs the proxy and server dialogs' logic, without
 * widgets, over the window's bridge to the core. Each form is filled from stored values, edited
 * through its text fields, and then checked and stored by submit(), which yields true only after a
 * successful store. A busy flag turns away a second submit while one is waiting, and the coroutine
 * holds its own form alive meanwhile. Failed reads fall back to defaults with a debug line; failed
 * submits show an error text or a toast.
 */
#include "ui/models/desktop_setting_page/network_rules.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "ui/core/json.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kNetworkRulesLog{"ui::models::settings"};

// The server options are a few short texts; anything near this is broken.
constexpr std::size_t kMaxServerOptionsText = 1024 * 1024;
// A parse error quoted in the debug line is cut here.
constexpr qsizetype kMaxLoggedError = 200;

const QString kSchemeMark = QStringLiteral("://");

// Only the exact text "Y" counts as on. A failed read counts as off, so the row it would hide
// stays visible.
bool builtInOn(WindowContext& ctx, const char* key) {
  auto v = ctx.bridge().mainGetBuildinOption(QString::fromLatin1(key));
  if (!v) {
    ZLOG_DEBUG(kNetworkRulesLog, "main_get_buildin_option {}: {}", key, v.error().toString().toStdString());
    return false;
  }
  return v.value() == QStringLiteral("Y");
}

void toast(WindowContext& ctx, const char* text) {
  ctx.toasts().showToast(translate(ctx, QString::fromLatin1(text)));
}

}  // namespace

// ---- The network card ----

NetworkHideFlags networkHideFlags(WindowContext& ctx) {
  return {builtInOn(ctx, "hide-server-settings"), builtInOn(ctx, "hide-proxy-settings"),
          builtInOn(ctx, "hide-websocket-settings")};
}

std::vector<NetworkRow> networkRows(NetworkHideFlags hide, bool privateServer, bool outgoingOnly) {
  std::vector<NetworkRow> rows;
  // With all three flags set, the card is empty even for a private server: the TLS and UDP rows go
  // as well, although no flag names them.
  if (hide.all()) return rows;
  if (!hide.server) rows.push_back(NetworkRow::server);
  if (!hide.proxy) rows.push_back(NetworkRow::proxy);
  if (!hide.websocket) rows.push_back(NetworkRow::websocket);
  if (privateServer) {
    rows.push_back(NetworkRow::insecureTls);
    if (!outgoingOnly) rows.push_back(NetworkRow::disableUdp);
  }
  return rows;
}

// ---- Proxy ----

QString proxyTestAddress(const QString& proxy) {
  const qsizetype first = proxy.indexOf(kSchemeMark);
  if (first < 0) return proxy;
  const qsizetype start = first + kSchemeMark.size();
  const qsizetype next = proxy.indexOf(kSchemeMark, start);
  return next < 0 ? proxy.mid(start) : proxy.mid(start, next - start);
}

// Neither failure stops the load: without stored values the boxes are empty, and a failed lookup
// of the fixed state counts as not fixed.
Task<std::shared_ptr<ProxyForm>> ProxyForm::load(WindowContext& ctx) {
  auto socks = co_await ctx.bridge().mainGetSocks();
  QStringList stored;
  if (socks) {
    stored = socks.value();
  } else {
    ZLOG_DEBUG(kNetworkRulesLog, "main_get_socks failed: {}", socks.error().toString().toStdString());
  }
  auto fixed = isOptionFixed(ctx, QStringLiteral("proxy-url"));
  if (!fixed)
    ZLOG_DEBUG(kNetworkRulesLog, "main_is_option_fixed proxy-url: {}",
               fixed.error().toString().toStdString());
  co_return std::make_shared<ProxyForm>(ctx, stored, fixed && fixed.value());
}

ProxyForm::ProxyForm(WindowContext& ctx, const QStringList& stored, bool fixed) : ctx_(ctx), fixed_(fixed) {
  // Any other form of the answer leaves the three boxes empty.
  if (stored.size() == 3) {
    proxy.setText(stored[0]);
    username.setText(stored[1]);
    password.setText(stored[2]);
  }
}

std::optional<int> ProxyForm::maxPasswordLength() const {
  auto n = ctx_.bridge().mainMaxEncryptLen();
  if (!n) {
    ZLOG_DEBUG(kNetworkRulesLog, "main_max_encrypt_len: {}", n.error().toString().toStdString());
    return std::nullopt;
  }
  // Capped before the cast, because a count such as 3000000000 does not fit a 32-bit int.
  return static_cast<int>(
      std::min<uint64_t>(n.value(), static_cast<uint64_t>(std::numeric_limits<int>::max())));
}

// The form must be owned by a shared_ptr, since shared_from_this() is called here. A fixed or busy
// form returns false before anything is changed or sent.
Task<bool> ProxyForm::submit() {
  if (fixed_ || busy.get()) co_return false;
  // The dialog may close while the core answers.
  std::shared_ptr<ProxyForm> self = shared_from_this();
  error.set(QString());
  busy.set(true);
  // The texts are copied before the first co_await, so typing during the check cannot change what
  // is stored.
  const QString address = proxy.text().trimmed();
  const QString user = username.text().trimmed();
  const QString secret = password.text().trimmed();
  // An empty address skips the test but is still stored, together with the user name and password.
  if (!address.isEmpty()) {
    // Only the test gets the address without its scheme; mainSetSocks below gets the whole text.
    auto tested = co_await ctx_.bridge().mainTestIfValidServer(proxyTestAddress(address), false);
    // The core's reason is shown, never logged.
    QString reason = tested ? tested.value() : tested.error().message;
    if (!reason.isEmpty()) reason = translate(ctx_, reason);
    if (!reason.isEmpty()) {
      error.set(reason);
      // Each exit after busy was raised has to lower it, or every later submit would stop at the
      // guard above.
      busy.set(false);
      co_return false;
    }
  }
  auto stored = co_await ctx_.bridge().mainSetSocks(address, user, secret);
  busy.set(false);
  if (!stored) {
    // A store that did not happen is not a closed dialog.
    ZLOG_DEBUG(kNetworkRulesLog, "main_set_socks failed");
    error.set(translate(ctx_, QStringLiteral("Failed")));
    co_return false;
  }
  co_return true;
}

// ---- Server settings ----

Task<ServerConfig> readServerOptions(WindowContext& ctx) {
  // A failed call, broken JSON, a non-object and refused fields all end as a default ServerConfig
  // plus one debug line, so the caller cannot tell them from empty options.
  auto answer = co_await ctx.bridge().mainGetOptions();
  QString why;
  ServerConfig config;
  if (!answer) {
    why = answer.error().toString();
  } else {
    auto parsed = readJson(answer.value().toStdString(), kMaxServerOptionsText);
    if (!parsed.ok()) {
      why = QString::fromStdString(parsed.error().text);
    } else if (!parsed->is_object()) {
      why = QStringLiteral("not a JSON object");
    } else {
      auto read = ServerConfig::fromOptions(*parsed);
      if (read.ok()) {
        config = std::move(read).value();
      } else {
        why = QString::fromStdString(read.error().text);
      }
    }
  }
  if (!why.isEmpty()) {
    ZLOG_DEBUG(kNetworkRulesLog, "Invalid server config: {}", why.left(kMaxLoggedError).toStdString());
  }
  co_return config;
}

ServerSettingsForm::ServerSettingsForm(WindowContext& ctx, const ServerConfig& config) : ctx_(ctx) {
  // The order ID, relay, API, key is shared with fieldList() and current(); change all three
  // together.
  fields[0].setText(config.idServer);
  fields[1].setText(config.relayServer);
  fields[2].setText(config.apiServer);
  fields[3].setText(config.key);
}

ServerConfigFields ServerSettingsForm::fieldList() {
  return {&fields[0], &fields[1], &fields[2], &fields[3]};
}

// The key has no error slot. These are pointers into the form, so it must outlive whoever writes
// through them.
ServerConfigErrors ServerSettingsForm::errorList() { return {&errors[0], &errors[1], &errors[2]}; }

ServerConfig ServerSettingsForm::current() const {
  return ServerConfig(fields[0].text(), fields[1].text(), fields[2].text(), fields[3].text());
}

Task<bool> ServerSettingsForm::submit() {
  if (busy.get()) co_return false;
  std::shared_ptr<ServerSettingsForm> self = shared_from_this();
  busy.set(true);
  // Passing nullopt hands over no boxes to rewrite; only the error texts can be reached from the
  // check.
  auto stored = co_await setServerConfig(ctx_, std::nullopt, errorList(), current());
  busy.set(false);
  // A failed call and a refusal both give false and the "Failed" toast, but only the failed call
  // is logged.
  const bool ok = stored && stored.value();
  if (!stored) ZLOG_DEBUG(kNetworkRulesLog, "server settings: {}", stored.error().toString().toStdString());
  toast(ctx_, ok ? "Successful" : "Failed");
  co_return ok;
}

// Encodes what the boxes hold now, stored or not, and returns the text even when the clipboard
// write throws.
QString ServerSettingsForm::exportConfig() {
  const QString text = current().encode();
  // The key is the server's public key: the text holds nothing secret.
  ZLOG_DEBUG(kNetworkRulesLog, "ServerConfig export: {}", text.toStdString());
  try {
    ctx_.clipboard().setText(text);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kNetworkRulesLog, "clipboard write failed: {}", e.what());
    return text;
  }
  toast(ctx_, "Export server configuration successfully");
  return text;
}

// The steps of `importConfig` (server_config.hpp), with the form held until
// the check has written its fields and error texts.
void ServerSettingsForm::importConfig() {
  QString text;
  try {
    text = ctx_.clipboard().text();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kNetworkRulesLog, "clipboard read failed: {}", e.what());
  }
  text = text.trimmed();
  // A clipboard read that threw left the text empty, so it ends here too.
  if (text.isEmpty()) {
    toast(ctx_, "Clipboard is empty");
    return;
  }
  auto decoded = ServerConfig::decode(text);
  if (!decoded.ok()) {
    ZLOG_DEBUG(kNetworkRulesLog, "server configuration refused: {}", decoded.error().text);
    toast(ctx_, "Invalid server configuration");
    return;
  }
  ServerConfig config = std::move(decoded).value();
  // A text can decode well and still lack an ID server; it is refused before any box is touched.
  if (config.idServer.isEmpty()) {
    toast(ctx_, "Invalid server configuration");
    return;
  }
  WindowContext* c = &ctx_;
  // The lambda's copy of this pointer keeps the boxes and error texts alive after the dialog lets
  // go of the form.
  std::shared_ptr<ServerSettingsForm> self = shared_from_this();
  setServerConfig(ctx_, fieldList(), errorList(), std::move(config))
      .then(&ctx_.tasks(), [c, self](bridge::Outcome<bool> ok) {
        toast(*c,
              ok && ok.value() ? "Import server configuration successfully" : "Invalid server configuration");
      });
}

}  // namespace ui::settings
