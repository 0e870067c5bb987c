// IpcConnection round trip against a raw socket ping-pong of the same frame
// bytes, on the same thread layout: the client on the benchmark's thread,
// an echo peer on its own thread, over a Unix socket pair.
//
// Pairs (ratio = ours / baseline time):
//   RoundTrip/MouseMoveTo  client send + next, peer next + send; baseline a
//                          blocking write and read of the same frame at both ends

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <ipc/connection.hpp>
#include <zyk_common/bytes_codec.hpp>

namespace {

namespace asio = boost::asio;
namespace ipc = libpallorin::ipc;

const ipc::Data kMessage = ipc::data::Mouse{ipc::mouse::MoveTo{{1280, -720}}};

std::string frame_bytes() {
  std::string text = ipc::write_data_message(kMessage).value();
  zyk_common::bytes_codec::FrameCodec codec;
  auto out = zyk_common::BytesMut::with_capacity(text.size() + 4);
  (void)codec.encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
  return std::string(out.view());
}

std::pair<int, int> socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  return {fds[0], fds[1]};
}

void Ours_RoundTrip(benchmark::State& state) {
  auto [a, b] = socket_pair();
  std::thread echo([fd = b] {
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> zyk_common::Awaitable<void> {
          ipc::IpcConnection peer(io, zyk_common::UniqueFd(fd));
          for (;;) {
            auto m = co_await peer.next();
            if (!m || !m->has_value()) co_return;
            if (!co_await peer.send(**m)) co_return;
          }
        },
        asio::detached);
    io.run();
  });
  {
    asio::io_context io;
    ipc::IpcConnection client(io, zyk_common::UniqueFd(a));
    asio::co_spawn(
        io,
        [&]() -> zyk_common::Awaitable<void> {
          for (auto _ : state) {
            if (!co_await client.send(kMessage)) std::abort();
            auto back = co_await client.next();
            benchmark::DoNotOptimize(back);
          }
        },
        asio::detached);
    io.run();
  }  // the client closes: the echo peer ends
  echo.join();
}

void Baseline_RoundTrip(benchmark::State& state) {
  auto [a, b] = socket_pair();
  const std::string frame = frame_bytes();
  std::thread echo([fd = b, n = frame.size()] {
    std::string buf(n, '\0');
    for (;;) {
      std::size_t got = 0;
      while (got < n) {
        ssize_t r = ::read(fd, buf.data() + got, n - got);
        if (r <= 0) {
          ::close(fd);
          return;
        }
        got += static_cast<std::size_t>(r);
      }
      if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) std::abort();
    }
  });
  std::string buf(frame.size(), '\0');
  for (auto _ : state) {
    if (::write(a, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::abort();
    std::size_t got = 0;
    while (got < frame.size())
      got += static_cast<std::size_t>(::read(a, buf.data() + got, frame.size() - got));
    benchmark::DoNotOptimize(buf);
  }
  ::close(a);
  echo.join();
}

BENCHMARK(Ours_RoundTrip)->Name("Ours_RoundTrip/MouseMoveTo")->UseRealTime();
BENCHMARK(Baseline_RoundTrip)->Name("Baseline_RoundTrip/MouseMoveTo")->UseRealTime();

}  // namespace
