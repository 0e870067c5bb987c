/*
 * Checks how a link given to a second start reaches the running instance through a local socket,
 * and how launch arguments and library paths are read. The socket tests play client and server in
 * one process, so the server side only moves on while the event loop is turned. The tests that
 * listen take the same folder from ensureRuntimeDir, so each server has to be gone before the next
 * test, and the test that damages the folder has to clear it away. The launch tests are plain
 * tables of input and expected result.
 */
#include "host/launch.hpp"
#include "host/link_socket.hpp"
#include "host/main_links.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

// The 5 ms is an upper bound for a turn, not a pause: processEvents returns as soon as nothing is
// pending. Several turns are needed because handling one event, such as a new connection, can
// bring on the next, such as its data or its close.
void socketTurns(int n = 20) {
  for (int i = 0; i < n; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A peer that sends one complete line and keeps its end open: true once the
// server has closed the connection.
bool sendsALineAndIsClosed(const LinkSocketServer& server) {
  QLocalSocket socket;
  socket.connectToServer(server.path());
  if (!socket.waitForConnected(1000)) return false;
  // The line is well formed, so a refusal cannot come from the line rules.
  socket.write("tessaly://connect/1\n");
  socket.waitForBytesWritten(1000);
  // Up to 200 rounds with at most 10 ms of waiting in each, so about 2 s besides the turns.
  // waitForDisconnected serves only this socket; the turns are what let the server's side run.
  for (int i = 0; i < 200 && socket.state() != QLocalSocket::UnconnectedState; ++i) {
    socketTurns();
    socket.waitForDisconnected(10);
  }
  const bool closed = socket.state() == QLocalSocket::UnconnectedState;
  // The result is already taken. These turns give a link that was wrongly accepted the time to
  // reach the handler, so that the callers' check for an empty list means something.
  socketTurns();
  return closed;
}

TEST(LinkSocketTest, LineRules) {
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* expected;  // nullptr: refused
  };
  // The size limit counts the text without its line end: 8192 letters and the line end, 8193 bytes
  // in all, pass, and one letter more is refused. An empty line is a valid result with empty text,
  // which is not the same as a refusal.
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
      // Leaves the whole test on a refusal, because value() below needs a result.
      ASSERT_TRUE(r);
      // "8k" is a marker, not the expected text: for that row only the acceptance is checked.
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
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());

  // A folder open to others, or a link in its place, is refused.
  const QByteArray path = QFile::encodeName(dir.value());
  // The owner is unchanged here, so the mode alone has to cause the refusal. The folder is refused
  // as it stands, not quietly repaired.
  ASSERT_EQ(chmod(path.constData(), 0755), 0);
  EXPECT_FALSE(ensureRuntimeDir());
  ASSERT_EQ(chmod(path.constData(), 0700), 0);
  // rmdir takes only an empty folder, so this step also fails if an earlier test left a socket
  // file behind.
  ASSERT_EQ(rmdir(path.constData()), 0);
  const QByteArray target = path + "-target";
  // The target has the right owner and mode. A check that followed the link would accept it, so
  // the refusal has to come from the link itself.
  ASSERT_EQ(mkdir(target.constData(), 0700), 0);
  ASSERT_EQ(symlink(target.constData(), path.constData()), 0);
  EXPECT_FALSE(ensureRuntimeDir());
  // The tests after this one in the process get a fresh folder.
  ASSERT_EQ(unlink(path.constData()), 0);
  // The target goes last, once the link to it has been removed.
  ASSERT_EQ(rmdir(target.constData()), 0);
}

TEST(LinkSocketTest, OneLinePerConnection) {
  auto dir = ensureRuntimeDir();
  ASSERT_TRUE(dir);
  std::vector<QString> links;
  // The handler keeps a reference to the list, so the list is declared before the server and
  // outlives it.
  LinkSocketServer server([&](const QString& link) { links.push_back(link); });
  ASSERT_TRUE(server.listen(dir.value()));

  // A second instance finds it listening.
  LinkSocketServer second([](const QString&) {});
  EXPECT_FALSE(second.listen(dir.value()));

  // An ASSERT in here only leaves the lambda, not the test; a failed connection then shows up
  // again in the count of links below.
  auto send = [&](const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(server.path());
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
    // Closing marks the end of the input. The tests with a peer that stays connected show that a
    // complete line alone is not enough to be delivered.
    socket.disconnectFromServer();
    socketTurns();
  };
  send("tessaly://connect/1\n");
  send("a\nb\n");
  send(QByteArray(9000, 'a') + '\n');
  send("no end");
  // Of the four connections only the first keeps the rules: the others send two lines, 9000
  // letters, and text without a line end. The size is asserted because links[0] is read next.
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], QStringLiteral("tessaly://connect/1"));
}

TEST(LinkSocketTest, APeerThatNeverClosesIsClosedUnread) {
  auto dir = ensureRuntimeDir();
  ASSERT_TRUE(dir);
  std::vector<QString> links;
  // A read limit of 50 ms runs out long before the client stops waiting for the close, which takes
  // about 2 s.
  LinkSocketServer server([&](const QString& link) { links.push_back(link); }, 50);
  ASSERT_TRUE(server.listen(dir.value()));

  // The server closes it; the complete line it sent never runs.
  EXPECT_TRUE(sendsALineAndIsClosed(server));
  EXPECT_TRUE(links.empty());
}

// Adding one to the user ID given to the server makes the test's own connection look foreign, so
// no second account is needed. The line sent is valid, and still it must not arrive.
TEST(LinkSocketTest, APeerOfAnotherUserIsClosedUnread) {
  auto dir = ensureRuntimeDir();
  ASSERT_TRUE(dir);
  std::vector<QString> links;
  // This process counts as another user to a server owned by someone else.
  LinkSocketServer server([&](const QString& link) { links.push_back(link); },
                          LinkSocketServer::kDefaultReadLimitMs, getuid() + 1);
  ASSERT_TRUE(server.listen(dir.value()));

  EXPECT_TRUE(sendsALineAndIsClosed(server));
  EXPECT_TRUE(links.empty());
}

TEST(LinkSocketTest, ASecondStartHandsItsLinkOverAndEnds) {
  auto dir = ensureRuntimeDir();
  ASSERT_TRUE(dir);
  auto firstLinks = std::make_shared<MainLinkSource>(std::nullopt);
  std::vector<QString> received;
  firstLinks->listen([&](const QString& link) { received.push_back(link); });
  // The result owns the listening server, so it has to stay alive while the second and third
  // starts look for it.
  auto first = serveOrHandOver(dir.value(), std::nullopt, firstLinks, stdout);
  ASSERT_FALSE(first.endNow);
  ASSERT_TRUE(first.server);

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // The call returns before the running instance has handled the link: it reaches `received` only
  // in the turns that follow.
  auto second = serveOrHandOver(dir.value(), QStringLiteral("tessaly://connect/42"),
                                std::make_shared<MainLinkSource>(std::nullopt), out);
  EXPECT_TRUE(second.endNow);
  EXPECT_FALSE(second.server);
  socketTurns();
  EXPECT_EQ(received, std::vector<QString>{QStringLiteral("tessaly://connect/42")});

  // Without a link it only says so; the running instance gets nothing.
  auto third =
      serveOrHandOver(dir.value(), std::nullopt, std::make_shared<MainLinkSource>(std::nullopt), out);
  EXPECT_TRUE(third.endNow);
  socketTurns();
  EXPECT_EQ(received.size(), 1u);
  // Both later starts wrote to this one stream. Since the text must equal a single message, this
  // also proves that the start with a link printed nothing.
  std::rewind(out);
  char text[64] = {};
  const std::size_t n = std::fread(text, 1, sizeof(text) - 1, out);
  EXPECT_EQ(std::string(text, n), "Tessaly is already running\n");
  std::fclose(out);
}

// Links delivered before there is a handler are kept and handed over in order once listen is
// called; later ones go straight through. The launch link is taken through initialLink and does
// not come again by way of the handler.
TEST(LinkSocketTest, LinksWaitForTheirHandler) {
  MainLinkSource source(QStringLiteral("tessaly://1"));
  EXPECT_EQ(source.initialLink(), QStringLiteral("tessaly://1"));
  EXPECT_EQ(source.initialLink(), std::nullopt);  // once
  source.deliver(QStringLiteral("a"));
  source.deliver(QStringLiteral("b"));
  std::vector<QString> got;
  source.listen([&](const QString& link) { got.push_back(link); });
  source.deliver(QStringLiteral("c"));
  EXPECT_EQ(got, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(HostLaunchTest, ArgumentsThatAreNotUtf8CountAsEmpty) {
  std::string program = "Tessaly", connect = "--connect", bad = "12\xff", link = "tessaly://\xc3\xa9";
  // The array has no closing null pointer, so the count of 4 is its only bound.
  char* argv[] = {program.data(), connect.data(), bad.data(), link.data()};
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  const QStringList args = launchArguments(4, argv, errors);
  // The program name is left out, and the bad argument keeps its place as an empty string, so what
  // follows does not shift. The number in the message below is the index in argv: "12\xff" is
  // argument 2.
  EXPECT_EQ(args, (QStringList{QStringLiteral("--connect"), QString(), QStringLiteral("tessaly://\u00e9")}));
  std::rewind(errors);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, errors), nullptr);
  EXPECT_STREQ(line, "Tessaly: argument 2 is not UTF-8 text; it counts as empty\n");
  std::fclose(errors);
}

TEST(HostLaunchTest, MainRoleAndItsLaunchLink) {
  struct Case {
    const char* name;
    QStringList args;
    bool mainRole;
    std::optional<QString> link;
  };
  const Case cases[] = {
      {"nothing", {}, true, std::nullopt},
      {"command line", {"--connect", "1"}, true, std::nullopt},
      {"first link wins", {"x", "tessaly://connect/1", "other://2"}, true, "tessaly://connect/1"},
      {"connection manager", {"--cm"}, false, std::nullopt},
      {"cm second is main", {"x", "--cm"}, true, std::nullopt},
      {"installer", {"tessaly://1", "--install"}, false, "tessaly://1"},
      {"session window", {"multi_window", "1", "{}"}, false, std::nullopt},
      {"a password is no link", {"--connect", "1", "--password", "a://b"}, true, std::nullopt},
      {"nor a switch token", {"--switch_uuid", "x://y", "tessaly://2"}, true, "tessaly://2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isMainRole(c.args), c.mainRole);
    // The link does not depend on the role: the installer row is not the main role and still
    // reports one.
    EXPECT_EQ(launchLink(c.args), c.link);
  }
}

TEST(HostLaunchTest, LibraryPathsAndLoadErrors) {
  // A value set in the caller's environment would replace the path that is computed from the
  // folder.
  unsetenv("TESSALY_CORE");
  // cleanPath folds ".." as text only, so /opt/t need not exist.
  EXPECT_EQ(QDir::cleanPath(corePath(QStringLiteral("/opt/t/bin"))),
            QStringLiteral("/opt/t/lib/libcore_standin.so"));
  EXPECT_EQ(QDir::cleanPath(appPath(QStringLiteral("/opt/t/bin"))), QStringLiteral("/opt/t/lib/libApp.so"));
  setenv("TESSALY_CORE", "/elsewhere/core.so", 1);
  EXPECT_EQ(corePath(QStringLiteral("/opt/t/bin")), QStringLiteral("/elsewhere/core.so"));
  unsetenv("TESSALY_CORE");

  // Each failure names the library it could not use.
  struct Case {
    const char* core;
    const char* app;
    const char* error;
  };
  // Each row gets one step further: the core is missing, then the core loads and the app is
  // missing, then both load but the app lacks its entry point. In the first row both are missing
  // and the core is named, so it is tried first.
  const Case cases[] = {
      {"/no/such/core.so", "/no/such/app.so", "cannot load /no/such/core.so: "},
      {"libc.so.6", "/no/such/app.so", "cannot load /no/such/app.so: "},
      {"libc.so.6", "libm.so.6", "cannot load libm.so.6: no app_start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto loaded = loadLibraries(QString::fromUtf8(c.core), QString::fromUtf8(c.app));
    ASSERT_FALSE(loaded);
    // rfind from position 0 tests for a prefix. What follows it can be the system loader's own
    // wording, which differs between systems.
    EXPECT_EQ(loaded.error().text.rfind(c.error, 0), 0u) << loaded.error().text;
  }
}

// A folder that does not exist gives the same answer as one where nobody listens.
TEST(LinkSocketTest, HandOverWithoutServer) {
  EXPECT_EQ(handLinkOver(QDir::tempPath() + QStringLiteral("/tessaly-no-such-dir"), QStringLiteral("x")),
            HandOver::noServer);
}

}  // namespace
}  // namespace host
