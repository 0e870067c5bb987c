// WsStream against a bare Beast WebSocket client: the echo of one binary
// message of 64 KiB or 1 MiB through the same in-process echo server, and
// the same with keys installed (one secretbox pass each way).

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "websocket_test_servers.hpp"
#include "zyk_common/websocket.hpp"

namespace {

using namespace wire_test;
using zyk_common::websocket::WsStream;
namespace beast = boost::beast;

// The echo server, on a thread of its own for the whole program.
struct EchoServer {
  // ctx comes first because the acceptor is built on it. The thread starts in the constructor's
  // body, after the server has been spawned: run() on a context without work would return at once.
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor = listen_on(ctx, "127.0.0.1");
  std::thread thread;
  EchoServer() {
    asio::co_spawn(ctx, ws_server(acceptor, nullptr, WsServerScript{}), asio::detached);
    thread = std::thread([this] { ctx.run(); });
  }
  // The context is stopped first so that run() returns even with the server still waiting; join()
  // would otherwise block.
  ~EchoServer() {
    ctx.stop();
    thread.join();
  }
  std::string url() const { return "ws://" + endpoint_text(acceptor) + "/"; }
};

// Started by the first benchmark that asks for it and never deleted, so its destructor does not
// run at program exit.
EchoServer& server() {
  static EchoServer* s = new EchoServer();
  return *s;
}

void ours(benchmark::State& state, bool keyed) {
  asio::io_context ctx;
  auto s = run(ctx, WsStream::connect(server().url(), 5000));
  if (!s.ok()) {
    state.SkipWithError(s.error().text.c_str());
    return;
  }
  // Keys go in after the connect, so the handshake runs without them. Only send_key is set, and
  // the echo must still come back at the payload's size, without the bytes that sealing adds.
  if (keyed) {
    std::array<uint8_t, 32> key;
    key.fill(5);
    zyk_common::tcp::ChannelKeys keys;
    keys.send_key = zyk_common::tcp::SecretKey(key);
    s->keys() = std::move(keys);
  }
  std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    auto echo = [](WsStream& ws, std::vector<uint8_t>& p) -> zyk_common::Awaitable<bool> {
      if (!(co_await ws.send_bytes(p)).ok()) co_return false;
      auto frame = co_await ws.next();
      co_return frame && frame->ok() && frame->value().size() == p.size();
    };
    if (!run(ctx, echo(*s, payload))) {
      state.SkipWithError("echo failed");
      return;
    }
  }
  // Counts the payload out and back: 64 KiB gives 131072 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

void Ours_WsEcho(benchmark::State& state) { ours(state, false); }
void Ours_WsEchoKeyed(benchmark::State& state) { ours(state, true); }

void Baseline_WsEcho(benchmark::State& state) {
  asio::io_context ctx;
  beast::websocket::stream<asio::ip::tcp::socket> ws(ctx);
  // Connect and handshake block this thread, which works because the server answers on its own.
  ws.next_layer().connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), socket_addr(server().acceptor).port()));
  ws.read_message_max(zyk_common::websocket::kMaxMessageBytes);
  ws.handshake("127.0.0.1", "/");
  ws.binary(true);
  std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5a);
  beast::flat_buffer buffer;
  for (auto _ : state) {
    auto echo = [&]() -> zyk_common::Awaitable<bool> {
      auto [wec, w] = co_await ws.async_write(asio::buffer(payload), kNoThrow);
      if (wec) co_return false;
      // async_read appends to the buffer. Without the clear, the second 64 KiB echo would leave
      // 131072 bytes in it and fail the size check.
      buffer.clear();
      auto [rec, r] = co_await ws.async_read(buffer, kNoThrow);
      co_return !rec && buffer.size() == payload.size();
    };
    if (!run(ctx, echo())) {
      state.SkipWithError("echo failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

BENCHMARK(Ours_WsEcho)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(Baseline_WsEcho)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(Ours_WsEchoKeyed)->Arg(64 * 1024)->Arg(1024 * 1024);

}  // namespace
