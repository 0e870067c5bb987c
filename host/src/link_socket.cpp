/*
 * Passes a link from one process to another over a local socket, as one UTF-8 line per connection.
 * ensureRuntimeDir() yields the private folder for the socket, the server listens there, and
 * handLinkOver() is the sending side. The server gathers bytes until the peer disconnects and only
 * then parses the line and calls its handler, so a sender has to close the connection after
 * writing.
 */
#include "host/link_socket.hpp"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <zyk_common/log.hpp>
#include <zyk_common/posix_file.hpp>
#include <zyk_common/utf8.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

const zyk_common::log::Target kLinkSocketLog{"host"};

// Counts the link without its newline, hence the + 1 where whole lines are measured: 8192 bytes
// and the newline, 8193 in all, still pass.
constexpr qsizetype kMaxLine = 8 * 1024;
constexpr int kHandOverWaitMs = 2000;

QString socketPath(const QString& dir) { return dir + u'/' + QLatin1String(kLinkSocketName); }

// The kernel supplies this uid, not the peer's own message. A failed query gives nullopt, which
// accept() treats like a foreign user.
std::optional<uid_t> peerUid(qintptr fd) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

}  // namespace

zyk::Result<QString> ensureRuntimeDir() {
  QString dir = qEnvironmentVariable("TESSALY_RUNTIME_DIR");
  if (dir.isEmpty()) dir = QDir::tempPath() + QStringLiteral("/Tessaly-") + QString::number(getuid());
  const QByteArray native = QFile::encodeName(dir);
  // An existing folder is fine, as it outlasts a run; the checks below decide whether it may be
  // used.
  if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    return zyk::os_error(errno, "cannot make the runtime folder");
  }
  // O_NOFOLLOW refuses a symbolic link at the end of the path and O_DIRECTORY refuses a plain
  // file. The checks then go through this descriptor, so they concern the folder that was opened
  // even if the path changes meanwhile.
  zyk_common::UniqueFd fd(open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return zyk::os_error(errno, "cannot open the runtime folder");
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return zyk::os_error(errno, "cannot read the runtime folder");
  if (st.st_uid != getuid())
    return zyk::make_error(zyk::ErrorKind::InvalidData, "the runtime folder belongs to another user");
  // 077 covers the rights of group and others: mode 0750 leaves 050 and is refused, 0700 leaves 0
  // and passes.
  if ((st.st_mode & 077) != 0)
    return zyk::make_error(zyk::ErrorKind::InvalidData, "the runtime folder is open to others");
  return dir;
}

// Expects exactly one newline, as the last byte. "a" lacks its end, and "a\nb\n" fails because its
// first newline is at 1 and not at 3. A lone newline gives an empty text.
zyk::Result<QString> parseLinkLine(const QByteArray& bytes) {
  if (bytes.size() > kMaxLine + 1)
    return zyk::make_error(zyk::ErrorKind::InvalidInput, "link line over 8 KiB");
  const qsizetype end = bytes.indexOf('\n');
  if (end < 0) return zyk::make_error(zyk::ErrorKind::InvalidInput, "link line without its end");
  if (end != bytes.size() - 1)
    return zyk::make_error(zyk::ErrorKind::InvalidInput, "more than one link line");
  const std::string_view line(bytes.constData(), static_cast<std::size_t>(end));
  if (line.size() > static_cast<std::size_t>(kMaxLine)) {
    return zyk::make_error(zyk::ErrorKind::InvalidInput, "link line over 8 KiB");
  }
  if (!zyk_common::is_valid_utf8(line))
    return zyk::make_error(zyk::ErrorKind::InvalidInput, "link line not UTF-8");
  return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

LinkSocketServer::LinkSocketServer(Handler handler, int read_limit_ms, uid_t owner)
    : handler_(std::move(handler)), read_limit_ms_(read_limit_ms), owner_(owner) {}
LinkSocketServer::~LinkSocketServer() = default;

QString LinkSocketServer::path() const { return server_ ? server_->fullServerName() : QString(); }

// Asks for a live server before touching the path, because removing the socket file would cut a
// running instance off from new connections.
zyk::Result<void> LinkSocketServer::listen(const QString& dir) {
  const QString path = socketPath(dir);
  {
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(200)) {
      return zyk::make_error(zyk::ErrorKind::Other, "another instance listens on the link socket");
    }
  }
  // Nobody answered, so a file still there is left from an earlier run and would make listen()
  // fail.
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    return zyk::make_error(zyk::ErrorKind::Other,
                           "cannot listen on the link socket: " + server_->errorString().toStdString());
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &LinkSocketServer::accept);
  return {};
}

void LinkSocketServer::accept() {
  // One signal may stand for several waiting connections, so take them until none is left.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    const auto uid = peerUid(socket->socketDescriptor());
    if (!uid || *uid != owner_) {
      ZLOG_WARN(kLinkSocketLog, "link socket: closed a connection of another user");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Shared by the three handlers below, so it lives as long as the last of them.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxLine + 1) {
        ZLOG_WARN(kLinkSocketLog, "link socket: line over 8 KiB, closed");
        // Clear before abort(): the abort raises disconnected, and that handler gives up quietly
        // on an empty buffer instead of parsing the cut-off text.
        buffer->clear();
        socket->abort();
      }
    });
    // The timer belongs to the socket, so it goes with it.
    QTimer::singleShot(read_limit_ms_, socket, [socket, buffer] {
      ZLOG_WARN(kLinkSocketLog, "link socket: connection still open after the read limit, closed");
      buffer->clear();
      socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
      // Picks up bytes that came together with the close and were not read yet.
      buffer->append(socket->readAll());
      // This runs inside the socket's own signal, so the socket may be deleted only on a later
      // turn.
      socket->deleteLater();
      if (buffer->isEmpty()) return;
      auto line = parseLinkLine(*buffer);
      if (!line) {
        ZLOG_WARN(kLinkSocketLog, "link socket: {}", line.error().text);
        return;
      }
      if (handler_) handler_(line.value());
    });
  }
}

// Blocks the caller, up to two seconds for each wait. Only a failed connection gives noServer.
HandOver handLinkOver(const QString& dir, const QString& link) {
  QLocalSocket socket;
  socket.connectToServer(socketPath(dir));
  if (!socket.waitForConnected(kHandOverWaitMs)) return HandOver::noServer;
  QByteArray line = link.toUtf8();
  line.append('\n');
  socket.write(line);
  socket.waitForBytesWritten(kHandOverWaitMs);
  // The close is what makes the server read the line. It may complete at once, and only an
  // unfinished one is waited for.
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kHandOverWaitMs);
  return HandOver::delivered;
}

}  // namespace host
