#include <ipc/connection.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <zyk_common/config.hpp>
#include <zyk_common/config/paths.hpp>
#include <zyk_common/ipc_json/writer.hpp>
#include <zyk_common/wipe.hpp>

#include "data_codecs.hpp"

namespace libpallorin::ipc {

namespace asio = boost::asio;
using zyk_common::Awaitable;
using zyk_common::BytesMut;

namespace {

using Socket = asio::local::stream_protocol::socket;

zyk::Error reset_by_peer() { return zyk::make_error(zyk::ErrorKind::BrokenPipe, "reset by the peer"); }

zyk::Error os_failure(int err, std::string_view what) {
  return zyk::os_error(err, std::string(what) + ": " + std::strerror(err));
}

// Waits until the socket is readable (or writable); an error only ends the
// wait: the following non-blocking call tells.
Awaitable<void> wait_ready(Socket& socket, Socket::wait_type type) {
  co_await socket.async_wait(type, asio::as_tuple(asio::use_awaitable));
}

// Ends the awaiting task when it was cancelled during a wait, as Asio's own
// operations do; the connection keeps whatever it has buffered.
Awaitable<void> stop_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace

struct IpcConnection::Impl {
  Impl(asio::io_context& io, zyk_common::UniqueFd fd, uint64_t max_frame_length)
      : socket(io), codec(max_frame_length) {
    boost::system::error_code ec;
    int raw = fd.release();
    socket.assign(asio::local::stream_protocol(), raw, ec);
    if (ec) ::close(raw);  // an unusable socket: every call reports the error
    socket.native_non_blocking(true, ec);
  }

  Socket socket;
  zyk_common::bytes_codec::FrameCodec codec;
  BytesMut read_buf = BytesMut::wiped_with_capacity(kIpcBufferSize);
  BytesMut write_buf = BytesMut::wiped_with_capacity(kIpcBufferSize);
  bool peer_closed = false;

  // Writes the queued bytes until none is left, waiting for room.
  Awaitable<zyk::Result<void>> flush() {
    while (!write_buf.empty()) {
      ssize_t n =
          ::send(socket.native_handle(), write_buf.data(), write_buf.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        write_buf.advance(static_cast<std::size_t>(n));
        continue;
      }
      int err = n < 0 ? errno : EPIPE;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        co_await wait_ready(socket, Socket::wait_write);
        co_await stop_if_cancelled();
        continue;
      }
      co_return os_failure(err, "IPC write");
    }
    co_return zyk::Result<void>();
  }

  // One message from what is buffered and what the socket has without
  // waiting; none when the socket has nothing more yet.
  std::optional<zyk::Result<std::optional<Data>>> try_next() {
    using Out = zyk::Result<std::optional<Data>>;
    if (peer_closed) return Out(reset_by_peer());
    for (;;) {
      auto frame = codec.decode(read_buf);
      if (!frame) return Out(std::move(frame).take_error());
      if (frame->has_value()) return Out(parse_data_message((*frame)->span()));
      if (read_buf.spare_capacity() == 0) read_buf.reserve(kIpcBufferSize);
      auto spare = read_buf.spare();
      ssize_t n = ::recv(socket.native_handle(), spare.data(), spare.size(), MSG_DONTWAIT);
      if (n > 0) {
        read_buf.commit(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        peer_closed = true;
        // A header whose payload never came counts as bytes left over: a
        // lost frame must not pass for a clean end.
        if (!read_buf.empty() || codec.awaiting_payload()) {
          return Out(zyk::make_error(zyk::ErrorKind::Other, "bytes remaining on stream"));
        }
        return Out(reset_by_peer());
      }
      int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return std::nullopt;
      return Out(os_failure(err, "IPC read"));
    }
  }
};

IpcConnection::IpcConnection(asio::io_context& io, zyk_common::UniqueFd socket, uint64_t max_frame_length)
    : impl_(std::make_unique<Impl>(io, std::move(socket), max_frame_length)) {}
IpcConnection::IpcConnection(IpcConnection&&) noexcept = default;
IpcConnection& IpcConnection::operator=(IpcConnection&&) noexcept = default;
IpcConnection::~IpcConnection() = default;

int IpcConnection::native_handle() const { return impl_->socket.native_handle(); }

Awaitable<zyk::Result<void>> IpcConnection::send(const Data& message) {
  std::string text;
  {
    zyk_common::ipc_json::Writer w(zyk_common::ipc_json::Writer::Secret{256});  // grows as needed, wiping
    write_data(w, message);
    auto finished = std::move(w).finish();
    if (!finished) co_return std::move(finished).take_error();
    text = std::move(finished).value();
  }
  struct WipeText {
    std::string& t;
    ~WipeText() { zyk_common::wipe_memory(t.data(), t.size()); }
  } wipe{text};
  Impl& c = *impl_;
  if (c.write_buf.size() >= kIpcBufferSize) {
    if (auto r = co_await c.flush(); !r) co_return r;
  }
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (auto r = c.codec.encode(bytes, c.write_buf); !r) co_return r;
  co_return co_await c.flush();
}

Awaitable<zyk::Result<std::optional<Data>>> IpcConnection::next() {
  Impl& c = *impl_;
  for (;;) {
    if (auto r = c.try_next()) co_return std::move(*r);
    co_await wait_ready(c.socket, Socket::wait_read);
    co_await stop_if_cancelled();
  }
}

Awaitable<zyk::Result<std::optional<Data>>> IpcConnection::next_timeout(uint64_t time_limit_ms) {
  auto deadline = zyk_common::deadline_after_ms(time_limit_ms);
  Impl& c = *impl_;
  for (;;) {
    if (auto r = c.try_next()) co_return std::move(*r);
    // The wait holds no bytes: a cancelled one loses nothing.
    bool ready = co_await zyk_common::race_deadline(deadline, wait_ready(c.socket, Socket::wait_read));
    co_await stop_if_cancelled();
    if (!ready) co_return zyk_common::deadline_elapsed_error();
  }
}

ExpectedUids expected_peer_uids(std::string_view postfix, uint32_t effective_uid) {
  bool service_channel = postfix == "_service" || postfix.starts_with("_uinput_");
  if (service_channel && effective_uid != 0) return {0, effective_uid};
  return {effective_uid};
}

namespace {

bool expected(const ExpectedUids& uids, uint32_t uid) {
  return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// The socket's folder, before anything connects: another local user could
// have made it first and serve a socket there.
zyk::Result<void> check_folder(const std::string& path, const ExpectedUids& uids) {
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return os_failure(errno, "IPC socket folder");
  if (!S_ISDIR(st.st_mode)) {
    return zyk::make_error(zyk::ErrorKind::InvalidData, "IPC socket folder is not a directory");
  }
  if (!expected(uids, static_cast<uint32_t>(st.st_uid))) {
    return zyk::make_error(zyk::ErrorKind::InvalidData, "IPC socket folder has an unexpected owner");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return zyk::make_error(zyk::ErrorKind::InvalidData, "IPC socket folder is writable by others");
  }
  return {};
}

}  // namespace

Awaitable<zyk::Result<IpcConnection>> connect_with_timeout(const zyk::ServiceContext& context,
                                                           std::string path, uint64_t time_limit_ms,
                                                           ExpectedUids expected_uids) {
  auto deadline = zyk_common::deadline_after_ms(time_limit_ms);
  if (path.find('\0') != std::string::npos) {
    co_return zyk::make_error(zyk::ErrorKind::InvalidInput, "IPC socket path holds a NUL byte");
  }
  if (path.size() > kMaxSocketPathLength) {
    co_return zyk::make_error(zyk::ErrorKind::InvalidInput, "IPC socket path is too long");
  }
  if (auto r = check_folder(path, expected_uids); !r) co_return std::move(r).take_error();

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

  zyk_common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) co_return os_failure(errno, "IPC socket");

  // A Linux Unix socket connects at once or not at all: with a full backlog
  // it answers EAGAIN and is not connecting, so the connect is tried again
  // after a short pause until the deadline.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN) co_return os_failure(err, "IPC connect");
    auto now = zyk_common::timer_clock().now();
    if (now >= deadline) co_return zyk_common::deadline_elapsed_error();
    co_await zyk_common::sleep_until(std::min(deadline, now + pause));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }

  auto peer = context.peer_credentials->peer_of(fd.get());
  if (!peer) co_return std::move(peer).take_error();
  if (!expected(expected_uids, peer->uid)) {
    co_return zyk::make_error(zyk::ErrorKind::InvalidData, "IPC peer runs under an unexpected user");
  }
  co_return IpcConnection(context.io, std::move(fd));
}

Awaitable<zyk::Result<IpcConnection>> ipc_connect(const zyk::ServiceContext& context, uint64_t time_limit_ms,
                                                  std::string_view postfix) {
  std::string path = zyk_common::config::ipc_path(postfix);
  if (path.empty()) co_return zyk::make_error(zyk::ErrorKind::InvalidInput, "IPC socket path is not valid");
  co_return co_await connect_with_timeout(
      context, std::move(path), time_limit_ms,
      expected_peer_uids(postfix, context.user_accounts->effective_uid()));
}

namespace {

using SocksWsPair = std::pair<std::optional<zyk_common::config::Socks5Server>, std::string>;

SocksWsPair local_socks_ws() {
  return SocksWsPair(zyk_common::config::get_socks(), zyk_common::config::get_option("allow-websocket"));
}

// The answer of the caller's own main channel, if it gave a proper one.
Awaitable<std::optional<SocksWsPair>> ask_main_channel(const zyk::ServiceContext& context) {
  auto connection = co_await ipc_connect(context, 1000, "");
  if (!connection) co_return std::nullopt;
  // Its own check as well: the answer is stored, so only the caller's own
  // uid may give it, whatever ipc_connect expects.
  auto peer = context.peer_credentials->peer_of(connection->native_handle());
  if (!peer || peer->uid != context.user_accounts->effective_uid()) co_return std::nullopt;
  // A named message: GCC 12 can destroy a temporary built inside a co_await
  // argument twice.
  const Data request = data::SocksWs{};
  if (!co_await connection->send(request)) co_return std::nullopt;
  auto reply = co_await connection->next_timeout(1000);
  if (!reply || !reply->has_value()) co_return std::nullopt;
  auto* socks_ws = std::get_if<data::SocksWs>(&**reply);
  if (socks_ws == nullptr || !socks_ws->value) co_return std::nullopt;
  co_return SocksWsPair(std::move(std::get<0>(*socks_ws->value)), std::move(std::get<1>(*socks_ws->value)));
}

}  // namespace

Awaitable<SocksWsPair> get_socks_ws_async(const zyk::ServiceContext& context) {
  std::optional<SocksWsPair> answer = co_await ask_main_channel(context);
  if (!answer) co_return local_socks_ws();
  zyk_common::config::set_socks(answer->first);
  zyk_common::config::set_option("allow-websocket", answer->second);
  co_return std::move(*answer);
}

}  // namespace libpallorin::ipc
