/*
 * Converts the server settings to and from a short text that users can pass on, and checks and
 * stores them. `decode` accepts either a plain JSON object or the form that `encode` writes: the
 * JSON in URL-style Base64, reversed. An import goes from `importConfig` through `decode` to
 * `setServerConfig`, which runs `checkAndStore` as a coroutine. That step tidies the values, shows
 * them in the form, has the servers checked and only then writes the four options. Parse faults
 * travel as results, while refusals of a server appear in the error observables.
 */
#include "ui/models/server_config.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/base64.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/utf8.hpp>

#include <algorithm>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/user_model.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kServerConfigLog{"ui::models"};

zyk::Error invalid(std::string why) { return zyk::make_error(zyk::ErrorKind::InvalidData, std::move(why)); }

// A member as text: missing or null is empty, anything else but text fails.
zyk::Result<QString> textMember(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return QString();
  if (!it->is_string()) return invalid(std::string("\"") + name + "\" is not a text");
  return QString::fromStdString(it->get<std::string>());
}

// Used for both the plain and the decoded text, so the size limit holds for each. Arrays, numbers
// and other JSON that is no object are refused here.
zyk::Result<Json> objectFromText(const std::string& text) {
  auto parsed = readJson(text, static_cast<std::size_t>(kMaxServerConfigText));
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return invalid("not a JSON object");
  return std::move(parsed).value();
}

// Trimming comes first so that a slash followed by spaces is still found. Only one slash goes:
// "id//" becomes "id/".
QString dropOneTrailingSlash(QString s) {
  s = s.trimmed();
  if (s.endsWith(QLatin1Char('/'))) s.chop(1);
  return s;
}

}  // namespace

ServerConfig::ServerConfig(const QString& id, const QString& relay, const QString& api, const QString& k)
    : idServer(id.trimmed()), relayServer(relay.trimmed()), apiServer(api.trimmed()), key(k.trimmed()) {}

// A missing option leaves its field empty, but a null is refused here, unlike in `textMember`.
// Values are kept as stored, without the trimming that the other constructor does.
zyk::Result<ServerConfig> ServerConfig::fromOptions(const Json& options) {
  ServerConfig c;
  const std::pair<const char*, QString*> members[] = {{"custom-rendezvous-server", &c.idServer},
                                                      {"relay-server", &c.relayServer},
                                                      {"api-server", &c.apiServer},
                                                      {"key", &c.key}};
  for (const auto& [name, field] : members) {
    auto it = options.find(name);
    if (it == options.end()) continue;
    if (!it->is_string()) return invalid(std::string("\"") + name + "\" is not a text");
    *field = QString::fromStdString(it->get<std::string>());
  }
  return c;
}

zyk::Result<ServerConfig> ServerConfig::decode(const QString& text) {
  // Checked before any conversion, so an oversized paste costs no parsing or copying.
  if (text.size() > kMaxServerConfigText) return invalid("server configuration text over 64 KiB");
  auto object = objectFromText(text.toStdString());
  // Any failure to read the text as a JSON object leads to the encoded form, so the error the
  // caller sees then comes from the second attempt.
  if (!object.ok()) {
    std::string b64 = text.toStdString();
    // Undoes `encode`. The text must be turned round before padding is added, because "=" belongs
    // at the end of the Base64 text.
    std::reverse(b64.begin(), b64.end());
    std::replace(b64.begin(), b64.end(), '-', '+');
    std::replace(b64.begin(), b64.end(), '_', '/');
    // Padding lost in copying is restored: a remainder of 2 gets "==" and one of 3 gets "=". A
    // remainder of 1 can never occur, as one character carries only six bits, less than a byte.
    if (b64.size() % 4 == 1) return invalid("not Base64");
    while (b64.size() % 4 != 0) b64.push_back('=');
    auto bytes = zyk_common::base64_decode(b64);
    if (!bytes) return invalid("not Base64");
    // Invalid UTF-8 is replaced before parsing, since the JSON parser would refuse the whole text
    // for one bad byte.
    object = objectFromText(zyk_common::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    if (!object.ok()) return object.error();
  }
  ServerConfig c;
  const std::pair<const char*, QString*> members[] = {
      {"host", &c.idServer}, {"relay", &c.relayServer}, {"api", &c.apiServer}, {"key", &c.key}};
  for (const auto& [name, field] : members) {
    auto v = textMember(*object, name);
    if (!v.ok()) return v.error();
    *field = std::move(v).value();
  }
  return c;
}

// The reversal comes last, so any "=" padding ends up at the front of the text.
QString ServerConfig::encode() const {
  Json j = Json::object();
  j["host"] = idServer.trimmed().toStdString();
  j["relay"] = relayServer.trimmed().toStdString();
  j["api"] = apiServer.trimmed().toStdString();
  j["key"] = key.trimmed().toStdString();
  std::string b64 = zyk_common::base64_encode(writeJson(j));
  std::replace(b64.begin(), b64.end(), '+', '-');
  std::replace(b64.begin(), b64.end(), '/', '_');
  std::reverse(b64.begin(), b64.end());
  return QString::fromStdString(b64);
}

namespace {

// `config` is taken by value so that the coroutine owns it across its awaits. Entries of `fields`
// and `errors` may be null and are then skipped.
Task<bool> checkAndStore(WindowContext& ctx, std::optional<ServerConfigFields> fields,
                         ServerConfigErrors errors, ServerConfig config) {
  config.idServer = dropOneTrailingSlash(config.idServer);
  config.relayServer = dropOneTrailingSlash(config.relayServer);
  config.apiServer = dropOneTrailingSlash(config.apiServer);
  config.key = config.key.trimmed();
  // The tidied values are shown before the checks run, so the user sees exactly what is tested,
  // even after a refusal.
  if (fields) {
    const QString* values[] = {&config.idServer, &config.relayServer, &config.apiServer, &config.key};
    for (std::size_t i = 0; i < 4; ++i) {
      if ((*fields)[i] != nullptr) (*fields)[i]->setText(*values[i]);
    }
  }
  const std::pair<const QString*, Observable<QString>*> checked[] = {{&config.idServer, errors[0]},
                                                                     {&config.relayServer, errors[1]}};
  // An empty text from the test means that the server is fine, and setting it also clears an
  // earlier error. The first refusal ends the run, so a bad ID server leaves the relay untested.
  // Empty servers are skipped.
  for (const auto& [server, error] : checked) {
    if (server->isEmpty()) continue;
    auto r = co_await ctx.bridge().mainTestIfValidServer(*server, true);
    const QString text = translate(ctx, r ? r.value() : r.error().message);
    if (error != nullptr) error->set(text);
    if (!text.isEmpty()) co_return false;
  }
  if (!config.apiServer.isEmpty() && !config.apiServer.startsWith(QStringLiteral("http://")) &&
      !config.apiServer.startsWith(QStringLiteral("https://"))) {
    if (errors[2] != nullptr) {
      errors[2]->set(translate(ctx, QStringLiteral("API Server")) + QStringLiteral(": ") +
                     translate(ctx, QStringLiteral("invalid_http")));
    }
    co_return false;
  }
  // Must be read before the stores, since the old address is needed for signing out. If the read
  // fails it counts as empty, and no sign-out follows.
  auto before = co_await ctx.bridge().mainGetApiServer();
  const QString oldApi = before ? before.value() : QString();
  const std::pair<const char*, const QString*> stores[] = {{"custom-rendezvous-server", &config.idServer},
                                                           {"relay-server", &config.relayServer},
                                                           {"api-server", &config.apiServer},
                                                           {"key", &config.key}};
  for (const auto& [option, value] : stores) {
    auto r = co_await ctx.bridge().mainSetOption(QString::fromLatin1(option), *value);
    if (!r) ZLOG_DEBUG(kServerConfigLog, "main_set_option {}: {}", option, r.error().toString().toStdString());
  }
  auto after = co_await ctx.bridge().mainGetApiServer();
  const QString newApi = after ? after.value() : QString();
  UserModel* user = ctx.registry().tryFind<UserModel>(QString());
  // Signs out only if a user is signed in and the address really changed. The request goes to the
  // old server, which holds the session, and is not awaited.
  if (!oldApi.isEmpty() && oldApi != newApi && user != nullptr && !user->userName.get().isEmpty()) {
    static_cast<void>(user->logOut(oldApi));
  }
  co_return true;
}

}  // namespace

// The `errors` and `fields` pointers are used while the coroutine runs, so their targets must live
// until the future has finished.
bridge::Future<bool> setServerConfig(WindowContext& ctx, std::optional<ServerConfigFields> fields,
                                     ServerConfigErrors errors, ServerConfig config) {
  return toFuture(ctx, checkAndStore(ctx, fields, errors, std::move(config)));
}

// Returns as soon as the text is decoded, while checking and storing go on; the final toast tells
// how they ended. A returned configuration therefore does not mean a stored one: without an ID
// server it is returned but never applied. No value means the text was empty or unreadable.
std::optional<ServerConfig> importConfig(WindowContext& ctx, std::optional<ServerConfigFields> fields,
                                         ServerConfigErrors errors, const std::optional<QString>& text) {
  const QString trimmed = text.value_or(QString()).trimmed();
  if (trimmed.isEmpty()) {
    ctx.toasts().showToast(translate(ctx, QStringLiteral("Clipboard is empty")));
    return std::nullopt;
  }
  auto decoded = ServerConfig::decode(trimmed);
  if (!decoded.ok()) {
    ZLOG_DEBUG(kServerConfigLog, "server configuration refused: {}", decoded.error().text);
    ctx.toasts().showToast(translate(ctx, QStringLiteral("Invalid server configuration")));
    return std::nullopt;
  }
  ServerConfig config = std::move(decoded).value();
  if (config.idServer.isEmpty()) {
    ctx.toasts().showToast(translate(ctx, QStringLiteral("Invalid server configuration")));
    return config;
  }
  WindowContext* c = &ctx;
  setServerConfig(ctx, fields, errors, config).then(&ctx.tasks(), [c](bridge::Outcome<bool> ok) {
    c->toasts().showToast(translate(*c, ok && ok.value()
                                            ? QStringLiteral("Import server configuration successfully")
                                            : QStringLiteral("Invalid server configuration")));
  });
  return config;
}

}  // namespace ui
