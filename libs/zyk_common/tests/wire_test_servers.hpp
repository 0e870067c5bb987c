#pragma once

// In-process servers and drivers for the stream tests: everything runs on
// one io_context on the test's thread, over 127.0.0.1 or ::1.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <test_support/manual_timer_clock.hpp>

#include "zyk_common/lib_time.hpp"
#include "zyk_common/net.hpp"
#include "zyk_common/posix_file.hpp"

namespace zyk {
// Failures name the error instead of dumping its bytes.
inline void PrintTo(const Error& e, std::ostream* os) {
  *os << error_kind_name(e.kind) << " \"" << e.text << "\"";
  if (e.os_errno != 0) *os << " (errno " << e.os_errno << ")";
}
}  // namespace zyk

namespace wire_test {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// A task started on `ctx` whose outcome is kept. (co_spawn hands a failed
// task's handler a default-made value, which Result has not: hence the
// optional.)
template <typename T>
class Spawned {
 public:
  Spawned(asio::io_context& ctx, zyk_common::Awaitable<T> task) : state_(std::make_shared<State>()) {
    asio::co_spawn(ctx, zyk_common::detail::as_optional(std::move(task)),
                   [state = state_](std::exception_ptr e, std::optional<T> v) {
                     state->done = true;
                     state->error = e;
                     state->value = std::move(v);
                   });
  }
  bool done() const { return state_->done; }
  T take() {
    if (state_->error) std::rethrow_exception(state_->error);
    return std::move(*state_->value);
  }

 private:
  struct State {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
  };
  std::shared_ptr<State> state_;
};

// Runs `ctx` on real time until `task` is done.
template <typename T>
T run(asio::io_context& ctx, zyk_common::Awaitable<T> task) {
  Spawned<T> spawned(ctx, std::move(task));
  while (!spawned.done()) {
    if (ctx.stopped()) ctx.restart();
    ctx.run_one();
  }
  return spawned.take();
}

// Runs `ctx` on virtual time, `step` at a time, until `task` is done.
template <typename T>
T run_virtual(asio::io_context& ctx, test_support::ManualTimerClock& clock, zyk_common::Awaitable<T> task,
              std::chrono::nanoseconds step = std::chrono::milliseconds(100)) {
  Spawned<T> spawned(ctx, std::move(task));
  while (!spawned.done()) clock.run_for(ctx, step);
  return spawned.take();
}

inline bool ipv6_loopback_available() {
  zyk_common::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  auto addr = zyk_common::SocketAddr::parse("[::1]:0");
  return ::bind(fd.get(), addr->data(), addr->size()) == 0;
}

inline tcp::acceptor listen_on(asio::io_context& ctx, const char* ip, int backlog = 16) {
  tcp::endpoint ep(asio::ip::make_address(ip), 0);
  tcp::acceptor acceptor(ctx);
  acceptor.open(ep.protocol());
  acceptor.bind(ep);
  acceptor.listen(backlog);
  return acceptor;
}

inline std::string endpoint_text(const tcp::acceptor& acceptor) {
  auto ep = acceptor.local_endpoint();
  auto addr = zyk_common::SocketAddr::from_sockaddr(ep.data(), static_cast<socklen_t>(ep.size()));
  return addr->to_string();
}

inline zyk_common::SocketAddr socket_addr(const tcp::acceptor& acceptor) {
  return *zyk_common::SocketAddr::parse(endpoint_text(acceptor));
}

// Echoes every byte of every connection it accepts.
inline zyk_common::Awaitable<void> echo_session(tcp::socket socket) {
  std::vector<uint8_t> buf(16384);
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), kNoThrow);
    if (ec) co_return;
    auto [wec, written] = co_await asio::async_write(socket, asio::buffer(buf.data(), n), kNoThrow);
    if (wec) co_return;
  }
}

inline zyk_common::Awaitable<void> echo_server(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), echo_session(std::move(socket)), asio::detached);
  }
}

// Accepts one connection, writes `bytes`, then closes it.
inline zyk_common::Awaitable<void> scripted_server(tcp::acceptor& acceptor, std::string bytes) {
  auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
  if (ec) co_return;
  co_await asio::async_write(socket, asio::buffer(bytes), kNoThrow);
  socket.close();
}

// Accepts one connection and keeps everything it receives in `received`.
inline zyk_common::Awaitable<void> capture_server(tcp::acceptor& acceptor,
                                                  std::shared_ptr<std::vector<uint8_t>> received) {
  auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
  if (ec) co_return;
  std::vector<uint8_t> buf(4096);
  for (;;) {
    auto [rec, n] = co_await socket.async_read_some(asio::buffer(buf), kNoThrow);
    if (rec) co_return;
    received->insert(received->end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

// Accepts one connection and never reads from it; the socket lives in
// `keep` so the peer stays open.
inline zyk_common::Awaitable<void> silent_server(tcp::acceptor& acceptor,
                                                 std::shared_ptr<std::optional<tcp::socket>> keep) {
  auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
  if (ec) co_return;
  keep->emplace(std::move(socket));
}

// A listener whose accept queue is full: further SYNs are dropped, so a
// connect to it hangs until its time limit.
struct FullBacklogListener {
  tcp::acceptor acceptor;
  std::vector<zyk_common::UniqueFd> fillers;

  explicit FullBacklogListener(asio::io_context& ctx) : acceptor(listen_on(ctx, "127.0.0.1", 0)) {
    auto target = socket_addr(acceptor);
    for (int i = 0; i < 4; ++i) {
      zyk_common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      (void)::connect(fd.get(), target.data(), target.size());
      fillers.push_back(std::move(fd));
    }
  }
};

// A port on 127.0.0.1 that refuses connections.
inline zyk_common::SocketAddr refusing_address(asio::io_context& ctx) {
  auto acceptor = listen_on(ctx, "127.0.0.1");
  auto addr = socket_addr(acceptor);
  acceptor.close();
  return addr;
}

}  // namespace wire_test
