#pragma once
// The link socket of a main-role Tessaly: "ui_link" in the folder
// "Tessaly-<uid>" of the temporary folder ($TESSALY_RUNTIME_DIR when set).
// A second main-role start hands its link over through it. Each connection
// carries one UTF-8 line of at most 8 KiB and then closes; a peer of another
// user, several lines, a longer line, a line without its end or a connection
// still open after the read limit are refused and nothing runs.

#include <QObject>
#include <QString>

#include <result/result.hpp>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>
#include <unistd.h>

class QLocalServer;
class QLocalSocket;

namespace host {

inline constexpr char kLinkSocketName[] = "ui_link";

// The runtime folder, made 0700 without following links; its owner (this
// user) and mode are checked on the open folder.
zyk::Result<QString> ensureRuntimeDir();

// The received line, or why it is refused.
zyk::Result<QString> parseLinkLine(const QByteArray& bytes);

class LinkSocketServer : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QString& link)>;
  // A connection that has not closed within `read_limit_ms` is closed
  // unread: a stuck or idle peer cannot hold the socket.
  static constexpr int kDefaultReadLimitMs = 5000;
  // Only peers running as `owner` (SO_PEERCRED) are read; others are closed
  // with a warning.
  explicit LinkSocketServer(Handler handler, int read_limit_ms = kDefaultReadLimitMs, uid_t owner = getuid());
  ~LinkSocketServer() override;

  // Listens in `dir`; an error when another instance already listens there.
  zyk::Result<void> listen(const QString& dir);
  QString path() const;

 private:
  void accept();
  void finish(QLocalSocket* socket);

  Handler handler_;
  int read_limit_ms_;
  uid_t owner_;
  std::unique_ptr<QLocalServer> server_;
};

enum class HandOver { delivered, noServer };

// Connects to a running instance's socket in `dir` and sends `link` (may be
// empty: "bring to front"). noServer when nothing listens there.
HandOver handLinkOver(const QString& dir, const QString& link);

}  // namespace host
