/*
 * Exercises the connection code over real Unix sockets. Some cases wrap one end of a socket pair
 * in a connection and handle the other end raw; the rest connect by path to listeners in a private
 * folder, where a fake supplies the peer's uid. The fixture's run() drives one coroutine to its
 * end on the calling thread, so a raw peer must act before it or from a thread of its own.
 * Expected bytes come from the same codec and message writer that the connection uses, so the
 * comparisons check framing and order, not a fixed wire image.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <ipc/connection.hpp>
#include <test_support/app_names.hpp>
#include <test_support/fakes.hpp>
#include <zyk_common/bytes_codec.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/paths.hpp>

namespace {

namespace asio = boost::asio;
namespace ipc = libpallorin::ipc;
namespace d = libpallorin::ipc::data;
using ipc::Data;
using ipc::IpcConnection;
using zyk_common::Awaitable;
using zyk_common::UniqueFd;

// Uses the codec's default limit, not that of the connection under test, so it can also build a
// frame that a connection with a smaller limit must refuse.
std::string frame_of(std::string_view payload) {
  zyk_common::bytes_codec::FrameCodec codec;
  auto out = zyk_common::BytesMut::with_capacity(payload.size() + 4);
  EXPECT_TRUE(
      codec.encode(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()), out).ok());
  return std::string(out.view());
}

// ASSERT_EQ needs a void function and leaves only this one: after a short write the calling test
// goes on.
void write_raw(int fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Everything the peer has sent so far, without waiting.
std::string read_available(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Nothing more to read, a closed peer and an error all end the loop alike; callers see only
    // the bytes gathered.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The count includes ".", ".." and the descriptor opendir itself holds. That surplus is the same
// on each call, so compare two results and don't use one alone.
std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

class IpcConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    fakes_ = test_support::install_fakes();
    // The fake accounts report the real ids, because check_folder compares the expected uid with
    // the true owner of the folder on disk.
    fakes_.accounts->set_uids(static_cast<uint32_t>(geteuid()), static_cast<uint32_t>(getuid()));
    test_support::set_app_names("c" + std::to_string(getpid()), "org");
    // Kept by the fixture as well as by the context, so that a test can change the uid reported
    // for a peer between two connects.
    peers_ = std::make_shared<platform::fake::FakePeerCredentials>();
    context_.emplace(zyk::ServiceContext{io_, std::make_shared<zyk_common::SteadyTimerClock>(), fakes_.clock,
                                         nullptr, fakes_.accounts, fakes_.host, fakes_.network, fakes_.cpu,
                                         peers_});
    // A folder that already exists is taken over, and chmod resets its mode: check_folder refuses
    // one that group or others can write to.
    folder_ = zyk_common::config::ipc_dir(static_cast<uint32_t>(geteuid()), "");
    ::mkdir(folder_.c_str(), 0700);
    ::chmod(folder_.c_str(), 0700);
  }
  // rmdir removes only an empty folder, so the socket files recorded by listen_at go first.
  void TearDown() override {
    for (const auto& p : made_) ::unlink(p.c_str());
    ::rmdir(folder_.c_str());
  }

  // Runs `op` to completion and returns its result. The coroutine refers to `op` and `out` on this
  // stack frame, which holds because io_.run() returns only when no work is left. The optional
  // spares T a default constructor.
  template <typename T>
  T run(Awaitable<T> op) {
    std::optional<T> out;
    asio::co_spawn(
        io_, [&]() -> Awaitable<void> { out.emplace(co_await std::move(op)); }, asio::detached);
    // A context that has run out of work stays stopped; without the restart, a second run() in the
    // same test would return at once.
    io_.restart();
    io_.run();
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }

  // A listener at `path` that accepts nothing by itself.
  UniqueFd listen_at(const std::string& path, int backlog = 8) {
    // Left blocking, so that accept on a server thread waits for the client.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed address supplies the closing NUL. The unlink that follows clears a socket file
    // left at this path, on which bind would fail with EADDRINUSE.
    std::memcpy(addr.sun_path, path.data(), path.size());
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    made_.push_back(path);
    return fd;
  }

  // A connection over a socket pair, and the raw other end.
  std::pair<IpcConnection, UniqueFd> pair(uint64_t limit = zyk_common::bytes_codec::kIpcMaxFrameLength) {
    // Goes round connect_with_timeout, so neither the folder nor the peer's uid is checked here.
    // The raw end stays blocking; the connection makes its own end non-blocking.
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {IpcConnection(io_, UniqueFd(fds[0]), limit), UniqueFd(fds[1])};
  }

  // Folds the outcomes into one string: a failed receive, a whole frame that parsed as no message,
  // or the message written out again as JSON.
  std::string show(const zyk::Result<std::optional<Data>>& r) {
    if (!r) return "error: " + r.error().text;
    if (!r->has_value()) return "no message";
    auto text = ipc::write_data_message(**r);
    return text.ok() ? text.value() : "unwritable";
  }

  test_support::Fakes fakes_;
  std::shared_ptr<platform::fake::FakePeerCredentials> peers_;
  asio::io_context io_;
  std::optional<zyk::ServiceContext> context_;
  std::string folder_;
  std::vector<std::string> made_;
};

TEST_F(IpcConnectionTest, ConnectRefusesBadPathsAtOnceAndReachesConnectOtherwise) {
  auto start = std::chrono::steady_clock::now();
  auto missing = run(ipc::ipc_connect(*context_, 5000, "_none"));
  ASSERT_FALSE(missing.ok());
  // connect_with_timeout retries only on EAGAIN and EINTR, so a missing socket ends the call long
  // before its 5000 ms are up.
  EXPECT_EQ(missing.error().os_errno, ENOENT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

  std::string base = folder_ + "/";
  // Pads the name to exactly the limit: a 30-byte base would get 73 times 'x'. With its NUL the
  // path takes 104 bytes of sun_path.
  std::string at_limit = base + std::string(ipc::kMaxSocketPathLength - base.size(), 'x');
  ASSERT_EQ(at_limit.size(), 103u);
  std::size_t before = open_descriptors();
  auto reached =
      run(ipc::connect_with_timeout(*context_, at_limit, 1000, {static_cast<uint32_t>(geteuid())}));
  ASSERT_FALSE(reached.ok());
  EXPECT_EQ(reached.error().os_errno, ENOENT);  // the connect itself answered

  // One path is a byte too long, the other holds a NUL. The explicit length 3 keeps the bytes
  // after the NUL, where a plain literal would end at "a".
  for (std::string bad : {at_limit + "y", base + std::string("a\0b", 3)}) {
    auto r = run(ipc::connect_with_timeout(*context_, bad, 1000, {static_cast<uint32_t>(geteuid())}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, zyk::ErrorKind::InvalidInput);
  }
  // The path at the limit got as far as opening a socket, which must be closed again; the two bad
  // paths are refused before socket() is called.
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(IpcConnectionTest, FullBacklogTimesOutUnlessTheListenerAccepts) {
  std::string path = zyk_common::config::ipc_path("_full");
  UniqueFd listener = listen_at(path, 0);
  // Fill the backlog until a non-blocking connect is refused with EAGAIN.
  std::vector<UniqueFd> fillers;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // How many connections a backlog of 0 still queues is left to the kernel: the loop goes on until
  // EAGAIN, and 64 is only a bound. The sockets must be non-blocking, or connect would wait
  // instead of refusing.
  for (int i = 0; i < 64; ++i) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      break;
    }
    fillers.push_back(std::move(fd));
  }
  auto start = std::chrono::steady_clock::now();
  // The pauses grow 1, 2, 4, 8, then stay at 10 ms, and the last is cut at the deadline. Counting
  // pauses alone, 15 ms plus eighteen of 10 ms make 195, so the next one lasts 5 ms.
  auto r = run(ipc::connect_with_timeout(*context_, path, 200, {static_cast<uint32_t>(geteuid())}));
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, zyk::ErrorKind::TimedOut);
  EXPECT_GE(elapsed, std::chrono::milliseconds(190));

  // Room made while the client is in its back-off: it connects.
  std::optional<zyk::Result<IpcConnection>> later;
  asio::co_spawn(
      io_,
      [&]() -> Awaitable<void> {
        // Built as a named object and moved in, because GCC 12 can destroy a temporary made inside
        // a co_await argument twice.
        ipc::ExpectedUids me{static_cast<uint32_t>(geteuid())};
        auto connected = co_await ipc::connect_with_timeout(*context_, path, 5000, std::move(me));
        later.emplace(std::move(connected));
      },
      asio::detached);
  io_.restart();
  io_.run_one();  // up to the first pause after EAGAIN
  ASSERT_FALSE(later.has_value());
  // Each filler has one queued connection, so no accept blocks here. The temporary closes what it
  // accepted at once; only the room in the queue matters.
  for (std::size_t i = 0; i < fillers.size(); ++i) UniqueFd(::accept(listener.get(), nullptr, nullptr));
  io_.run();
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->ok()) << later->error().text;
}

TEST_F(IpcConnectionTest, CheckedConnectRefusesForeignFoldersAndPeersBeforeSendingAnything) {
  uint32_t me = static_cast<uint32_t>(geteuid());
  std::string path = zyk_common::config::ipc_path("");
  UniqueFd listener = listen_at(path);
  // A connection that was made stays in the listener's queue even after the client closes it. An
  // empty queue therefore proves that the refusal came before connect().
  auto pending = [&] {
    pollfd p{listener.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };

  // The folder is owned by someone the caller does not expect.
  auto foreign = run(ipc::connect_with_timeout(*context_, path, 1000, {me + 1}));
  ASSERT_FALSE(foreign.ok());
  EXPECT_FALSE(pending());
  // Group-writable.
  ::chmod(folder_.c_str(), 0770);
  EXPECT_FALSE(run(ipc::connect_with_timeout(*context_, path, 1000, {me})).ok());
  EXPECT_FALSE(pending());
  ::chmod(folder_.c_str(), 0700);
  // A link to the real folder.
  std::string link = folder_ + "-link";
  // check_folder uses lstat, which sees the link itself and not the folder behind it, so the owner
  // and mode of the real folder don't help.
  ASSERT_EQ(::symlink(folder_.c_str(), link.c_str()), 0);
  auto linked = run(ipc::connect_with_timeout(*context_, link + "/ipc", 1000, {me}));
  ::unlink(link.c_str());
  EXPECT_FALSE(linked.ok());
  EXPECT_FALSE(pending());

  // The listener runs under another uid: the connection is made, then
  // dropped before a byte is sent.
  peers_->set_uid(me + 1);
  // The folder still belongs to the real user and passes; only the uid reported for the peer is
  // wrong, and that is known only after connecting.
  auto other = run(ipc::ipc_connect(*context_, 1000, ""));
  ASSERT_FALSE(other.ok());
  UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
  char byte;
  // 0 means end of stream. An open but silent connection would give -1 here, and a byte sent
  // before the check would give 1.
  EXPECT_EQ(::recv(accepted.get(), &byte, 1, MSG_DONTWAIT), 0);  // closed, and nothing came

  peers_->set_identity(std::nullopt);
  // Succeeds though nobody accepts: a Unix socket connect is complete once it is queued on the
  // listener.
  EXPECT_TRUE(run(ipc::ipc_connect(*context_, 1000, "")).ok());
  // On the service channels root is expected ahead of the caller's own uid; the other channels
  // expect the caller alone.
  EXPECT_EQ(ipc::expected_peer_uids("_service", 501), (ipc::ExpectedUids{0, 501}));
  EXPECT_EQ(ipc::expected_peer_uids("_uinput_1", 501), (ipc::ExpectedUids{0, 501}));
  EXPECT_EQ(ipc::expected_peer_uids("_cm", 501), (ipc::ExpectedUids{501}));
  EXPECT_EQ(ipc::expected_peer_uids("", 0), (ipc::ExpectedUids{0}));
}

TEST_F(IpcConnectionTest, SendPutsExactlyOneFramePerMessage) {
  auto [conn, peer] = pair();
  // Nobody reads while run() is sending, so all the frames together must fit in the socket's
  // buffer, or flush() would wait for room without end.
  std::string big(20000, 'x');
  const Data messages[] = {d::Close{}, d::Theme{big}, d::SocksWs{}, d::Theme{"last"}};
  std::string expected;
  for (const auto& m : messages) {
    ASSERT_TRUE(run(conn.send(m)).ok());
    expected += frame_of(ipc::write_data_message(m).value());
  }
  EXPECT_EQ(read_available(peer.get()), expected);
}

// Messages nobody could read are refused before anything is queued.
TEST_F(IpcConnectionTest, UnwritableMessagesSendNothing) {
  auto [conn, peer] = pair();
  // Among these, the NaN coordinate marks the writer failed, and the byte 0xff is not valid UTF-8.
  const Data bad[] = {
      d::Whiteboard{"w", ipc::whiteboard::Cursor{std::nanf(""), 0, 0, 0, ""}},
      d::Theme{"\xff"},
      d::FileBlockFromCM{1, 2, {7}, false, 3},
  };
  for (const auto& m : bad) EXPECT_FALSE(run(conn.send(m)).ok());
  EXPECT_EQ(read_available(peer.get()), "");
  // A message that fails leaves the writer before the codec is reached, so write_buf holds no
  // partial frame and the next message goes out whole.
  ASSERT_TRUE(run(conn.send(d::Close{})).ok());
  EXPECT_EQ(read_available(peer.get()), frame_of(R"({"t":"Close"})"));
}

TEST_F(IpcConnectionTest, SendToAClosedPeerFailsWithoutKillingTheProcess) {
  auto [conn, peer] = pair();
  peer.reset();
  // The connection sends with MSG_NOSIGNAL; without it, writing to the closed peer would raise
  // SIGPIPE and end the test process.
  auto r = run(conn.send(d::Theme{std::string(100000, 'x')}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().os_errno, EPIPE);
}

TEST_F(IpcConnectionTest, NextDecodesFramesHoweverTheBytesArrive) {
  auto [conn, peer] = pair();
  const std::string close = R"({"t":"Close"})";
  const std::string theme = R"({"t":"Theme","c":"dark"})";

  // One byte at a time, from another thread, while the receive waits.
  std::string slow = frame_of(theme);
  // run() occupies this thread until the message is complete, so the bytes have to come from
  // another one.
  std::thread writer([&, fd = peer.get()] {
    for (char c : slow) {
      write_raw(fd, std::string_view(&c, 1));
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(show(run(conn.next())), theme);
  writer.join();

  // Two frames in one write, then frames that read as no message.
  write_raw(peer.get(), frame_of(close) + frame_of(theme));
  EXPECT_EQ(show(run(conn.next())), close);
  // try_next() decodes what is buffered before it reads the socket, so a second frame that came
  // with the first needs no further bytes.
  EXPECT_EQ(show(run(conn.next())), theme);
  write_raw(peer.get(),
            frame_of("{\"t\":\"Theme\",\"c\":\"\xff\"}") + frame_of(R"({"t":"Nope"})") + frame_of(close));
  // The frames are intact and only their payloads fail to parse. That yields an empty optional,
  // not an error, and the stream carries on with the next frame.
  EXPECT_EQ(show(run(conn.next())), "no message");
  EXPECT_EQ(show(run(conn.next())), "no message");
  EXPECT_EQ(show(run(conn.next())), close);

  peer.reset();
  EXPECT_EQ(show(run(conn.next())), "error: reset by the peer");
  // The first call met the end of the stream and set peer_closed, from which later calls answer
  // without touching the socket.
  EXPECT_EQ(show(run(conn.next())), "error: reset by the peer");
}

TEST_F(IpcConnectionTest, StreamEndingInsideAFrameIsReportedOnceThenReset) {
  for (std::size_t cut : {std::size_t{1}, std::size_t{5}}) {  // inside the header's payload; after the header
    auto [conn, peer] = pair();
    std::string frame = frame_of(R"({"t":"Close"})");
    write_raw(peer.get(), frame.substr(0, cut));
    peer.reset();
    // A cut shows either as bytes left in read_buf or as a codec still awaiting its payload.
    // Reporting it also sets peer_closed, hence the plain reset on the next call.
    EXPECT_EQ(show(run(conn.next())), "error: bytes remaining on stream");
    EXPECT_EQ(show(run(conn.next())), "error: reset by the peer");
  }
}

TEST_F(IpcConnectionTest, AnOverlongFrameFailsEveryLaterCall) {
  // 60 MiB is within the limit: the connection waits for the rest.
  auto [conn, peer] = pair();
  auto header = zyk_common::bytes_codec::encode_frame_header(60ull << 20).value();
  std::string bytes(reinterpret_cast<const char*>(header.bytes.data()), header.size);
  write_raw(peer.get(), bytes + "abc");
  auto waiting = run(conn.next_timeout(10));
  ASSERT_FALSE(waiting.ok());
  EXPECT_EQ(waiting.error().kind, zyk::ErrorKind::TimedOut);

  auto small = pair(1024);
  write_raw(small.second.get(), frame_of(std::string(2000, 'x')));
  EXPECT_EQ(show(run(small.first.next())), "error: Too big packet");
  // The error repeats although the peer is still open, because each call goes to the codec first
  // and fails there before it reads the socket.
  EXPECT_EQ(show(run(small.first.next())), "error: Too big packet");

  auto over = pair();
  auto big_header = zyk_common::bytes_codec::encode_frame_header((64ull << 20) + 1).value();
  write_raw(over.second.get(),
            std::string(reinterpret_cast<const char*>(big_header.bytes.data()), big_header.size));
  // Only a header was sent, so the refusal rests on the announced length, 67108865 bytes, and does
  // not wait for a payload.
  EXPECT_EQ(show(run(over.first.next())), "error: Too big packet");
  EXPECT_EQ(show(run(over.first.next())), "error: Too big packet");
}

TEST_F(IpcConnectionTest, TimedReceiveReturnsWhatIsThereAndLosesNothingWhenItExpires) {
  auto [conn, peer] = pair();
  const std::string theme = R"({"t":"Theme","c":"dark"})";
  write_raw(peer.get(), frame_of(theme));
  // Even a limit of 0 returns a message that has already arrived: try_next() runs before the
  // deadline is looked at.
  EXPECT_EQ(show(run(conn.next_timeout(0))), theme);

  std::string frame = frame_of(theme);
  // The seven bytes are taken in before the wait expires and stay with the connection, so sending
  // just the rest completes the message.
  write_raw(peer.get(), frame.substr(0, 7));
  auto expired = run(conn.next_timeout(20));
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().kind, zyk::ErrorKind::TimedOut);
  write_raw(peer.get(), frame.substr(7));
  EXPECT_EQ(show(run(conn.next())), theme);
}

// A scripted main channel on its own thread: it reads one request (or
// nothing) and answers with `reply` bytes.
struct ScriptedServer {
  // The request is read whole or not at all (the client closes instead).
  ScriptedServer(UniqueFd listener, std::string reply_bytes)
      : thread([this, l = std::move(listener), reply_bytes]() mutable {
          UniqueFd conn(::accept(l.get(), nullptr, nullptr));
          char buf[4096];
          ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
          // Stays empty when the client closes without asking. Read `received` only after joining
          // the thread, which writes it unguarded.
          if (n > 0) received.assign(buf, static_cast<std::size_t>(n));
          if (!reply_bytes.empty()) ::send(conn.get(), reply_bytes.data(), reply_bytes.size(), MSG_NOSIGNAL);
          // Holds the connection open until the client leaves. Closing earlier would end the
          // client's wait with a reset, and the silent server could not make it time out.
          char rest;
          (void)::recv(conn.get(), &rest, 1, 0);  // until the client closes
        }) {}
  // Blocks until a client has connected and closed again; if none comes, accept never returns. The
  // thread must still be joinable here.
  ~ScriptedServer() { thread.join(); }
  // Must stay declared ahead of `thread`: members are constructed in order, and the thread may
  // write to this one as soon as it starts.
  std::string received;
  std::thread thread;
};

TEST_F(IpcConnectionTest, GetSocksWsAsksTheOwnMainChannelAndStoresOnlyAProperAnswer) {
  zyk_common::config::set_option("allow-websocket", "N");
  const std::string request = frame_of(R"({"t":"SocksWs","c":null})");
  struct Case {
    std::string name;
    std::optional<std::string> reply;  // none: nothing listens
    bool other_uid = false;
    std::string expected_ws;
  } cases[] = {
      {"nothing listening", std::nullopt, false, "N"},
      {"another variant", frame_of(R"({"t":"Close"})"), false, "N"},
      {"SocksWs without content", frame_of(R"({"t":"SocksWs","c":null})"), false, "N"},
      {"undecodable", frame_of(R"({"t":"SocksWs","c":[null]})"), false, "N"},
      {"peer under another uid", frame_of(R"({"t":"SocksWs","c":[null,"Y"]})"), true, "N"},
      {"proper answer", frame_of(R"({"t":"SocksWs","c":[null,"Y"]})"), false, "Y"},
  };
  // The order matters: the proper answer comes last because it stores "Y", which later cases would
  // then find as their local value instead of "N".
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_uid) {
      peers_->set_uid(static_cast<uint32_t>(geteuid()) + 1);
    } else {
      peers_->set_identity(std::nullopt);
    }
    std::optional<ScriptedServer> server;
    if (c.reply) server.emplace(listen_at(zyk_common::config::ipc_path("")), *c.reply);
    auto start = std::chrono::steady_clock::now();
    auto [proxy, ws] = run(ipc::get_socks_ws_async(*context_));
    // Below the 1000 ms that the client waits for a reply, so none of these cases may pass by
    // timing out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(proxy.has_value());
    EXPECT_EQ(ws, c.expected_ws);
    EXPECT_EQ(zyk_common::config::get_option("allow-websocket"), c.expected_ws);
    if (server) {
      std::string* received = &server->received;
      server->thread.join();
      // Under another uid the client closes before it sends its request, so the server has
      // received nothing.
      EXPECT_EQ(*received, c.other_uid ? "" : request);
      // The join above left the thread unjoinable, and joining it again in the destructor would
      // throw; an empty thread takes its place.
      server->thread = std::thread([] {});
    }
    server.reset();
    for (const auto& p : made_) ::unlink(p.c_str());
  }
}

TEST_F(IpcConnectionTest, GetSocksWsGivesLocalValuesWhenNoAnswerComes) {
  zyk_common::config::set_option("allow-websocket", "N");
  ScriptedServer server(listen_at(zyk_common::config::ipc_path("")), "");
  auto start = std::chrono::steady_clock::now();
  auto [proxy, ws] = run(ipc::get_socks_ws_async(*context_));
  // An empty reply keeps the server silent, so the full 1000 ms wait must pass before the local
  // values are used; 10 ms are allowed for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
  EXPECT_EQ(ws, "N");
}

// Abandoned while it connects (in the back-off of a full backlog) or while
// it waits for the answer: the socket is closed and nothing is stored.
TEST_F(IpcConnectionTest, GetSocksWsAbandonedClosesItsSocketAndStoresNothing) {
  zyk_common::config::set_option("allow-websocket", "N");
  std::string path = zyk_common::config::ipc_path("");
  auto abandon_when = [&](const char* where, auto ready) {
    SCOPED_TRACE(where);
    asio::cancellation_signal signal;
    // Stays false on cancellation: the wait throws operation_aborted, which unwinds the coroutine
    // past the line that sets it. The detached handler drops the exception.
    bool finished = false;
    asio::co_spawn(
        io_,
        [&]() -> Awaitable<void> {
          co_await ipc::get_socks_ws_async(*context_);
          finished = true;
        },
        asio::bind_cancellation_slot(signal.slot(), asio::detached));
    io_.restart();
    while (!ready()) io_.run_one_for(std::chrono::milliseconds(1));  // returns once the task waits
    // Emitted on the thread that runs io_, between two handlers, so the task is suspended at that
    // moment. The run() after it lets the task unwind and close its socket.
    signal.emit(asio::cancellation_type::terminal);
    io_.run();
    EXPECT_FALSE(finished);
  };

  {  // waiting for the answer
    UniqueFd listener = listen_at(path);
    // Atomic because the server thread sets it while this thread polls it through `ready`.
    std::atomic<bool> asked{false};
    std::atomic<ssize_t> after{-1};
    std::thread server([&] {
      UniqueFd conn(::accept(listener.get(), nullptr, nullptr));
      char buf[256];
      if (::recv(conn.get(), buf, sizeof buf, 0) > 0) asked = true;
      after = ::recv(conn.get(), buf, sizeof buf, 0);  // 0: the client closed
    });
    abandon_when("answer", [&] { return asked.load(); });
    server.join();
    EXPECT_EQ(after.load(), 0);
  }
  {  // connecting, while the backlog is full
    UniqueFd listener = listen_at(path, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    std::vector<UniqueFd> fillers;
    for (int i = 0; i < 64; ++i) {
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
      if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
      fillers.push_back(std::move(fd));
    }
    // Taken with the listener and the fillers open, so any surplus afterwards is the abandoned
    // client's socket.
    std::size_t before = open_descriptors();
    int steps = 0;
    // True on the fourth call, so three steps run first: the task starts and reaches its back-off,
    // and each step returns after at most about 1 ms without a handler.
    abandon_when("connect", [&] { return ++steps > 3; });  // a few back-off pauses
    EXPECT_EQ(open_descriptors(), before);
  }
  EXPECT_EQ(zyk_common::config::get_option("allow-websocket"), "N");
}

}  // namespace
