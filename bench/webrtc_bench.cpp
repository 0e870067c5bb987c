// WebRTC stream over the in-process fake stack: sending and receiving 1 MiB
// frames (18 chunks each way through the send gate, the read window and the
// reassembly) against three memcpy passes over the same bytes.
//
// The same over the real stack, two peers on 127.0.0.1 in this process:
// WebRtcStream send and next of 1 MiB frames against the adapter writing
// and reading the same bytes as raw 60001-byte messages.

#include <benchmark/benchmark.h>

#include <cstring>
#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <zyk_common/webrtc/native_stack.hpp>
#include <zyk_common/webrtc/webrtc_stream.hpp>

#include "counting_new.hpp"
#include "fake_stack.hpp"

namespace {

namespace asio = boost::asio;
using namespace zyk_common::webrtc;

// One frame is 1048576 bytes. Every benchmark here reports its throughput from this size alone, so
// changing it also changes how many chunks a frame takes.
constexpr size_t kFrame = 1 << 20;

// Drives one task to its end on the calling thread: io.run() returns once io has no work left, so
// the task must be able to finish from work queued on io. The handler ignores the exception and
// stores only the value.
template <typename T>
T run(asio::io_context& io, zyk_common::Awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&out](std::exception_ptr, T v) { out.emplace(std::move(v)); });
  // An io_context that ran out of work stays stopped. Without the restart, the run() of every
  // later call would return at once and leave out empty.
  io.restart();
  io.run();
  return std::move(*out);
}

// The send is awaited to its end before next() is called, so it has to complete without a reader
// waiting. True needs a good send, a frame that arrived without error and exactly kFrame bytes;
// the contents are not compared.
zyk_common::Awaitable<bool> exchange(WebRtcStream& from, WebRtcStream& to, zyk_common::Bytes frame) {
  auto sent = co_await from.send(std::move(frame));
  auto got = co_await to.next();
  co_return sent.ok() && got && got->ok() && (*got)->size() == kFrame;
}

// Reduces a failed connect to nullopt. An empty endpoint makes the offering side; the answering
// side is given the offerer's local endpoint.
zyk_common::Awaitable<std::optional<WebRtcStream>> connect(WebRtcContext& ctx, std::string endpoint) {
  auto s = co_await WebRtcStream::connect(ctx, std::move(endpoint), 0, false);
  if (!s.ok()) co_return std::nullopt;
  co_return std::move(s).value();
}

zyk_common::Awaitable<bool> answer(WebRtcStream& offerer, std::string endpoint) {
  auto r = co_await offerer.apply_answer(endpoint);
  co_return r.ok();
}

// Both peers share one io_context on this thread, so the time holds no thread switches. The
// handshake runs before the loop: offer, answerer built from it, then the answer applied to the
// offerer.
void Ours_WebRtcFakeFrame1MiB(benchmark::State& state) {
  asio::io_context io;
  LazyRuntime runtime([&io] { return zyk::Result<asio::any_io_executor>(io.get_executor()); });
  fake::FakeStack stack(io.get_executor());
  WebRtcContext ctx(runtime, stack, [](std::string_view) { return std::string(); });
  auto offerer = run(io, connect(ctx, ""));
  auto answerer = run(io, connect(ctx, offerer->local_endpoint()));
  if (!run(io, answer(*offerer, answerer->local_endpoint()))) state.SkipWithError("no connection");
  // Goes over the peers the stack holds at this moment, so it has to come after both connects, and
  // before the loop so that it covers every timed write.
  for (auto& p : stack.peers) p->raw()->record_writes = false;
  std::vector<uint8_t> bytes(kFrame, 0x5a);
  auto frame = zyk_common::Bytes::copy_from(bytes);
  uint64_t allocations = 0;
  for (auto _ : state) {
    // The count is read around the whole run() call, so it includes what spawning the coroutine
    // allocates, not just the stream's own work.
    uint64_t before = allocation_count();
    if (!run(io, exchange(*offerer, *answerer, frame))) state.SkipWithError("exchange failed");
    allocations += allocation_count() - before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
  state.counters["allocs/frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(Ours_WebRtcFakeFrame1MiB);

// Each copy reads what the one before wrote, as a frame handed from buffer to buffer would be. The
// bytes are counted once for the three passes: copying at 12 GB/s is reported as 4 GB/s.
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

// --- real stack ----------------------------------------------------------------

template <typename T>
std::optional<T> block_on(zyk_common::Awaitable<T> task) {
  // Blocks the calling thread while the task runs on the WebRTC runtime, so it must not be called
  // from a thread that runtime needs. An empty result stands for an exception, apart from whatever
  // the task itself returns.
  std::promise<std::optional<T>> done;
  auto result = done.get_future();
  asio::co_spawn(
      *webrtc_io_runtime().get(), zyk_common::detail::as_optional(std::move(task)),
      [&done](std::exception_ptr e, std::optional<T> v) { done.set_value(e ? std::nullopt : std::move(v)); });
  // Giving up ends the process rather than returning, because the completion handler still refers
  // to the promise on this stack frame.
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) std::abort();
  return result.get();
}

// Waits on the executor of the calling coroutine, which suspends it without blocking the thread,
// so the connection's own work can go on in between.
zyk_common::Awaitable<void> pause_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

std::unique_ptr<WebRtcStack> loopback_stack() {
  NativeStackOptions o;
  o.local_addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
  return std::move(make_native_stack(*webrtc_io_runtime().get(), o)).value();
}

// Two WebRtcStreams of two stacks, connected through the candidate mend.
struct RealPair {
  // The order of the members matters: the contexts are initialised from the stacks above them, and
  // the streams, declared last, are destroyed first.
  std::unique_ptr<WebRtcStack> s1 = loopback_stack(), s2 = loopback_stack();
  WebRtcContext c1{webrtc_io_runtime(), *s1, [](std::string_view k) {
                     return std::string(k == "ice-servers" ? "stun:127.0.0.1:9" : "");
                   }};
  WebRtcContext c2{webrtc_io_runtime(), *s2, [](std::string_view k) {
                     return std::string(k == "ice-servers" ? "stun:127.0.0.1:9" : "");
                   }};
  std::optional<WebRtcStream> a, b;

  // Candidates can turn up at any time, so both directions are swapped again in each round before
  // the states are looked at. 1000 rounds of 10 ms give up after about 10 s, well inside
  // block_on's 60 s.
  static zyk_common::Awaitable<bool> settle(WebRtcStream& x, WebRtcStream& y) {
    for (int i = 0; i < 1000; ++i) {
      for (auto& c : x.take_local_candidates()) (void)co_await y.add_remote_candidate(c);
      for (auto& c : y.take_local_candidates()) (void)co_await x.add_remote_candidate(c);
      if (x.state().kind == ConnectionState::Kind::Connected &&
          y.state().kind == ConnectionState::Kind::Connected)
        co_return true;
      co_await pause_ms(10);
    }
    co_return false;
  }

  // The steps depend on each other: b needs a's endpoint, a needs b's answer, and only then are
  // candidates swapped. The star removes block_on's own optional; the test after it is for
  // connect's.
  bool open() {
    a = *block_on(connect_on(c1, ""));
    if (!a) return false;
    b = *block_on(connect_on(c2, a->local_endpoint()));
    if (!b) return false;
    if (!*block_on(answer(*a, b->local_endpoint()))) return false;
    return *block_on(settle(*a, *b));
  }
  static zyk_common::Awaitable<std::optional<WebRtcStream>> connect_on(WebRtcContext& ctx, std::string e) {
    co_return co_await connect(ctx, std::move(e));
  }
};

void Ours_WebRtcLoopbackFrame1MiB(benchmark::State& state) {
  RealPair pair;
  if (!pair.open()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  auto frame = zyk_common::Bytes::copy_from(std::vector<uint8_t>(kFrame, 0x5a));
  for (auto _ : state) {
    if (!*block_on(exchange(*pair.a, *pair.b, frame))) state.SkipWithError("exchange failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
}
// The work runs on the runtime while this thread waits in block_on, so this thread's CPU time
// would miss most of it. Wall time is used instead, here and in the baseline.
BENCHMARK(Ours_WebRtcLoopbackFrame1MiB)->UseRealTime();

// The adapter alone: one data channel between two peer connections, its
// raw interface writing 18 messages of 60001 bytes and reading them.
struct RawPair {
  std::unique_ptr<WebRtcStack> s1 = loopback_stack(), s2 = loopback_stack();
  std::shared_ptr<PeerConnection> p1, p2;
  std::shared_ptr<RawChannel> r1, r2;

  static zyk_common::Awaitable<bool> link(RawPair& self) {
    StackSettings settings;
    settings.raw_data_channels = true;
    PeerConfig config;
    auto ex = *webrtc_io_runtime().get();
    self.p1 = *self.s1->new_peer_connection(settings, config);
    self.p2 = *self.s2->new_peer_connection(settings, config);
    // The callbacks hold the other peer weakly: two strong references would form a cycle and keep
    // both connections alive. An empty candidate is dropped; a real one is added in a spawned
    // coroutine, since the callback cannot await.
    auto forward = [ex](std::weak_ptr<PeerConnection> to) {
      return [ex, to](std::optional<std::string> c) {
        if (!c) return;
        if (auto peer = to.lock()) {
          asio::co_spawn(
              ex,
              [peer, c]() -> zyk_common::Awaitable<void> { (void)co_await peer->add_remote_candidate(*c); },
              asio::detached);
        }
      };
    };
    self.p1->on_local_candidate(forward(self.p2));
    self.p2->on_local_candidate(forward(self.p1));
    // Shared so that the handler can keep the promise after this coroutine has ended. A promise
    // takes one value, which fits the single channel created below.
    auto remote = std::make_shared<std::promise<std::shared_ptr<DataChannel>>>();
    self.p2->on_data_channel([remote](std::shared_ptr<DataChannel> ch) { remote->set_value(ch); });
    auto remote_channel = remote->get_future();
    // The channel is created before the offer so that the offer describes it. p2 can make its
    // answer only after it has been given that offer.
    auto local = *self.p1->create_data_channel("bench");
    auto offer = co_await self.p1->create_offer();
    (void)co_await self.p1->set_local_description(*offer);
    (void)co_await self.p2->set_remote_description(*offer);
    auto ans = co_await self.p2->create_answer();
    (void)co_await self.p2->set_local_description(*ans);
    (void)co_await self.p1->set_remote_description(*ans);
    // Polls until the local channel can be detached and p2 has reported its end. The zero wait
    // only looks at the future, so the runtime's thread is not blocked. get() may be called once,
    // and both paths after it return.
    for (int i = 0; i < 1000; ++i) {
      auto d1 = local->detach();
      if (d1.ok() && remote_channel.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        self.r1 = *d1;
        auto d2 = remote_channel.get()->detach();
        if (!d2.ok()) co_return false;
        self.r2 = *d2;
        co_return true;
      }
      co_await pause_ms(10);
    }
    co_return false;
  }

  // All messages are written before the first is read, so the channel has to hold the whole frame
  // meanwhile. Each read must yield one message of the expected size, in the order sent.
  static zyk_common::Awaitable<bool> exchange(RawPair& self, const std::vector<zyk_common::Bytes>& chunks,
                                              std::vector<uint8_t>& window) {
    for (const auto& c : chunks) {
      if (!(co_await self.r1->write(c)).ok()) co_return false;
    }
    for (size_t i = 0; i < chunks.size(); ++i) {
      auto n = co_await self.r2->read(window);
      if (!n.ok() || *n != chunks[i].size()) co_return false;
    }
    co_return true;
  }
};

void Baseline_WebRtcLoopbackFrame1MiB(benchmark::State& state) {
  RawPair pair;
  if (!*block_on(RawPair::link(pair))) {
    state.SkipWithError("no loopback connection");
    return;
  }
  std::vector<zyk_common::Bytes> chunks;
  // Steps through the frame by 60000 bytes, with one extra byte per message: 17 messages of 60001
  // bytes and a last one of 28577 (1048576 - 1020000 + 1). The 18 extra bytes are not in the
  // reported throughput.
  for (size_t done = 0; done < kFrame; done += 60000) {
    chunks.push_back(
        zyk_common::Bytes::copy_from(std::vector<uint8_t>(1 + std::min<size_t>(60000, kFrame - done), 0x5a)));
  }
  // Must hold the largest message, 60001 bytes, whole.
  std::vector<uint8_t> window(65536);
  for (auto _ : state) {
    if (!*block_on(RawPair::exchange(pair, chunks, window))) state.SkipWithError("exchange failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
  (void)block_on(pair.p1->close());
  (void)block_on(pair.p2->close());
}
BENCHMARK(Baseline_WebRtcLoopbackFrame1MiB)->UseRealTime();

}  // namespace
