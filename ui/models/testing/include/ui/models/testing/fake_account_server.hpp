#pragma once
// A small account server for tests: real HTTP/1.1 on 127.0.0.1 (a port of
// the system's choosing), connections kept open for further requests unless
// the client asks to close, Content-Length bodies up to 1 MiB. It keeps
// users with their passwords, the tokens it issued, the pending code checks
// with their secrets, and the provider list, takes audit notes (PUT
// "/api/audit"), logs every request with the connection it came on, and can
// be told to answer a path otherwise.

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <cstdint>
#include <vector>

#include "ui/core/json.hpp"
#include "ui/models/zyks.hpp"

namespace ui::testing {

class FakeAccountServer {
 public:
  // The code check a user's password login asks for.
  enum class CodeCheck { none, email, authenticator };

  struct Account {
    UserPayload user;
    QString password;
    CodeCheck check = CodeCheck::none;
    QString code = QStringLiteral("123456");
  };

  struct Request {
    QByteArray method;
    QByteArray target;                         // raw path and query
    std::map<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    int connection = 0;  // the connection it came on, counted from 1
  };

  // Another answer for one path: a status with a body, a dropped
  // connection, or no answer until `releaseHeld`.
  struct Override {
    int status = 200;
    QByteArray body;
    bool drop = false;
    bool hold = false;
    static Override reply(int status, QByteArray body) { return {status, std::move(body), false, false}; }
    static Override dropped() { return {0, {}, true, false}; }
    static Override held() { return {0, {}, false, true}; }
  };

  // What one account keeps: its accessible devices and its address books.
  struct BookData {
    std::vector<Json> peers;  // peer objects as the client sent them
    std::vector<Json> tags;   // {"name", "color"}
  };
  struct AccountData {
    std::vector<Json> deviceGroups;  // {"name"}
    std::vector<Json> users;         // user objects
    std::vector<Json> peers;         // accessible peer objects
    // None: the server is in legacy mode ("/api/ab/personal" answers 404).
    std::optional<QString> personalGuid = QStringLiteral("personal-guid");
    std::optional<int64_t> maxPeerOneAb;  // none: "max_peer_one_ab" left out
    std::vector<Json> sharedProfiles;     // {"guid", "name", "owner", "rule", ...}
    std::map<QString, BookData> books;    // by guid
    // The legacy document's "data" text; none: GET "/api/ab" answers "null".
    std::optional<QByteArray> legacyData;
  };

  // Listens on 127.0.0.1 at `port` (0: any free port).
  explicit FakeAccountServer(quint16 port = 0);
  ~FakeAccountServer();
  FakeAccountServer(const FakeAccountServer&) = delete;
  FakeAccountServer& operator=(const FakeAccountServer&) = delete;

  // "http://127.0.0.1:<port>"
  QString baseUrl() const;

  void addAccount(Account account);
  // Issues a token for a known user.
  QString issueToken(const QString& name);
  // Accepts `token` for the account `name` from now on.
  void addToken(const QString& token, const QString& name);
  // Whether the server is listening (a taken port fails).
  bool listening() const;
  bool tokenValid(const QString& token) const;
  // The texts "/api/login-options" answers.
  void setLoginOptions(Json texts);

  // The account's data (created empty on first use).
  AccountData& data(const QString& name);
  // Paths after this prefix are served ("/acct": "/acct/api/ab/...").
  void setPathPrefix(const QByteArray& prefix);
  // The paged paths answer this "total" instead of the list's size; a
  // negative value leaves "total" out.
  void setTotalOverride(const QByteArray& path, int64_t total);
  void clearTotalOverride(const QByteArray& path);
  // The path answers 401 from its n-th request on (1: every request).
  void setUnauthorizedFrom(const QByteArray& path, int n);
  // GET "/api/ab" answers gzip when the request accepts it.
  void setGzipLegacy(bool on);

  void setOverride(const QByteArray& path, Override answer);
  void clearOverride(const QByteArray& path);
  // Answers the held requests as their overrides were cleared.
  void releaseHeld();
  std::size_t heldCount() const;

  const std::vector<Request>& requests() const;
  // Forgets the logged requests (long runs that count memory).
  void clearRequests();
  std::vector<Request> requestsTo(const QByteArray& path) const;
  // The connections accepted so far.
  int connectionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui::testing
