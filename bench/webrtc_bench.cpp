// WebRTC stream over the in-process fake stack: sending and receiving 1 MiB
// frames (18 chunks each way through the send gate, the read window and the
// reassembly) against three memcpy passes over the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <zyk_common/webrtc/webrtc_stream.hpp>

#include "counting_new.hpp"
#include "fake_stack.hpp"

namespace {

namespace asio = boost::asio;
using namespace zyk_common::webrtc;

constexpr size_t kFrame = 1 << 20;

template <typename T>
T run(asio::io_context& io, zyk_common::Awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&out](std::exception_ptr, T v) { out.emplace(std::move(v)); });
  io.restart();
  io.run();
  return std::move(*out);
}

zyk_common::Awaitable<bool> exchange(WebRtcStream& from, WebRtcStream& to, zyk_common::Bytes frame) {
  auto sent = co_await from.send(std::move(frame));
  auto got = co_await to.next();
  co_return sent.ok() && got && got->ok() && (*got)->size() == kFrame;
}

zyk_common::Awaitable<std::optional<WebRtcStream>> connect(WebRtcContext& ctx, std::string endpoint) {
  auto s = co_await WebRtcStream::connect(ctx, std::move(endpoint), 0, false);
  if (!s.ok()) co_return std::nullopt;
  co_return std::move(s).value();
}

zyk_common::Awaitable<bool> answer(WebRtcStream& offerer, std::string endpoint) {
  auto r = co_await offerer.apply_answer(endpoint);
  co_return r.ok();
}

void Ours_WebRtcFakeFrame1MiB(benchmark::State& state) {
  asio::io_context io;
  LazyRuntime runtime([&io] { return zyk::Result<asio::any_io_executor>(io.get_executor()); });
  fake::FakeStack stack(io.get_executor());
  WebRtcContext ctx(runtime, stack, [](std::string_view) { return std::string(); });
  auto offerer = run(io, connect(ctx, ""));
  auto answerer = run(io, connect(ctx, offerer->local_endpoint()));
  if (!run(io, answer(*offerer, answerer->local_endpoint()))) state.SkipWithError("no connection");
  for (auto& p : stack.peers) p->raw()->record_writes = false;
  std::vector<uint8_t> bytes(kFrame, 0x5a);
  auto frame = zyk_common::Bytes::copy_from(bytes);
  uint64_t allocations = 0;
  for (auto _ : state) {
    uint64_t before = allocation_count();
    if (!run(io, exchange(*offerer, *answerer, frame))) state.SkipWithError("exchange failed");
    allocations += allocation_count() - before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
  state.counters["allocs/frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(Ours_WebRtcFakeFrame1MiB);

void Baseline_WebRtcFakeFrame1MiB(benchmark::State& state) {
  std::vector<uint8_t> a(kFrame, 0x5a), b(kFrame), c(kFrame), d(kFrame);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kFrame);
    std::memcpy(c.data(), b.data(), kFrame);
    std::memcpy(d.data(), c.data(), kFrame);
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
}
BENCHMARK(Baseline_WebRtcFakeFrame1MiB);

}  // namespace
