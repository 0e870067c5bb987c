// A FramedStream of 1 MiB frames through an in-process HTTP CONNECT tunnel
// against a bare Asio socket sending the same bytes through the same proxy
// (which echoes past its 200 reply).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/read.hpp>

#include "proxy_test_servers.hpp"
#include "zyk_common/config.hpp"
#include "zyk_common/proxy.hpp"

namespace {

using namespace wire_test;

// Both benchmarks send 1 MiB out and read it back per iteration through one HTTP CONNECT proxy,
// which runs on a thread of its own and is started by the first call to proxy(). One side reads
// the proxy address from the configuration store and speaks through a FramedStream; the other
// writes the CONNECT request and the frame header by hand. The temporary home must be in place
// before the proxy record is stored. The tunnel is opened before the timed loop, so only the echo
// is measured.
struct Proxy {
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor = listen_on(ctx, "127.0.0.1");
  std::thread thread;
  Proxy() {
    // The server is spawned before the thread starts, so run() finds work and does not return at
    // once.
    asio::co_spawn(ctx, http_proxy_server(acceptor, HttpProxyScript{"HTTP/1.1 200 OK\r\n\r\n", true}),
                   asio::detached);
    thread = std::thread([this] { ctx.run(); });
  }
  ~Proxy() {
    // The server coroutine still has work pending, so join() would block without this stop.
    ctx.stop();
    thread.join();
  }
};

Proxy& proxy() {
  // Deliberately not deleted: the proxy and its thread serve both benchmarks until the process
  // ends.
  static Proxy* p = new Proxy();
  return *p;
}

// The proxy record lives in the configuration store: a HOME of its own.
void use_temporary_home() {
  // The library may call a benchmark function several times; the static makes one directory per
  // process.
  static bool done = [] {
    char dir[] = "/tmp/proxy_bench.XXXXXX";
    if (::mkdtemp(dir)) ::setenv("HOME", dir, 1);
    return true;
  }();
  (void)done;
}

void Ours_TunnelFrames1MiB(benchmark::State& state) {
  use_temporary_home();
  zyk_common::config::set_socks(
      zyk_common::config::Socks5Server{"http://" + endpoint_text(proxy().acceptor), "", ""});
  asio::io_context ctx;
  auto s = run(ctx, zyk_common::proxy::connect_tcp_via_proxy("target.example:1", std::nullopt, 5000));
  if (!s.ok()) {
    state.SkipWithError(s.error().text.c_str());
    return;
  }
  std::vector<uint8_t> payload(1024 * 1024, 0x5a);
  for (auto _ : state) {
    auto echo = [](zyk_common::tcp::FramedStream& f, std::vector<uint8_t>& p) -> zyk_common::Awaitable<bool> {
      if (!(co_await f.send(p)).ok()) co_return false;
      auto frame = co_await f.next();
      // Only the length of the echo is compared, not its content.
      co_return frame && frame->ok() && frame->value().size() == p.size();
    };
    if (!run(ctx, echo(*s, payload))) {
      state.SkipWithError("echo failed");
      return;
    }
  }
  // Both directions count: 2 MiB per iteration.
  state.SetBytesProcessed(state.iterations() * 2 * 1024 * 1024);
}

void Baseline_TunnelFrames1MiB(benchmark::State& state) {
  asio::io_context ctx;
  asio::ip::tcp::socket socket(ctx);
  socket.connect(proxy().acceptor.local_endpoint());
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::string request = "CONNECT target.example:1 HTTP/1.1\r\nHost: target.example:1\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  // Reading exactly these 19 bytes leaves the socket at the first echoed byte.
  std::string head(19, '\0');  // "HTTP/1.1 200 OK\r\n\r\n"
  asio::read(socket, asio::buffer(head));
  // The same bytes as one frame: a 4-byte header, then the payload.
  std::vector<uint8_t> bytes(4 + 1024 * 1024, 0x5a);
  // The length sits above the two low bits: 1048576 << 2 | 3 is 0x400003, written low byte first
  // as 03 00 40 00.
  uint32_t header = (1024u * 1024u << 2) | 3u;
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(header >> (8 * i));
  std::vector<uint8_t> back(bytes.size());
  for (auto _ : state) {
    auto echo = [&]() -> zyk_common::Awaitable<bool> {
      auto [wec, w] = co_await asio::async_write(socket, asio::buffer(bytes), kNoThrow);
      if (wec) co_return false;
      auto [rec, r] = co_await asio::async_read(socket, asio::buffer(back), kNoThrow);
      co_return !rec && r == back.size();
    };
    if (!run(ctx, echo())) {
      state.SkipWithError("echo failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * 2 * 1024 * 1024);
}

BENCHMARK(Ours_TunnelFrames1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_TunnelFrames1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
