/*
 * Turns JSON replies about users, logins, peers, groups and share rules into typed records, and
 * writes some of them back as JSON for requests and caches. Each fromJson refuses anything but an
 * object and returns at the first member it rejects, so a caller gets a whole record or an error,
 * not a half-filled one. Raw reply bodies are decoded under a size limit before that, by
 * parseLoginOptions or the jsonDecodeResp functions. Failures travel as zyk::Result errors or as
 * plain text for display.
 */
#include "ui/models/zyks.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <sodium.h>

#include "ui/core/options.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kZyksLog{"ui::models"};

// The text names the record and member but leaves out the offending value, so reply content does
// not end up in the error.
zyk::Error zyksTypeError(std::string_view record, std::string_view member) {
  return zyk::make_error(zyk::ErrorKind::InvalidData,
                         std::string(record) + ": member \"" + std::string(member) + "\" has the wrong type");
}

// A text member: absent or null gives none; another kind fails.
zyk::Result<std::optional<QString>> zyksOptionalText(const Json& object, std::string_view record,
                                                     std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<QString>();
  if (!it->is_string()) return zyksTypeError(record, key);
  return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
}

// No value leaves the key out instead of writing null; an empty text that is present is still
// written.
void zyksPutText(Json& out, const char* key, const std::optional<QString>& value) {
  if (value) out[key] = value->toStdString();
}

}  // namespace

QString toString(UserStatus status) {
  switch (status) {
    case UserStatus::kDisabled:
      return QStringLiteral("UserStatus.kDisabled");
    case UserStatus::kNormal:
      return QStringLiteral("UserStatus.kNormal");
    case UserStatus::kUnverified:
      return QStringLiteral("UserStatus.kUnverified");
  }
  // Reached only by a number outside the enumerators. Without a default case, a compiler can warn
  // when a new enumerator is not handled.
  return QString();
}

// Reverse of the mapping in UserPayload::fromJson. That mapping is not one to one: a status of 7
// is read as kNormal and goes out again as 1.
int userStatusNumber(UserStatus status) {
  switch (status) {
    case UserStatus::kDisabled:
      return 0;
    case UserStatus::kUnverified:
      return -1;
    case UserStatus::kNormal:
      break;
  }
  return 1;
}

zyk::Result<UserPayload> UserPayload::fromJson(const Json& object) {
  if (!object.is_object())
    return zyk::make_error(zyk::ErrorKind::InvalidData, "UserPayload: not a JSON object");
  UserPayload u;
  // Each key is paired with the field it fills, so one loop applies the same rule to all four:
  // absent or null becomes an empty text, another kind fails the record.
  const std::pair<const char*, QString*> texts[] = {
      {"name", &u.name}, {"display_name", &u.displayName}, {"avatar", &u.avatar}, {"email", &u.email}};
  for (const auto& [key, field] : texts) {
    auto v = zyksOptionalText(object, "UserPayload", key);
    if (!v.ok()) return v.error();
    *field = v->value_or(QString());
  }
  // Stricter than the texts above: null fails here too. The note is checked but not stored.
  if (auto note = object.find("note"); note != object.end() && !note->is_string()) {
    return zyksTypeError("UserPayload", "note");
  }
  // Checked for its type alone; the value is dropped.
  if (auto v = zyksOptionalText(object, "UserPayload", "verifier"); !v.ok()) return v.error();
  const auto status = jsonInteger(object, "status");
  // An absent status compares unequal to both 0 and -1, so it falls through to kNormal.
  u.status = status == 0    ? UserStatus::kDisabled
             : status == -1 ? UserStatus::kUnverified
                            : UserStatus::kNormal;
  // Comparing with true turns a missing value into false, so admin rights need an explicit true.
  u.isAdmin = jsonBool(object, "is_admin") == true;
  return u;
}

// Leaves out email and the admin flag, so a record read back from this JSON has an empty email and
// isAdmin false.
Json UserPayload::toJson() const {
  Json j = Json::object();
  j["name"] = name.toStdString();
  j["display_name"] = displayName.toStdString();
  j["avatar"] = avatar.toStdString();
  j["status"] = userStatusNumber(status);
  return j;
}

// Carries no status, so reading this form back with fromJson gives kNormal.
Json UserPayload::toGroupCacheJson() const {
  Json j = Json::object();
  j["name"] = name.toStdString();
  j["display_name"] = displayName.toStdString();
  return j;
}

Json LoginRequest::toJson() const {
  Json j = Json::object();
  zyksPutText(j, "username", username);
  zyksPutText(j, "password", password);
  j["id"] = id.toStdString();
  j["uuid"] = uuid.toStdString();
  j["autoLogin"] = autoLogin;
  j["type"] = type.toStdString();
  zyksPutText(j, "verificationCode", verificationCode);
  zyksPutText(j, "tfaCode", tfaCode);
  zyksPutText(j, "secret", secret);
  // deviceInfo is held as JSON text and is embedded as an object, not as a quoted string. Text
  // over 1 << 20 (1048576) bytes, broken JSON or a non-object is logged and replaced by an empty
  // object, so the request can still be built.
  auto info = readJson(deviceInfo.toStdString(), std::size_t{1} << 20);
  if (info.ok() && info->is_object()) {
    j["deviceInfo"] = std::move(info).value();
  } else {
    const std::string why = info.ok() ? std::string("not a JSON object") : info.error().text;
    ZLOG_DEBUG(kZyksLog, "Failed to decode get device info: {}", why);
    j["deviceInfo"] = Json::object();
  }
  return j;
}

zyk::Result<LoginResponse> LoginResponse::fromJson(const Json& object) {
  if (!object.is_object())
    return zyk::make_error(zyk::ErrorKind::InvalidData, "LoginResponse: not a JSON object");
  LoginResponse r;
  // These fields stay optional, so a caller can tell an absent member from an empty text, which
  // UserPayload does not allow.
  const std::pair<const char*, std::optional<QString>*> texts[] = {
      {"access_token", &r.access_token}, {"type", &r.type}, {"tfa_type", &r.tfa_type}, {"secret", &r.secret}};
  for (const auto& [key, field] : texts) {
    auto v = zyksOptionalText(object, "LoginResponse", key);
    if (!v.ok()) return v.error();
    *field = std::move(v).value();
  }
  // A missing or null user leaves r.user unset, while a malformed one fails the whole response.
  if (auto user = object.find("user"); user != object.end() && !user->is_null()) {
    if (!user->is_object()) return zyksTypeError("LoginResponse", "user");
    auto u = UserPayload::fromJson(*user);
    if (!u.ok()) return u.error();
    r.user = std::move(u).value();
  }
  return r;
}

// The base class is initialised before the members, so the message is formatted into what() before
// it is moved into error. The status is substituted first, so a "%1" inside the message is not
// expanded.
RequestException::RequestException(int status, QString message)
    : std::runtime_error(QStringLiteral("RequestException, statusCode: %1, error: %2")
                             .arg(status)
                             .arg(message)
                             .toStdString()),
      statusCode(status),
      error(std::move(message)) {}

QString RequestException::toString() const { return QString::fromStdString(what()); }

zyk::Result<ConfigOP> ConfigOP::fromJson(const Json& object) {
  if (!object.is_object()) return zyk::make_error(zyk::ErrorKind::InvalidData, "ConfigOP: not a JSON object");
  // The name is required, unlike icon, which may be absent or null.
  auto name = jsonText(object, "name");
  if (!name) return zyksTypeError("ConfigOP", "name");
  ConfigOP op;
  op.name = QString::fromStdString(*name);
  auto icon = zyksOptionalText(object, "ConfigOP", "icon");
  if (!icon.ok()) return icon.error();
  op.icon = std::move(icon).value();
  return op;
}

// Returns one JSON object per login provider. The reply is a list of texts: an entry starting with
// "common-oidc/" carries a whole JSON list of providers and wins over the plain "oidc/" entries,
// which are used when there is no such entry. A reply with neither kind gives an empty list, not
// an error.
zyk::Result<std::vector<Json>> parseLoginOptions(std::string_view body) {
  constexpr std::size_t kMaxOptionsBytes = std::size_t{8} << 20;
  auto parsed = readJson(body, kMaxOptionsBytes);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_array())
    return zyk::make_error(zyk::ErrorKind::InvalidData, "login options: the reply is not a list");
  // Every entry is checked before any is used, because get_ref in the loops below would throw on
  // an entry that is not a text.
  for (const auto& item : *parsed) {
    if (!item.is_string())
      return zyk::make_error(zyk::ErrorKind::InvalidData, "login options: an entry is not a text");
  }
  const std::string common = "common-oidc/";
  for (const auto& item : *parsed) {
    const std::string& text = item.get_ref<const std::string&>();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the rest of the text.
    if (text.rfind(common, 0) != 0) continue;
    auto list = readJson(std::string_view(text).substr(common.size()), kMaxOptionsBytes);
    if (!list.ok())
      return zyk::make_error(zyk::ErrorKind::InvalidData, "login options: " + list.error().text);
    if (!list->is_array()) {
      return zyk::make_error(zyk::ErrorKind::InvalidData, "login options: the providers are not a list");
    }
    std::vector<Json> out;
    for (const auto& entry : *list) {
      // The parsed ConfigOP serves as a check and is then discarded. The original entry is
      // returned, so members that ConfigOP does not know are kept.
      auto op = ConfigOP::fromJson(entry);
      if (!op.ok()) return zyk::make_error(zyk::ErrorKind::InvalidData, "login options: " + op.error().text);
      out.push_back(entry);
    }
    // The first matching entry decides the result; later entries are not looked at, even when its
    // list is empty.
    return out;
  }
  std::vector<Json> out;
  const std::string oidc = "oidc/";
  for (const auto& item : *parsed) {
    const std::string& text = item.get_ref<const std::string&>();
    if (text.rfind(oidc, 0) != 0) continue;
    Json entry = Json::object();
    // "oidc/abc" becomes an object whose name is "abc"; other entries are skipped.
    entry["name"] = text.substr(oidc.size());
    out.push_back(std::move(entry));
  }
  return out;
}

// Rejects control characters, meaning those below 0x20 and 0x7F, so a token with a line break
// fails. An empty token passes, so callers that need one must test for that themselves.
bool loginTokenUsable(const QString& token) {
  for (const QChar c : token) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  }
  return true;
}

// None means that the reply reports no error; an empty error text is returned as an empty string,
// which is a different result.
std::optional<QString> replyErrorText(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("error");
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  // An error of another kind is shown as its JSON text, so 5 becomes "5". The cut to 256
  // characters keeps a large object from flooding the message.
  return QString::fromStdString(writeJson(*it)).left(256);
}

zyk::Result<DeviceGroupPayload> DeviceGroupPayload::fromJson(const Json& object) {
  if (!object.is_object())
    return zyk::make_error(zyk::ErrorKind::InvalidData, "DeviceGroupPayload: not a JSON object");
  auto name = zyksOptionalText(object, "DeviceGroupPayload", "name");
  if (!name.ok()) return name.error();
  return DeviceGroupPayload{name->value_or(QString())};
}

Json DeviceGroupPayload::toGroupCacheJson() const {
  Json j = Json::object();
  j["name"] = name.toStdString();
  return j;
}

zyk::Result<PeerPayload> PeerPayload::fromJson(const Json& object) {
  if (!object.is_object())
    return zyk::make_error(zyk::ErrorKind::InvalidData, "PeerPayload: not a JSON object");
  PeerPayload p;
  const std::pair<const char*, QString*> texts[] = {{"id", &p.id},
                                                    {"user_name", &p.userName},
                                                    {"device_group_name", &p.deviceGroupName},
                                                    {"note", &p.note}};
  for (const auto& [key, field] : texts) {
    auto v = zyksOptionalText(object, "PeerPayload", key);
    if (!v.ok()) return v.error();
    *field = v->value_or(QString());
  }
  // Null and integers pass, while a fraction or a text fails. The value is not stored.
  if (auto it = object.find("status"); it != object.end() && !it->is_null() && !it->is_number_integer()) {
    return zyksTypeError("PeerPayload", "status");
  }
  if (auto v = zyksOptionalText(object, "PeerPayload", "user"); !v.ok()) return v.error();
  auto info = object.find("info");
  // Info of the wrong kind is replaced by an empty object instead of failing the peer, so after
  // fromJson the pointer is not null. Copies of the payload share this one constant object.
  p.info = std::make_shared<const Json>(info != object.end() && info->is_object() ? *info : Json::object());
  return p;
}

// Renames members on the way: loginName comes from the payload's userName, whereas username and
// hostname come from "username" and "device_name" inside info.
PeerPtr PeerPayload::toPeer() const {
  Json m = Json::object();
  m["id"] = id.toStdString();
  m["loginName"] = userName.toStdString();
  // The conditional yields a temporary, and binding it to this reference keeps it alive until the
  // function ends, so the iterators taken from it below stay valid. A payload built without
  // fromJson may have no info and is treated as having an empty one.
  const Json& in = info ? *info : Json::object();
  const auto infoText = [&](const char* key) -> Json {
    auto it = in.find(key);
    return it != in.end() && it->is_string() ? *it : Json(nullptr);
  };
  m["username"] = infoText("username");
  const auto os = in.find("os");
  auto platform = platformFromOs(os == in.end() ? Json(nullptr) : *os);
  m["platform"] = platform ? Json(platform->toStdString()) : Json(nullptr);
  m["hostname"] = infoText("device_name");
  m["device_group_name"] = deviceGroupName.toStdString();
  m["note"] = note.toStdString();
  auto peer = Peer::fromJson(m);
  // A failed conversion gives a default Peer instead of a null pointer, so callers can dereference
  // the result.
  return peer.ok() ? std::move(peer).value() : std::make_shared<Peer>();
}

std::optional<QString> platformFromOs(const Json& os) {
  if (os.is_null()) return std::nullopt;
  const QString text =
      os.is_string() ? QString::fromStdString(os.get<std::string>()) : QString::fromStdString(writeJson(os));
  const QString whole = text.toLower();
  // Takes the part before the first " / ", so "Windows / 11" gives "windows" and matches below.
  // "Windows 11" has no separator, stays whole and matches nothing.
  const QString first = whole.section(QStringLiteral(" / "), 0, 0);
  if (first == QStringLiteral("windows")) return QStringLiteral("Windows");
  if (first == QStringLiteral("linux")) return QStringLiteral("Linux");
  if (first == QStringLiteral("macos")) return QStringLiteral("Mac OS");
  if (first == QStringLiteral("android")) return QStringLiteral("Android");
  // Runs after the exact matches and looks at the whole text, so "Ubuntu Linux" is still
  // recognised.
  if (whole.contains(QStringLiteral("linux"))) return QStringLiteral("Linux");
  return std::nullopt;
}

QString shareRuleDesc(WindowContext& ctx, int64_t rule) {
  switch (rule) {
    case 1:
      return translate(ctx, QStringLiteral("Read-only"));
    case 2:
      return translate(ctx, QStringLiteral("Read/Write"));
    case 3:
      return translate(ctx, QStringLiteral("Full Control"));
    default:
      // A rule without a name is shown as its number, including the 0 that AbProfile uses when the
      // rule is absent.
      return QString::number(rule);
  }
}

zyk::Result<AbProfile> AbProfile::fromJson(const Json& object) {
  if (!object.is_object())
    return zyk::make_error(zyk::ErrorKind::InvalidData, "AbProfile: not a JSON object");
  AbProfile p;
  const std::pair<const char*, QString*> texts[] = {
      {"guid", &p.guid}, {"name", &p.name}, {"owner", &p.owner}};
  for (const auto& [key, field] : texts) {
    auto v = zyksOptionalText(object, "AbProfile", key);
    if (!v.ok()) return v.error();
    *field = v->value_or(QString());
  }
  if (auto v = zyksOptionalText(object, "AbProfile", "note"); !v.ok()) return v.error();
  // Info of any kind except null is kept as it came, so users of it must check its type.
  if (auto it = object.find("info"); it != object.end() && !it->is_null())
    p.info = std::make_shared<const Json>(*it);
  p.rule = 0;
  if (auto it = object.find("rule"); it != object.end() && !it->is_null()) {
    // The kind is tested first so that a text or fraction is reported as an error and not silently
    // turned into 0.
    if (!it->is_number_integer()) return zyksTypeError("AbProfile", "rule");
    p.rule = jsonInteger(object, "rule").value_or(0);
  }
  return p;
}

zyk::Result<AbTag> AbTag::fromJson(const Json& object) {
  if (!object.is_object()) return zyk::make_error(zyk::ErrorKind::InvalidData, "AbTag: not a JSON object");
  AbTag t;
  auto name = zyksOptionalText(object, "AbTag", "name");
  if (!name.ok()) return name.error();
  t.name = name->value_or(QString());
  if (auto it = object.find("color"); it != object.end() && !it->is_null()) {
    auto c = jsonInteger(object, "color");
    if (!c) return zyksTypeError("AbTag", "color");
    // Keeps the low 32 bits, which also maps negative numbers: -1 becomes 0xFFFFFFFF, and
    // 0x1FF000000 becomes 0xFF000000.
    t.color = static_cast<uint32_t>(static_cast<uint64_t>(*c) & 0xFFFFFFFFu);
  }
  return t;
}

// Gives the SHA-256 of the token's UTF-8 bytes as 64 lowercase hex digits. Equal tokens give equal
// marks, so owners can be compared without keeping the token itself.
QString ownerMark(const QString& token) {
  const QByteArray bytes = token.toUtf8();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.constData()),
                     static_cast<unsigned long long>(bytes.size()));
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

namespace {

zyk::Result<Json> zyksDecodeResp(const QString& body, int status, bool wantObject) {
  const std::string text = body.toStdString();
  auto parsed = readJson(text, kMaxAbReplyBytes);
  std::string why;
  if (parsed.ok()) {
    // The shape alone decides success: an object sent with status 500 is returned as a normal
    // result, so callers that care must look at the status or at its error member.
    if (wantObject ? parsed->is_object() : parsed->is_array()) return parsed;
    why = wantObject ? "the reply is not a JSON object" : "the reply is not a JSON list";
  } else {
    why = parsed.error().text;
  }
  // A body of 1 to 127 characters is quoted as the detail; an empty or longer one gives way to the
  // decoding reason. Status 502 with "Bad gateway" reads "HTTP 502, Bad gateway", while status 200
  // drops the prefix.
  const QString detail = !body.isEmpty() && body.size() < 128 ? body : QString::fromStdString(why);
  const QString message = status == 200 ? detail : QStringLiteral("HTTP %1, %2").arg(status).arg(detail);
  return zyk::make_error(zyk::ErrorKind::InvalidData, message.toStdString());
}

}  // namespace

zyk::Result<Json> jsonDecodeRespMap(const QString& body, int status) {
  return zyksDecodeResp(body, status, true);
}
zyk::Result<Json> jsonDecodeRespList(const QString& body, int status) {
  return zyksDecodeResp(body, status, false);
}

// An empty result means success; otherwise the result is the text to show.
QString jsonDecodeActionResp(const QString& body, int status) {
  if (status == 200 && body.isEmpty()) return QString();
  QString error;
  auto parsed = readJson(body.toStdString(), kMaxAbReplyBytes);
  if (parsed.ok()) error = replyErrorText(*parsed).value_or(QString());
  // The server's own error text wins over the status, so status 500 with an error member "x" gives
  // just "x". A body that does not parse goes on to the fallback.
  if (!error.isEmpty()) return error;
  QString out;
  // Without an error text, status and body are joined: 403 with no body gives "HTTP 403", 500 with
  // "oops" gives "HTTP 500, oops", and 200 with "oops" gives "oops".
  if (status != 200) out = QStringLiteral("HTTP %1").arg(status);
  if (!body.isEmpty()) {
    if (!out.isEmpty()) out += QStringLiteral(", ");
    out += body;
  }
  return out;
}

}  // namespace ui
