#include "host/link_socket.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

void turns(int n = 20) {
  for (int i = 0; i < n; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(LinkSocketTest, LineRules) {
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"one line", "tessaly://connect/1\n", "tessaly://connect/1"},
      {"empty line", "\n", ""},
      {"no line end", "tessaly://connect/1", nullptr},
      {"two lines", "a\nb\n", nullptr},
      {"text after the line", "a\nb", nullptr},
      {"not UTF-8", "tessaly://\xff\n", nullptr},
      {"8 KiB", QByteArray(8192, 'a') + '\n', "8k"},
      {"over 8 KiB", QByteArray(8193, 'a') + '\n', nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseLinkLine(c.bytes);
    if (c.expected == nullptr) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r);
      if (std::string(c.expected) != "8k") {
        EXPECT_EQ(r.value(), QString::fromUtf8(c.expected));
      }
    }
  }
}

TEST(LinkSocketTest, RuntimeFolderIsPrivate) {
  auto dir = ensureRuntimeDir();
  ASSERT_TRUE(dir) << dir.error().text;
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(dir.value()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());

  // A folder open to others, or a link in its place, is refused.
  const QByteArray path = QFile::encodeName(dir.value());
  ASSERT_EQ(chmod(path.constData(), 0755), 0);
  EXPECT_FALSE(ensureRuntimeDir());
  ASSERT_EQ(chmod(path.constData(), 0700), 0);
  ASSERT_EQ(rmdir(path.constData()), 0);
  const QByteArray target = path + "-target";
  ASSERT_EQ(mkdir(target.constData(), 0700), 0);
  ASSERT_EQ(symlink(target.constData(), path.constData()), 0);
  EXPECT_FALSE(ensureRuntimeDir());
}

TEST(LinkSocketTest, OneLinePerConnection) {
  auto dir = ensureRuntimeDir();
  ASSERT_TRUE(dir);
  std::vector<QString> links;
  LinkSocketServer server([&](const QString& link) { links.push_back(link); });
  ASSERT_TRUE(server.listen(dir.value()));

  // A second instance finds it listening.
  LinkSocketServer second([](const QString&) {});
  EXPECT_FALSE(second.listen(dir.value()));

  auto send = [&](const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(server.path());
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    turns();
  };
  send("tessaly://connect/1\n");
  send("a\nb\n");
  send(QByteArray(9000, 'a') + '\n');
  send("no end");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], QStringLiteral("tessaly://connect/1"));
}

TEST(LinkSocketTest, APeerThatNeverClosesIsClosedUnread) {
  auto dir = ensureRuntimeDir();
  ASSERT_TRUE(dir);
  std::vector<QString> links;
  LinkSocketServer server([&](const QString& link) { links.push_back(link); }, 50);
  ASSERT_TRUE(server.listen(dir.value()));

  QLocalSocket socket;
  socket.connectToServer(server.path());
  ASSERT_TRUE(socket.waitForConnected(1000));
  socket.write("tessaly://connect/1\n");
  socket.waitForBytesWritten(1000);
  // The server closes it; the complete line it sent never runs.
  for (int i = 0; i < 200 && socket.state() != QLocalSocket::UnconnectedState; ++i) {
    turns();
    socket.waitForDisconnected(10);
  }
  EXPECT_EQ(socket.state(), QLocalSocket::UnconnectedState);
  turns();
  EXPECT_TRUE(links.empty());
}

TEST(LinkSocketTest, HandOverWithoutServer) {
  EXPECT_EQ(handLinkOver(QDir::tempPath() + QStringLiteral("/tessaly-no-such-dir"), QStringLiteral("x")),
            HandOver::noServer);
}

}  // namespace
}  // namespace host
