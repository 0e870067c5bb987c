#include "ui/models/testing/fake_account_server.hpp"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <utility>

namespace ui::testing {
namespace {

constexpr int kFakeAccountMaxBody = 1 << 20;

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

}  // namespace

struct FakeAccountServer::Impl {
  QTcpServer server;
  std::vector<Account> accounts;
  std::map<QString, QString> tokens;   // token -> user name
  std::map<QString, QString> secrets;  // secret -> user name
  Json loginOptions = Json::array();
  std::map<QByteArray, Override> overrides;
  std::vector<Request> log;
  struct Held {
    QPointer<QTcpSocket> socket;
    Request request;
  };
  std::vector<Held> held;
  int issued = 0;

  Account* find(const QString& name) {
    for (auto& a : accounts) {
      if (a.user.name == name) return &a;
    }
    return nullptr;
  }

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

  static void reply(QTcpSocket* s, int status, const QByteArray& body) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + fakeAccountReason(status) + "\r\n";
    out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
    s->write(out);
    s->disconnectFromHost();
  }

  QString bearer(const Request& r) const {
    auto it = r.headers.find("authorization");
    if (it == r.headers.end() || !it->second.startsWith("Bearer ")) return QString();
    return QString::fromUtf8(it->second.mid(7));
  }

  std::pair<int, QByteArray> answer(const Request& r) {
    const QByteArray path = r.target.left(r.target.indexOf('?') < 0 ? r.target.size() : r.target.indexOf('?'));
    auto body = readJson(r.body.toStdString(), kFakeAccountMaxBody);
    const Json in = body.ok() && body->is_object() ? *body : Json::object();
    if (r.method == "POST" && path == "/api/login") return login(in);
    if (r.method == "POST" && path == "/api/currentUser") {
      auto it = tokens.find(bearer(r));
      Account* a = it == tokens.end() ? nullptr : find(it->second);
      if (a == nullptr) return {401, fakeAccountJson({{"error", "Invalid token"}})};
      return {200, fakeAccountJson(userJson(a->user))};
    }
    if (r.method == "POST" && path == "/api/logout") {
      tokens.erase(bearer(r));
      return {200, "{}"};
    }
    if (r.method == "GET" && path == "/api/login-options") return {200, fakeAccountJson(loginOptions)};
    return {404, fakeAccountJson({{"error", "Not found"}})};
  }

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
      return {200, fakeAccountJson({{"type", "email_check"},
                                    {"tfa_type", a->check == CodeCheck::email ? "email_check" : "tfa_check"},
                                    {"secret", secret.toStdString()},
                                    {"user", userJson(a->user)}})};
    }
    if (type == QStringLiteral("email_code")) {
      auto it = secrets.find(text("secret"));
      Account* a = it == secrets.end() ? nullptr : find(it->second);
      const bool codeOk = a != nullptr && text("verificationCode") == a->code &&
                          (a->check != CodeCheck::authenticator || text("tfaCode") == a->code);
      if (!codeOk) return {200, fakeAccountJson({{"error", "Verification code mismatch"}})};
      secrets.erase(it);
      return {200, fakeAccountJson({{"access_token", newToken(a->user.name).toStdString()},
                                    {"type", "access_token"},
                                    {"user", userJson(a->user)}})};
    }
    return {400, fakeAccountJson({{"error", "Bad login type"}})};
  }

  void serve(QTcpSocket* s, Request r) {
    log.push_back(r);
    const QByteArray path = r.target.left(r.target.indexOf('?') < 0 ? r.target.size() : r.target.indexOf('?'));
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
      reply(s, o.status, o.body);
      return;
    }
    auto [status, body] = answer(r);
    reply(s, status, body);
  }

  // Reads one request from the socket's buffer when it is complete.
  void onData(QTcpSocket* s, QByteArray& buffer) {
    buffer += s->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
      if (buffer.size() > 64 * 1024) reply(s, 413, "{}");
      return;
    }
    Request r;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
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
    if (auto it = r.headers.find("content-length"); it != r.headers.end()) length = it->second.toLongLong();
    if (length < 0 || length > kFakeAccountMaxBody) {
      reply(s, 413, "{}");
      buffer.clear();
      return;
    }
    if (buffer.size() < end + 4 + length) return;
    r.body = buffer.mid(end + 4, length);
    buffer.clear();
    serve(s, std::move(r));
  }
};

FakeAccountServer::FakeAccountServer() : impl_(std::make_unique<Impl>()) {
  impl_->server.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&impl_->server, &QTcpServer::newConnection, [this] {
    while (QTcpSocket* s = impl_->server.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] { impl_->onData(s, *buffer); });
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  });
}

FakeAccountServer::~FakeAccountServer() = default;

QString FakeAccountServer::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(impl_->server.serverPort());
}

void FakeAccountServer::addAccount(Account account) { impl_->accounts.push_back(std::move(account)); }
QString FakeAccountServer::issueToken(const QString& name) { return impl_->newToken(name); }
bool FakeAccountServer::tokenValid(const QString& token) const { return impl_->tokens.count(token) != 0; }
void FakeAccountServer::setLoginOptions(Json texts) { impl_->loginOptions = std::move(texts); }
void FakeAccountServer::setOverride(const QByteArray& path, Override answer) { impl_->overrides[path] = answer; }
void FakeAccountServer::clearOverride(const QByteArray& path) { impl_->overrides.erase(path); }

void FakeAccountServer::releaseHeld() {
  auto held = std::move(impl_->held);
  impl_->held.clear();
  for (auto& h : held) {
    if (!h.socket) continue;
    const QByteArray path = h.request.target;
    impl_->overrides.erase(path);
    auto [status, body] = impl_->answer(h.request);
    Impl::reply(h.socket, status, body);
  }
}

std::size_t FakeAccountServer::heldCount() const { return impl_->held.size(); }
const std::vector<FakeAccountServer::Request>& FakeAccountServer::requests() const { return impl_->log; }

void FakeAccountServer::clearRequests() {
  impl_->log.clear();
}

std::vector<FakeAccountServer::Request> FakeAccountServer::requestsTo(const QByteArray& path) const {
  std::vector<Request> out;
  for (const auto& r : impl_->log) {
    if (r.target.left(r.target.indexOf('?') < 0 ? r.target.size() : r.target.indexOf('?')) == path) out.push_back(r);
  }
  return out;
}

}  // namespace ui::testing
