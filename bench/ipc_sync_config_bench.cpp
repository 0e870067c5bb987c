// SyncConfig round trips on the service's protected channel, against a raw
// Unix-socket ping-pong of the same request and reply bytes.
//
// The server is the real one (listener, peer checks, filter, handler) on
// its own thread with an injected console owner, in a temporary root; the
// client is on the benchmark's thread.
//
// Pairs (ratio = ours / baseline time):
//   SyncConfigRoundTrip  request and reply over one checked connection, the
//                        client writing and reading blocking; baseline the
//                        same client code against an echo thread that
//                        answers the same reply bytes
// Alone:
//   AuthorizedConnect    connect (folder and peer checks at both ends) and
//                        one SyncConfig answer, then close

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <ipc/connection.hpp>
#include <platform/fake/fake_service_stand_ins.hpp>
#include <platform/fake/fakes.hpp>
#include <platform/peer_credentials.hpp>
#include <platform/process_info.hpp>
#include <service/ipc_server.hpp>
#include <zyk_common/bytes_codec.hpp>
#include <zyk_common/config.hpp>

namespace {

namespace asio = boost::asio;
namespace ipc = libpallorin::ipc;

struct Server {
  Server() {
    char dir[] = "/tmp/ipc-sync-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    root = dir;
    ::setenv("HOME", dir, 1);
    std::filesystem::create_directories(root + "/tmp");
    zyk_common::config::set_tmp_root_before_first_use(root + "/tmp");
    accounts = std::make_shared<platform::fake::FakeUserAccounts>(::geteuid(), ::geteuid());
    context.user_accounts = accounts;
    context.peer_credentials = std::make_shared<platform::LinuxPeerCredentials>();
    context.console_owner = std::make_shared<platform::fake::FakeConsoleOwner>(::geteuid());
    context.process_info = std::make_shared<platform::LinuxProcessInfo>();
    thread = std::thread([this] {
      auto handler = std::make_shared<libpallorin::service::IpcHandler>(context);
      (void)libpallorin::service::start_ipc_server(context, handler, "_service");
    });
    // Served once the socket answers.
    for (int i = 0; i < 500 && !std::filesystem::exists(root + "/tmp/Tessaly-service/ipc_service.pid"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string root;
  std::shared_ptr<platform::fake::FakeUserAccounts> accounts;
  asio::io_context io{1};
  zyk::ServiceContext context{.io = io};
  std::thread thread;
};

Server& server() {
  static Server* s = new Server();  // runs for the life of the program
  return *s;
}

template <typename T>
T run(asio::io_context& io, zyk_common::Awaitable<T> op) {
  std::optional<T> out;
  asio::co_spawn(io, zyk_common::detail::as_optional(std::move(op)),
                 [&](std::exception_ptr, std::optional<T> r) { out = std::move(*r); });
  io.restart();
  io.run();
  return std::move(*out);
}

struct Client {
  Client() : context{.io = io} {
    context.user_accounts = server().accounts;
    context.peer_credentials = std::make_shared<platform::LinuxPeerCredentials>();
  }
  zyk::Result<ipc::IpcConnection> connect() { return run(io, ipc::ipc_connect(context, 1000, "_service")); }
  asio::io_context io{1};
  zyk::ServiceContext context;
};

const ipc::Data kRequest = ipc::data::SyncConfig{};

zyk_common::Awaitable<zyk::Result<std::optional<ipc::Data>>> round_trip(ipc::IpcConnection& c) {
  auto sent = co_await c.send(kRequest);
  if (!sent.ok()) co_return std::move(sent).take_error();
  co_return co_await c.next();
}

std::string frame_of(const ipc::Data& message) {
  std::string text = ipc::write_data_message(message).value();
  zyk_common::bytes_codec::FrameCodec codec;
  auto out = zyk_common::BytesMut::with_capacity(text.size() + 4);
  (void)codec.encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
  return std::string(out.view());
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool read_exact(int fd, std::string& buf, size_t size) {
  buf.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buf.data() + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One frame from a blocking socket: header, then payload.
bool read_frame(int fd, std::string& buf) {
  unsigned char first = 0;
  if (::read(fd, &first, 1) != 1) return false;
  size_t header = (first & 3u) + 1;
  uint64_t value = first;
  for (size_t i = 1; i < header; ++i) {
    unsigned char b = 0;
    if (::read(fd, &b, 1) != 1) return false;
    value |= uint64_t{b} << (8 * i);
  }
  return read_exact(fd, buf, static_cast<size_t>(value >> 2));
}

// The client side is the same blocking code as the baseline's, so that the
// pair compares the server with an echo of the same bytes.
void Ours_SyncConfigRoundTrip(benchmark::State& state) {
  server();
  Client client;
  auto connection = client.connect();
  if (!connection.ok()) {
    state.SkipWithError(connection.error().text.c_str());
    return;
  }
  int fd = connection->native_handle();
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const std::string request = frame_of(kRequest);
  std::string buf;
  for (auto _ : state) {
    if (!write_all(fd, request) || !read_frame(fd, buf)) {
      state.SkipWithError("no reply");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Baseline_SyncConfigRoundTrip(benchmark::State& state) {
  const std::string request = frame_of(kRequest);
  const std::string reply = frame_of(ipc::data::SyncConfig{
      std::make_pair(zyk_common::config::get_config(), zyk_common::config::get_config2())});
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::thread echo([&, fd = fds[1]] {
    std::string buf;
    while (read_exact(fd, buf, request.size()) && write_all(fd, reply)) {
    }
    ::close(fd);
  });
  std::string buf;
  for (auto _ : state) {
    if (!write_all(fds[0], request) || !read_exact(fds[0], buf, reply.size())) std::abort();
  }
  ::close(fds[0]);
  echo.join();
  state.SetItemsProcessed(state.iterations());
}

void AuthorizedConnect(benchmark::State& state) {
  server();
  Client client;
  for (auto _ : state) {
    auto connection = client.connect();
    if (!connection.ok()) {
      state.SkipWithError(connection.error().text.c_str());
      return;
    }
    auto reply = run(client.io, round_trip(*connection));
    if (!reply.ok()) {
      state.SkipWithError("no reply");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Ours_SyncConfigRoundTrip);
BENCHMARK(Baseline_SyncConfigRoundTrip);
BENCHMARK(AuthorizedConnect);

}  // namespace
