// Bytes from a peer into a connection served as "_service" (handler on
// fakes): the daemon survives, answers only SyncConfig, and never more than
// one reply per SyncConfig message the bytes hold.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <ipc/connection.hpp>
#include <platform/fake/fakes.hpp>
#include <service/ipc_server.hpp>
#include <zyk_common/bytes_codec.hpp>

namespace {

namespace ipc = libpallorin::ipc;

// SyncConfig messages in the stream, in one piece, before the first fault
// that would end the connection.
size_t sync_messages(std::span<const uint8_t> bytes) {
  zyk_common::bytes_codec::FrameCodec codec(zyk_common::bytes_codec::kIpcMaxFrameLength);
  auto buf = zyk_common::BytesMut::copy_from(bytes);
  size_t n = 0;
  for (;;) {
    auto frame = codec.decode(buf);
    if (!frame || !frame->has_value()) return n;
    auto message = ipc::parse_data_message((*frame)->span());
    if (!message || !std::holds_alternative<ipc::data::SyncConfig>(*message)) return n;
    ++n;
  }
}

struct Setup {
  Setup() {
    char dir[] = "/tmp/ipc-service-fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    ::setenv("HOME", dir, 1);  // the configuration store's files
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size > 65536) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  int room = 1 << 21;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);

  boost::asio::io_context io(1);
  zyk::ServiceContext context{.io = io};
  context.peer_credentials =
      std::make_shared<platform::fake::FakePeerCredentials>(platform::PeerIdentity{0, 1});
  auto handler = std::make_shared<libpallorin::service::IpcHandler>(context);
  boost::asio::co_spawn(
      io,
      libpallorin::service::serve_ipc_connection(
          context, handler, ipc::IpcConnection(io, zyk_common::UniqueFd(fds[0])), "_service"),
      boost::asio::detached);
  io.run();

  // Every reply is a SyncConfig; no more of them than SyncConfig messages.
  ipc::IpcConnection client(io, zyk_common::UniqueFd(fds[1]));
  size_t replies = 0;
  for (;;) {
    std::optional<zyk::Result<std::optional<ipc::Data>>> r;
    boost::asio::co_spawn(io, zyk_common::detail::as_optional(client.next()),
                          [&](std::exception_ptr, std::optional<zyk::Result<std::optional<ipc::Data>>> v) {
                            r = std::move(*v);
                          });
    io.restart();
    io.run();
    if (!r || !r->ok()) break;
    if (!r->value() || !std::holds_alternative<ipc::data::SyncConfig>(*r->value())) std::abort();
    ++replies;
  }
  if (replies > sync_messages(std::span<const uint8_t>(data, size))) std::abort();
  return 0;
}
