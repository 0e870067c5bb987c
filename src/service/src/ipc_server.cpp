#include <service/ipc_server.hpp>

#include <sys/socket.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include <service/ipc_auth.hpp>
#include <service/ipc_fs.hpp>
#include <zyk_common/log.hpp>

namespace libpallorin::service {

namespace {

namespace asio = boost::asio;
const zyk_common::log::Target kIpcServerLog{"libpallorin::ipc"};
using zyk_common::Awaitable;

constexpr auto kFirstBackoff = std::chrono::milliseconds(100);
constexpr auto kLongestBackoff = std::chrono::milliseconds(1000);

std::string peer_uid_text(const zyk::ServiceContext& context, int fd) {
  auto peer = context.peer_credentials->peer_of(fd);
  if (!peer.ok()) return "None";
  return "Some(" + std::to_string(peer->uid) + ")";
}

// Gives the allocator's free pages back to the system. The heap a burst of
// connections grew stays mapped otherwise, long after their buffers were
// freed.
void return_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// Asio keeps the record it makes for each registered descriptor for the life
// of the runtime, and reuses it. Made during a burst, the records would lie
// among the burst's buffers, one on every few pages, and keep those pages
// resident after the buffers are freed. Made here, side by side before any
// connection, `count` of them cost a few hundred KiB and leave a burst's
// heap free to go back (the records return to the runtime's pool as the
// sockets close).
void reserve_descriptor_records(asio::io_context& io, size_t count) {
  std::vector<asio::local::stream_protocol::socket> held;
  held.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;  // as many as the process may open
    boost::system::error_code ec;
    held.emplace_back(io);
    held.back().assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      held.pop_back();
      break;
    }
  }
}

// The connections a burst may reach that reserve_descriptor_records covers.
constexpr size_t kReservedDescriptorRecords = 1024;

// Fewer connections at once than this leave less free memory than glibc
// trims on its own (128 KiB: each holds two buffers of kIpcBufferSize).
constexpr size_t kBurstConnections = 8;

// The connections of one channel being served, and the most served at once
// since the last burst ended. Touched on the one-threaded runtime only.
struct LiveConnections {
  size_t now = 0;
  size_t peak = 0;
};

// Serves one admitted connection; when it is the last of a burst, the
// memory the burst held goes back to the system. The connection and its
// buffers are gone before that: serve_ipc_connection owns them.
Awaitable<void> serve_counted(const zyk::ServiceContext& context, std::shared_ptr<IpcHandler> handler,
                              ipc::IpcConnection connection, std::string postfix,
                              std::shared_ptr<LiveConnections> live) {
  live->peak = std::max(live->peak, ++live->now);
  co_await serve_ipc_connection(context, std::move(handler), std::move(connection), std::move(postfix));
  if (--live->now == 0 && live->peak >= kBurstConnections) {
    live->peak = 0;
    return_free_memory();
  }
}

}  // namespace

Awaitable<void> serve_ipc_connection(const zyk::ServiceContext& context, std::shared_ptr<IpcHandler> handler,
                                     ipc::IpcConnection connection, std::string postfix) {
  const bool service_channel = postfix == "_service";
  for (;;) {
    auto next = co_await connection.next();
    if (!next.ok()) {
      ZLOG_TRACE(kIpcServerLog, "ipc '{}' connection closed: {}", postfix, next.error().text);
      co_return;
    }
    if (!*next) {
      if (service_channel) co_return;
      continue;
    }
    ipc::Data message = std::move(**next);
    if (service_channel && !std::holds_alternative<ipc::data::SyncConfig>(message)) {
      if (kIpcServerLog.enabled(zyk_common::log::Level::Warn)) {
        ZLOG_WARN(kIpcServerLog,
                  "Rejected non-sync data on protected _service IPC channel: postfix={}, "
                  "data_kind=Discriminant({}), peer_uid={}",
                  postfix, ipc::data_variant_index(message),
                  peer_uid_text(context, connection.native_handle()));
      }
      co_return;
    }
    co_await handler->handle_ipc_message(connection, std::move(message));
  }
}

Awaitable<zyk::Error> serve_ipc(const zyk::ServiceContext& context, std::shared_ptr<IpcHandler> handler,
                                std::string postfix) {
  auto bound = co_await bind_ipc_listener(context, postfix);
  if (!bound.ok()) co_return std::move(bound).take_error();
  asio::local::stream_protocol::acceptor acceptor(context.io);
  boost::system::error_code ec;
  acceptor.assign(asio::local::stream_protocol(), bound->release(), ec);
  if (ec) co_return zyk::make_error(zyk::ErrorKind::Other, ec.message());
  acceptor.native_non_blocking(true, ec);

  const bool protected_channel = is_protected_postfix(postfix);
  reserve_descriptor_records(context.io, kReservedDescriptorRecords);
  auto live = std::make_shared<LiveConnections>();
  auto backoff = kFirstBackoff;
  for (;;) {
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
        co_await acceptor.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
        continue;
      }
      ZLOG_ERROR(kIpcServerLog, "Couldn't get client: {}", system_error_text(err));
      co_await zyk_common::sleep_until(zyk_common::deadline_after(backoff));
      backoff = std::min(backoff * 2, kLongestBackoff);
      continue;
    }
    backoff = kFirstBackoff;
    zyk_common::UniqueFd accepted(fd);
    if (protected_channel && !authorize_ipc_peer(context, accepted.get(), postfix)) continue;
    ipc::IpcConnection connection(context.io, std::move(accepted));
    asio::co_spawn(context.io, serve_counted(context, handler, std::move(connection), postfix, live),
                   asio::detached);
  }
}

namespace {
Awaitable<void> serve_into(const zyk::ServiceContext* context, std::shared_ptr<IpcHandler> handler,
                           std::string postfix, std::optional<zyk::Error>* result) {
  *result = co_await serve_ipc(*context, std::move(handler), std::move(postfix));
}
}  // namespace

zyk::Error start_ipc_server(const zyk::ServiceContext& context, std::shared_ptr<IpcHandler> handler,
                            std::string postfix) {
  std::optional<zyk::Error> result;
  asio::co_spawn(context.io, serve_into(&context, std::move(handler), std::move(postfix), &result),
                 asio::detached);
  while (!result) {
    if (context.io.run_one() == 0) break;
  }
  if (!result) return zyk::make_error(zyk::ErrorKind::Other, "ipc runtime stopped");
  return std::move(*result);
}

}  // namespace libpallorin::service
