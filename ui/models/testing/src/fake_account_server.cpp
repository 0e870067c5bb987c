/*
 * Serves HTTP from socket signals: each accepted connection gets a number and a buffer, complete
 * requests are cut from that buffer, and each one is logged, counted and then refused, overridden
 * or answered from the stored accounts and books. The public methods are thin setters and getters
 * on the same Impl that the request path reads and changes, without a lock. The server therefore
 * belongs to one thread, which has to process Qt events for any request to be answered. Settings
 * made for a path take effect from the next request served.
 */
#include "ui/models/testing/fake_account_server.hpp"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <zlib.h>

#include <utility>

namespace ui::testing {
namespace {

// Bounds both the Content-Length that is accepted and the text given to the JSON parser.
constexpr int kFakeAccountMaxBody = 1 << 20;

// Overrides may carry any status, so a code not listed here, such as 418, gets the neutral phrase
// "Status".
QByteArray fakeAccountReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

QByteArray fakeAccountJson(const Json& j) { return QByteArray::fromStdString(writeJson(j)); }

QByteArray fakeAccountGzip(const QByteArray& in) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead of
  // its own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives the largest size the output can reach, so the single deflate call with
  // Z_FINISH below can complete without a loop. The buffer is then cut to the bytes written.
  QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(in.size()))) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(static_cast<qsizetype>(z.total_out));
  deflateEnd(&z);
  return out;
}

}  // namespace

// All state of the server. The maps keyed by path (overrides, totals, unauthorizedFrom, counts)
// use the form pathOf returns, without prefix or query, so the setters must be given paths in that
// form.
struct FakeAccountServer::Impl {
  QTcpServer server;
  std::vector<Account> accounts;
  std::map<QString, QString> tokens;   // token -> user name
  std::map<QString, QString> secrets;  // secret -> user name
  Json loginOptions = Json::array();
  std::map<QByteArray, Override> overrides;
  std::vector<Request> log;
  struct Held {
    // The client may hang up while its request is held; the pointer then turns null once the
    // socket is deleted, and releaseHeld passes the entry over.
    QPointer<QTcpSocket> socket;
    Request request;
  };
  std::vector<Held> held;
  // Tokens and login secrets draw on this one counter, so no number is given out twice.
  int issued = 0;
  std::map<QString, AccountData> data;
  QByteArray prefix;
  std::map<QByteArray, int64_t> totals;
  std::map<QByteArray, int> unauthorizedFrom;
  // Counts requests of any method on each path, also while no 401 limit is set for it.
  std::map<QByteArray, int> counts;
  bool gzipLegacy = false;
  int connections = 0;

  // With the prefix "/acct", "/acct/api/ab?x=1" becomes "/api/ab". A path without the prefix is
  // returned unchanged and so is served as well.
  QByteArray pathOf(const QByteArray& target) const {
    QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    if (!prefix.isEmpty() && path.startsWith(prefix)) path = path.mid(prefix.size());
    return path;
  }

  // {"total", "data"} of one page of `list`.
  QByteArray page(const QByteArray& path, const QUrlQuery& q, const std::vector<Json>& list) const {
    // A missing or unreadable number converts to 0 and is raised to 1, so a request without
    // "pageSize" gets one item per page. With current = 2, pageSize = 3 and five items, the loop
    // below sends indexes 3 and 4; a page past the end has empty "data".
    const int64_t current = std::max<int64_t>(1, q.queryItemValue(QStringLiteral("current")).toLongLong());
    const int64_t size = std::max<int64_t>(1, q.queryItemValue(QStringLiteral("pageSize")).toLongLong());
    Json out = Json::object();
    auto t = totals.find(path);
    if (t == totals.end()) {
      out["total"] = list.size();
    } else if (t->second >= 0) {
      out["total"] = t->second;
    }
    Json items = Json::array();
    for (int64_t i = (current - 1) * size; i < current * size && i < static_cast<int64_t>(list.size()); ++i) {
      items.push_back(list[static_cast<std::size_t>(i)]);
    }
    out["data"] = std::move(items);
    return fakeAccountJson(out);
  }

  // Returns the first object whose member equals `value`; objects without the member never match.
  // The pointer leads into the vector and holds only until the list grows or shrinks.
  static Json* findById(std::vector<Json>& list, const std::string& key, const Json& value) {
    for (auto& x : list) {
      if (x.is_object() && x.contains(key) && x[key] == value) return &x;
    }
    return nullptr;
  }

  // The address-book and device-group paths of a signed-in account.
  std::optional<std::pair<int, QByteArray>> books(const Request& r, const QByteArray& path,
                                                  const QString& who) {
    AccountData& d = data[who];
    // The request target has only path and query, so a scheme and a dummy host are put in front to
    // make a URL that QUrl can take apart.
    const QUrlQuery q(QUrl::fromEncoded("http://h" + r.target).query(QUrl::FullyEncoded));
    auto parsed = readJson(r.body.toStdString(), kFakeAccountMaxBody);
    const Json in = parsed.ok() ? *parsed : Json();
    // Gives the percent-decoded rest of the path, so "/api/ab/tags/a%20b" yields "a b". Only the
    // start is compared: "/api/ab/peer/add/x" also fits "/api/ab/peer/", and it is the method test
    // beside each call that keeps such paths apart.
    const auto guidAfter = [&](const char* head) -> std::optional<QString> {
      if (!path.startsWith(head)) return std::nullopt;
      return QUrl::fromPercentEncoding(path.mid(static_cast<qsizetype>(qstrlen(head))));
    };
    // Changes that succeed answer 200 with an empty body; a body with "error" marks a failure,
    // even under status 200.
    const QByteArray ok = "";
    if (r.method == "GET" && path == "/api/device-group/accessible")
      return {{200, page(path, q, d.deviceGroups)}};
    if (r.method == "GET" && path == "/api/users") return {{200, page(path, q, d.users)}};
    if (r.method == "GET" && path == "/api/peers") return {{200, page(path, q, d.peers)}};
    if (r.method == "POST" && path == "/api/ab/personal") {
      if (!d.personalGuid) return {{404, fakeAccountJson({{"error", "Not found"}})}};
      return {{200, fakeAccountJson({{"guid", d.personalGuid->toStdString()}})}};
    }
    if (r.method == "POST" && path == "/api/ab/settings") {
      Json out = Json::object();
      if (d.maxPeerOneAb) out["max_peer_one_ab"] = *d.maxPeerOneAb;
      return {{200, fakeAccountJson(out)}};
    }
    if (r.method == "POST" && path == "/api/ab/shared/profiles")
      return {{200, page(path, q, d.sharedProfiles)}};
    if (r.method == "POST" && path == "/api/ab/peers") {
      const QString guid = q.queryItemValue(QStringLiteral("ab"), QUrl::FullyDecoded);
      return {{200, page(path, q, d.books[guid].peers)}};
    }
    if (r.method == "GET" && path == "/api/ab") {
      if (!d.legacyData) return {{200, "null"}};
      return {{200, fakeAccountJson({{"data", d.legacyData->toStdString()}})}};
    }
    if (r.method == "POST" && path == "/api/ab") {
      auto text = jsonText(in, "data");
      if (!text) return {{400, fakeAccountJson({{"error", "no data"}})}};
      // The text is stored as it came and not parsed, so a later GET returns exactly what was
      // posted.
      d.legacyData = QByteArray::fromStdString(*text);
      return {{200, ok}};
    }
    if (auto g = guidAfter("/api/ab/tags/"); g && r.method == "POST") {
      Json list = Json::array();
      for (const auto& t : d.books[*g].tags) list.push_back(t);
      return {{200, fakeAccountJson(list)}};
    }
    if (auto g = guidAfter("/api/ab/peer/add/"); g && r.method == "POST") {
      auto& peers = d.books[*g].peers;
      // Adding a known id replaces the whole peer, which keeps one entry per id when a client
      // sends the same peer twice.
      if (Json* p = findById(peers, "id", in.value("id", Json()))) {
        *p = in;
      } else {
        peers.push_back(in);
      }
      return {{200, ok}};
    }
    if (auto g = guidAfter("/api/ab/peer/update/"); g && r.method == "PUT") {
      Json* p = findById(d.books[*g].peers, "id", in.value("id", Json()));
      if (p == nullptr) return {{200, fakeAccountJson({{"error", "Peer not found"}})}};
      // Merges rather than replaces: {"id": "7", "alias": "x"} sets the alias of peer 7 and leaves
      // its other members alone.
      for (auto it = in.begin(); it != in.end(); ++it) (*p)[it.key()] = *it;
      return {{200, ok}};
    }
    if (auto g = guidAfter("/api/ab/tag/add/"); g && r.method == "POST") {
      auto& tags = d.books[*g].tags;
      if (Json* t = findById(tags, "name", in.value("name", Json()))) {
        *t = in;
      } else {
        tags.push_back(in);
      }
      return {{200, ok}};
    }
    if (auto g = guidAfter("/api/ab/tag/rename/"); g && r.method == "PUT") {
      BookData& b = d.books[*g];
      const Json old = in.value("old", Json());
      const Json renamed = in.value("new", Json());
      // Peers refer to tags by name, so the new name has to go into the tag list and into the tags
      // of each peer; otherwise peers would point to a tag that is gone.
      if (Json* t = findById(b.tags, "name", old)) (*t)["name"] = renamed;
      for (auto& p : b.peers) {
        if (!p.contains("tags") || !p["tags"].is_array()) continue;
        for (auto& t : p["tags"]) {
          if (t == old) t = renamed;
        }
      }
      return {{200, ok}};
    }
    if (auto g = guidAfter("/api/ab/tag/update/"); g && r.method == "PUT") {
      // An unknown tag is passed over and still answered as a success. A request without "color"
      // sets the colour to null.
      if (Json* t = findById(d.books[*g].tags, "name", in.value("name", Json())))
        (*t)["color"] = in.value("color", Json());
      return {{200, ok}};
    }
    if (auto g = guidAfter("/api/ab/tag/"); g && r.method == "DELETE") {
      BookData& b = d.books[*g];
      // The body is a list of names; those not found are ignored. Only the tag list shrinks, the
      // tags noted on the peers stay.
      if (in.is_array()) {
        for (const auto& name : in)
          std::erase_if(b.tags, [&](const Json& t) { return t.value("name", Json()) == name; });
      }
      return {{200, ok}};
    }
    if (auto g = guidAfter("/api/ab/peer/"); g && r.method == "DELETE") {
      BookData& b = d.books[*g];
      if (in.is_array()) {
        for (const auto& id : in)
          std::erase_if(b.peers, [&](const Json& p) { return p.value("id", Json()) == id; });
      }
      return {{200, ok}};
    }
    // No path matched; the caller goes on to its own paths and ends in 404.
    return std::nullopt;
  }

  // The first match wins, so a second account added under the same name is not reached. The
  // pointer is valid until another account is added.
  Account* find(const QString& name) {
    for (auto& a : accounts) {
      if (a.user.name == name) return &a;
    }
    return nullptr;
  }

  // The counter rises first: for "ann" with `issued` at 4 the token is "tok-ann-5". Earlier tokens
  // of the user stay valid.
  QString newToken(const QString& name) {
    const QString token = QStringLiteral("tok-%1-%2").arg(name).arg(++issued);
    tokens[token] = name;
    return token;
  }

  static Json userJson(const UserPayload& u) {
    Json j = u.toJson();
    j["email"] = u.email.toStdString();
    j["is_admin"] = u.isAdmin;
    return j;
  }

  // Answers on the connection, which stays open for the next request unless
  // `close` (the client asked for it, or the request could not be read).
  static void reply(QTcpSocket* s, int status, const QByteArray& body, const QByteArray& extraHeaders = {},
                    bool close = false) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + fakeAccountReason(status) + "\r\n";
    out += extraHeaders;
    // As the connection stays open, the length is the only sign for the client of where this
    // answer ends.
    out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    s->write(out + "\r\n" + body);
    // disconnectFromHost lets the bytes still waiting go out before it closes, whereas abort would
    // throw the answer away.
    if (close) s->disconnectFromHost();
  }

  // The name can be looked up in lower case because onData stores it so; the value is lowered
  // here, as clients may write "Close".
  static bool asksToClose(const Request& r) {
    auto it = r.headers.find("connection");
    return it != r.headers.end() && it->second.toLower().contains("close");
  }

  // Gives an empty string when the header is missing or has another scheme. The scheme is compared
  // with its exact case, and 7 is the length of "Bearer " with its space.
  QString bearer(const Request& r) const {
    auto it = r.headers.find("authorization");
    if (it == r.headers.end() || !it->second.startsWith("Bearer ")) return QString();
    return QString::fromUtf8(it->second.mid(7));
  }

  std::pair<int, QByteArray> answer(const Request& r) {
    const QByteArray path = pathOf(r.target);
    // The token is checked before the path is looked at more closely, so an unknown path below
    // "/api/ab" gives 401 without a valid token and 404 with one.
    if (path.startsWith("/api/ab") || path.startsWith("/api/device-group/") || path == "/api/users" ||
        path == "/api/peers") {
      auto it = tokens.find(bearer(r));
      if (it == tokens.end()) return {401, fakeAccountJson({{"error", "Invalid token"}})};
      if (auto a = books(r, path, it->second)) return *a;
    }
    auto body = readJson(r.body.toStdString(), kFakeAccountMaxBody);
    // A body that is missing, broken or not an object becomes an empty object, so the lookups
    // below simply find no members.
    const Json in = body.ok() && body->is_object() ? *body : Json::object();
    if (r.method == "POST" && path == "/api/login") return login(in);
    if (r.method == "POST" && path == "/api/currentUser") {
      auto it = tokens.find(bearer(r));
      // Needs both a known token and an account of that name, unlike the address-book paths, which
      // are content with the token.
      Account* a = it == tokens.end() ? nullptr : find(it->second);
      if (a == nullptr) return {401, fakeAccountJson({{"error", "Invalid token"}})};
      return {200, fakeAccountJson(userJson(a->user))};
    }
    if (r.method == "POST" && path == "/api/logout") {
      // Erasing an unknown token does nothing, so logging out twice also answers 200.
      tokens.erase(bearer(r));
      return {200, "{}"};
    }
    if (r.method == "GET" && path == "/api/login-options") return {200, fakeAccountJson(loginOptions)};
    // An audit note: any token; the record's guid and the note as texts.
    if (r.method == "PUT" && path == "/api/audit") {
      const bool note = in.contains("guid") && in["guid"].is_string() && in.contains("note") && in["note"].is_string();
      return note ? std::pair<int, QByteArray>{200, QByteArray()}
                  : std::pair<int, QByteArray>{400, fakeAccountJson({{"error", "Bad audit note"}})};
    }
    return {404, fakeAccountJson({{"error", "Not found"}})};
  }

  // Login takes one or two steps. Type "account" checks the password and returns a token, or a
  // secret if the account has a code check; type "email_code" then trades the secret and the code
  // for a token. Wrong credentials and codes answer 200 with "error"; only an unknown type gives
  // 400.
  std::pair<int, QByteArray> login(const Json& in) {
    const auto text = [&](const char* key) {
      auto v = jsonText(in, key);
      return v ? QString::fromStdString(*v) : QString();
    };
    const QString type = text("type");
    if (type == QStringLiteral("account")) {
      Account* a = find(text("username"));
      if (a == nullptr || a->password != text("password")) {
        return {200, fakeAccountJson({{"error", "Wrong credentials"}})};
      }
      if (a->check == CodeCheck::none) {
        return {200, fakeAccountJson({{"access_token", newToken(a->user.name).toStdString()},
                                      {"type", "access_token"},
                                      {"user", userJson(a->user)}})};
      }
      const QString secret = QStringLiteral("secret-%1").arg(++issued);
      secrets[secret] = a->user.name;
      // "type" is the same for both kinds of check; the client tells them apart by "tfa_type".
      return {200, fakeAccountJson({{"type", "email_check"},
                                    {"tfa_type", a->check == CodeCheck::email ? "email_check" : "tfa_check"},
                                    {"secret", secret.toStdString()},
                                    {"user", userJson(a->user)}})};
    }
    if (type == QStringLiteral("email_code")) {
      auto it = secrets.find(text("secret"));
      Account* a = it == secrets.end() ? nullptr : find(it->second);
      // An authenticator account must send its code in both "verificationCode" and "tfaCode"; an
      // email account needs only the first.
      const bool codeOk = a != nullptr && text("verificationCode") == a->code &&
                          (a->check != CodeCheck::authenticator || text("tfaCode") == a->code);
      if (!codeOk) return {200, fakeAccountJson({{"error", "Verification code mismatch"}})};
      // The secret is used up only on success, so after a wrong code the client can try again with
      // the same one. A matching code implies that an account was found, hence `it` is not the end
      // iterator here.
      secrets.erase(it);
      return {200, fakeAccountJson({{"access_token", newToken(a->user.name).toStdString()},
                                    {"type", "access_token"},
                                    {"user", userJson(a->user)}})};
    }
    return {400, fakeAccountJson({{"error", "Bad login type"}})};
  }

  // The order matters: logging and counting come first, so refused, dropped and held requests show
  // up in the log too, and the 401 limit wins over an override on the same path.
  void serve(QTcpSocket* s, Request r) {
    log.push_back(r);
    const QByteArray path = pathOf(r.target);
    const int n = ++counts[path];
    // The count already includes this request: with a limit of 3 the first two pass and the third
    // gets 401.
    if (auto u = unauthorizedFrom.find(path); u != unauthorizedFrom.end() && n >= u->second) {
      reply(s, 401, fakeAccountJson({{"error", "Unauthorized"}}), {}, asksToClose(r));
      return;
    }
    if (auto it = overrides.find(path); it != overrides.end()) {
      const Override o = it->second;
      if (o.drop) {
        s->abort();
        return;
      }
      if (o.hold) {
        held.push_back({s, std::move(r)});
        return;
      }
      reply(s, o.status, o.body, {}, asksToClose(r));
      return;
    }
    auto [status, body] = answer(r);
    auto accept = r.headers.find("accept-encoding");
    if (gzipLegacy && r.method == "GET" && path == "/api/ab" && accept != r.headers.end() &&
        accept->second.contains("gzip")) {
      reply(s, status, fakeAccountGzip(body), "Content-Encoding: gzip\r\n", asksToClose(r));
      return;
    }
    reply(s, status, body, {}, asksToClose(r));
  }

  // Serves the complete requests in the socket's buffer, one after another.
  void onData(QTcpSocket* s, QByteArray& buffer, int connection) {
    buffer += s->readAll();
    for (;;) {
      const int end = buffer.indexOf("\r\n\r\n");
      if (end < 0) {
        // Stops a client that never ends its headers from growing the buffer without limit.
        if (buffer.size() > 64 * 1024) {
          buffer.clear();
          reply(s, 413, "{}", {}, true);
        }
        return;
      }
      Request r;
      r.connection = connection;
      const QList<QByteArray> lines = buffer.left(end).split('\n');
      // value() gives an empty array where a part is missing, so a malformed first line leads to
      // an empty method or target instead of an access out of range.
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      r.method = first.value(0);
      r.target = first.value(1);
      qsizetype length = 0;
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        r.headers[name] = lines[i].mid(colon + 1).trimmed();
      }
      // A length that is not a number converts to 0, and the request is then taken to have no
      // body.
      if (auto it = r.headers.find("content-length"); it != r.headers.end()) length = it->second.toLongLong();
      if (length < 0 || length > kFakeAccountMaxBody) {
        // The body that follows is not read, so the rest must not stay behind to be parsed as a
        // new request; the connection closes for the same reason.
        buffer.clear();
        reply(s, 413, "{}", {}, true);
        return;
      }
      // The headers stay in the buffer and are parsed again next time. With end = 100 and a length
      // of 50, the request is complete at 154 bytes, the 4 being the blank line.
      if (buffer.size() < end + 4 + length) return;
      r.body = buffer.mid(end + 4, length);
      // Leaves the next request, if one was sent along, at the front of the buffer for the
      // following round.
      buffer.remove(0, end + 4 + length);
      // Has to be read before `r` is moved away.
      const bool close = asksToClose(r);
      serve(s, std::move(r));
      if (close) return;
    }
  }
};

// A failure to listen is not reported here; callers ask listening(). Port 0 leaves the choice to
// the system, and baseUrl() then gives the port in use.
FakeAccountServer::FakeAccountServer(quint16 port) : impl_(std::make_unique<Impl>()) {
  impl_->server.listen(QHostAddress::LocalHost, port);
  QObject::connect(&impl_->server, &QTcpServer::newConnection, [this] {
    // Several clients may be waiting by the time the signal is handled, so all of them are taken.
    while (QTcpSocket* s = impl_->server.nextPendingConnection()) {
      // The readyRead handler holds the buffer, so it is freed along with the socket's
      // connections.
      auto buffer = std::make_shared<QByteArray>();
      const int connection = ++impl_->connections;
      QObject::connect(s, &QTcpSocket::readyRead, s,
                       [this, s, buffer, connection] { impl_->onData(s, *buffer, connection); });
      // The signal comes from the socket itself, possibly in the middle of onData, so deletion has
      // to wait for the event loop.
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  });
}

// Defined here because unique_ptr needs the complete Impl to delete it.
FakeAccountServer::~FakeAccountServer() = default;

QString FakeAccountServer::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(impl_->server.serverPort());
}

void FakeAccountServer::addAccount(Account account) { impl_->accounts.push_back(std::move(account)); }
QString FakeAccountServer::issueToken(const QString& name) { return impl_->newToken(name); }
void FakeAccountServer::addToken(const QString& token, const QString& name) { impl_->tokens[token] = name; }
bool FakeAccountServer::listening() const { return impl_->server.isListening(); }
bool FakeAccountServer::tokenValid(const QString& token) const { return impl_->tokens.count(token) != 0; }
void FakeAccountServer::setLoginOptions(Json texts) { impl_->loginOptions = std::move(texts); }
// The reference stays valid while other accounts are added, as a std::map does not move its
// elements.
FakeAccountServer::AccountData& FakeAccountServer::data(const QString& name) { return impl_->data[name]; }
void FakeAccountServer::setPathPrefix(const QByteArray& prefix) { impl_->prefix = prefix; }
void FakeAccountServer::setTotalOverride(const QByteArray& path, int64_t total) {
  impl_->totals[path] = total;
}
void FakeAccountServer::clearTotalOverride(const QByteArray& path) { impl_->totals.erase(path); }
void FakeAccountServer::setUnauthorizedFrom(const QByteArray& path, int n) {
  impl_->unauthorizedFrom[path] = n;
  // Starts the count anew, so `n` is measured from this call and not from the server's start.
  impl_->counts[path] = 0;
}
void FakeAccountServer::setGzipLegacy(bool on) { impl_->gzipLegacy = on; }
void FakeAccountServer::setOverride(const QByteArray& path, Override answer) {
  impl_->overrides[path] = answer;
}
void FakeAccountServer::clearOverride(const QByteArray& path) { impl_->overrides.erase(path); }

// Answers held requests straight from the current state, past serve: they are not logged or
// counted a second time, and no 401 limit or gzip applies. The override of each answered path is
// erased, so later requests there are served normally too. The list is moved out first, leaving
// heldCount() at 0.
void FakeAccountServer::releaseHeld() {
  auto held = std::move(impl_->held);
  impl_->held.clear();
  for (auto& h : held) {
    if (!h.socket) continue;
    impl_->overrides.erase(impl_->pathOf(h.request.target));
    auto [status, body] = impl_->answer(h.request);
    Impl::reply(h.socket, status, body);
  }
}

std::size_t FakeAccountServer::heldCount() const { return impl_->held.size(); }
const std::vector<FakeAccountServer::Request>& FakeAccountServer::requests() const { return impl_->log; }

void FakeAccountServer::clearRequests() { impl_->log.clear(); }
int FakeAccountServer::connectionCount() const { return impl_->connections; }

// Paths are compared without prefix and query, using the prefix set now, not the one at the time
// of the request. The result is a copy and outlives clearRequests(), unlike what the reference
// from requests() shows.
std::vector<FakeAccountServer::Request> FakeAccountServer::requestsTo(const QByteArray& path) const {
  std::vector<Request> out;
  for (const auto& r : impl_->log) {
    if (impl_->pathOf(r.target) == path) out.push_back(r);
  }
  return out;
}

}  // namespace ui::testing
