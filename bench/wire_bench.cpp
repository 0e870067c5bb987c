// Frame codec and secure channel. Allocations are counted by a global
// operator new of this program.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "counting_new.hpp"
#include "zyk_common/bytes_codec.hpp"
#include "zyk_common/tcp.hpp"

namespace {

using zyk_common::BytesMut;
using zyk_common::bytes_codec::FrameCodec;

constexpr size_t kMiB = 1024 * 1024;

// The bytes count up and wrap after 255, so byte 256 is 0 again.
std::vector<uint8_t> payload_of(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i);
  return p;
}

// ---- encoding one 1 MiB frame against one memcpy of its payload ----

void Ours_FrameEncode1MiB(benchmark::State& state) {
  auto payload = payload_of(kMiB);
  FrameCodec codec;
  // Room for the payload and 8 bytes more is reserved before the loop, so that growing the buffer
  // is not part of the timing. The baseline's vector has the same size.
  BytesMut out = BytesMut::with_capacity(kMiB + 8);
  for (auto _ : state) {
    out.clear();
    if (!codec.encode(payload, out).ok()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(Ours_FrameEncode1MiB);

void Baseline_FrameEncode1MiB(benchmark::State& state) {
  auto payload = payload_of(kMiB);
  std::vector<uint8_t> out(kMiB + 8);
  for (auto _ : state) {
    std::memcpy(out.data(), payload.data(), kMiB);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(Baseline_FrameEncode1MiB);

// ---- small frames, ns per frame (one iteration is one frame) ----

BytesMut wire_of(size_t payload, size_t frames) {
  FrameCodec codec;
  BytesMut wire;
  auto p = payload_of(payload);
  for (size_t i = 0; i < frames; ++i) (void)codec.encode(p, wire);
  return wire;
}

// Decoding frames from a read buffer that holds many of them.
void FrameDecodeWhole(benchmark::State& state) {
  const size_t payload = static_cast<size_t>(state.range(0));
  // About 16 MiB of frames, but at least 8: 4194304 empty frames, 82241 of 200 bytes, 15 of 1 MiB.
  // A large batch keeps refills rare for small frames.
  const size_t batch = std::max<size_t>(8, (16u << 20) / (payload + 4));
  BytesMut source = wire_of(payload, batch);
  FrameCodec codec;
  BytesMut buf = BytesMut::copy_from(source.span());
  size_t allocations = 0;
  for (auto _ : state) {
    size_t before = allocation_count();
    auto frame = codec.decode(buf);
    // Reached when the buffer is used up. The refill is kept out of the time and the allocation
    // count, but the turn still counts as an iteration: one in 16 for 1 MiB frames.
    if (!frame.ok() || !frame->has_value()) {
      state.PauseTiming();
      buf = BytesMut::copy_from(source.span());
      state.ResumeTiming();
      continue;
    }
    benchmark::DoNotOptimize((*frame)->data());
    allocations += allocation_count() - before;
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(FrameDecodeWhole)->Arg(0)->Arg(16)->Arg(200)->Arg(1 << 20);

// Frames arriving in 8 KiB reads: each read is appended to the read buffer
// and every whole frame cut off. Reported per frame.
void FrameDecodeChunked(benchmark::State& state) {
  const size_t payload = static_cast<size_t>(state.range(0));
  BytesMut source = wire_of(payload, 50'000);
  FrameCodec codec;
  BytesMut buf = BytesMut::with_capacity(8192);
  size_t at = 0;
  size_t frames = 0;
  size_t allocations = 0;
  for (auto _ : state) {
    size_t before = allocation_count();
    // The last read before the end of the source is cut short, so at lands exactly on the end and
    // wraps to 0. As the source ends on a frame boundary, the stream goes on from its start
    // without a broken frame.
    size_t n = std::min<size_t>(8192, source.size() - at);
    buf.reserve(n);
    buf.extend(source.span().subspan(at, n));
    at = (at + n) % source.size();
    // One read may hold many frames or only part of one. The loop ends when no whole frame is
    // left, and the rest stays in buf for the next read to complete.
    for (;;) {
      auto frame = codec.decode(buf);
      if (!frame.ok() || !frame->has_value()) break;
      benchmark::DoNotOptimize((*frame)->data());
      ++frames;
    }
    allocations += allocation_count() - before;
  }
  state.counters["frames"] = static_cast<double>(frames);
  // An inverted rate is the elapsed time divided by the frames: 1000 frames in 20 microseconds
  // give 2e-8 s, shown as 20n. An iteration here is one read, so the usual time per iteration
  // would not be per frame.
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Divides by the frames itself for the same reason; the 1 guards against a run that decoded
  // none.
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(frames == 0 ? 1 : frames);
}
BENCHMARK(FrameDecodeChunked)->Arg(0)->Arg(16)->Arg(200);

// Encoding into a write buffer that is written out after every frame.
void FrameEncodeSmall(benchmark::State& state) {
  auto payload = payload_of(static_cast<size_t>(state.range(0)));
  FrameCodec codec;
  BytesMut out = BytesMut::with_capacity(8192);
  size_t allocations = 0;
  for (auto _ : state) {
    size_t before = allocation_count();
    (void)codec.encode(payload, out);
    benchmark::DoNotOptimize(out.data());
    // Emptied inside the counted part, so an allocation caused by reusing the buffer would show up
    // in the counter.
    out.clear();
    allocations += allocation_count() - before;
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(FrameEncodeSmall)->Arg(0)->Arg(16)->Arg(200);

// ---- secure channel against raw secretbox ----

zyk_common::tcp::ChannelKeys bench_keys() {
  // Only send_key is set; the decrypt benchmarks use it for opening too, so two calls give a
  // matching sender and receiver.
  zyk_common::tcp::ChannelKeys keys;
  std::array<uint8_t, 32> k;
  k.fill(0x5C);
  keys.send_key = zyk_common::tcp::SecretKey(k);
  return keys;
}

void Ours_Encrypt(benchmark::State& state) {
  auto payload = payload_of(static_cast<size_t>(state.range(0)));
  auto keys = bench_keys();
  for (auto _ : state) {
    // Each call returns a buffer of its own, whose cost is part of the time; the baseline seals
    // into one vector made before its loop.
    BytesMut sealed = zyk_common::tcp::encrypt_frame(keys, payload);
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(Ours_Encrypt)->Arg(64)->Arg(1024)->Arg(65536);

void Baseline_Encrypt(benchmark::State& state) {
  auto payload = payload_of(static_cast<size_t>(state.range(0)));
  auto keys = bench_keys();
  // The sealed form is longer than the payload by the 16-byte authentication tag: 64 bytes become
  // 80.
  std::vector<uint8_t> sealed(payload.size() + crypto_secretbox_MACBYTES);
  uint64_t counter = 0;
  for (auto _ : state) {
    // Counted up before use, so the first nonce is made from 1 and no message of the run reuses
    // one.
    auto nonce = zyk_common::tcp::frame_nonce(++counter);
    crypto_secretbox_easy(sealed.data(), payload.data(), payload.size(), nonce.data(), keys.send_key.data());
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(Baseline_Encrypt)->Arg(64)->Arg(1024)->Arg(65536);

// Both sides restore the sealed frame (one memcpy) and open it under nonce 1.
void Ours_Decrypt(benchmark::State& state) {
  auto payload = payload_of(static_cast<size_t>(state.range(0)));
  auto sender = bench_keys();
  auto receiver = bench_keys();
  BytesMut sealed = zyk_common::tcp::encrypt_frame(sender, payload);
  BytesMut frame = BytesMut::with_capacity(sealed.size());
  for (auto _ : state) {
    // Opening works in place and overwrites the sealed bytes, so they are copied back on every
    // turn.
    frame.clear();
    frame.extend(sealed.span());
    // The frame was the sender's first and is sealed under nonce 1. Without the reset, the second
    // turn would try nonce 2 and fail to open it.
    receiver.receive_counter = 0;
    if (!zyk_common::tcp::decrypt_frame(receiver, frame).ok()) state.SkipWithError("did not open");
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(Ours_Decrypt)->Arg(64)->Arg(1024)->Arg(65536);

void Baseline_Decrypt(benchmark::State& state) {
  auto payload = payload_of(static_cast<size_t>(state.range(0)));
  auto keys = bench_keys();
  auto nonce = zyk_common::tcp::frame_nonce(1);
  std::vector<uint8_t> sealed(payload.size() + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(sealed.data(), payload.data(), payload.size(), nonce.data(), keys.send_key.data());
  std::vector<uint8_t> frame(sealed.size());
  for (auto _ : state) {
    std::memcpy(frame.data(), sealed.data(), sealed.size());
    // Source and destination are the same buffer, which secretbox allows. The plaintext ends up at
    // its start, 16 bytes shorter than the sealed frame; a result other than 0 means the tag did
    // not match.
    if (crypto_secretbox_open_easy(frame.data(), frame.data(), frame.size(), nonce.data(),
                                   keys.send_key.data()) != 0) {
      state.SkipWithError("did not open");
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(Baseline_Decrypt)->Arg(64)->Arg(1024)->Arg(65536);

}  // namespace
