// Allocation bounds of the wire layer, measured with a counting global
// allocator (which is why this is a program of its own).

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "zyk_common/bytes_codec.hpp"
#include "zyk_common/rendezvous.hpp"
#include "zyk_common/tcp.hpp"

namespace {

// Thread-local, so allocations made by other threads do not disturb a measurement.
thread_local bool g_counting = false;
thread_local size_t g_allocations = 0;
thread_local std::vector<size_t>* g_sizes = nullptr;

void* counted_alloc(size_t n) {
  if (g_counting) {
    ++g_allocations;
    if (g_sizes != nullptr) {
      // push_back may itself call operator new. With counting still on, that call would re-enter
      // here and push into a vector that is in the middle of growing.
      g_counting = false;  // the record itself is not counted
      g_sizes->push_back(n);
      g_counting = true;
    }
  }
  // malloc(0) may return null, which the next line would take for exhausted memory, while operator
  // new has to return a usable pointer even for size zero.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Counts the allocations made while it lives on this thread.
class AllocationCounter {
 public:
  AllocationCounter() {
    // Reserved before counting starts, so the counter's own storage is not measured. The counters
    // are shared by the thread, so only one AllocationCounter can be active at a time.
    sizes_.reserve(64);
    g_sizes = &sizes_;
    g_allocations = 0;
    g_counting = true;
  }
  // A failed ASSERT returns from the test early; stopping here keeps g_sizes from pointing at a
  // destroyed vector.
  ~AllocationCounter() { stop(); }
  void stop() {
    g_counting = false;
    g_sizes = nullptr;
  }
  size_t count() const { return g_allocations; }
  const std::vector<size_t>& sizes() const { return sizes_; }

 private:
  std::vector<size_t> sizes_;
};

}  // namespace

// These replacements apply to the whole program. Direct malloc calls and over-aligned new do not
// pass through them and are not counted.
void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
// Memory comes from malloc, so each delete form has to end in free; the sized forms can ignore the
// size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace zyk_common {
namespace {

using namespace rendezvous;

RendezvousMessage http_request() {
  RendezvousMessage msg;
  auto& req = set_body<body_field::kHttpProxyRequest>(msg);
  req.method = "POST";
  req.path = "/api/switch-grant?x=1";
  // Eight headers with 40-character values give the encoder many separate pieces, which still have
  // to land in one buffer.
  for (int i = 0; i < 8; ++i) {
    auto& h = req.headers.emplace_back();
    h.name = "X-Header-" + std::to_string(i);
    h.value = std::string(40, static_cast<char>('a' + i));
  }
  req.body = Bytes::copy_from(std::string(1024, 'b'));
  return msg;
}

RendezvousMessage nat_response() {
  RendezvousMessage msg;
  auto& resp = set_body<body_field::kTestNatResponse>(msg);
  resp.port = 50123;
  auto& update = resp.config_update.emplace();
  update.serial = 4;
  update.rendezvous_servers = {"rs-ny.example.net", "rs-sg.example.net", "203.0.113.7:21116"};
  return msg;
}

TEST(WireAllocations, AnEncodeMakesOneAllocationOfTheExactSize) {
  const RendezvousMessage messages[] = {http_request(), nat_response(), RendezvousMessage{}};
  for (const auto& msg : messages) {
    SCOPED_TRACE(msg.body_field());
    AllocationCounter counter;
    auto bytes = write_rendezvous_message(msg);
    // Counting stops before the checks, since the assertion macros may allocate when they report.
    counter.stop();
    ASSERT_TRUE(bytes.ok());
    // The default message encodes to nothing, and then not even one allocation is allowed.
    if (bytes->empty()) {
      EXPECT_EQ(counter.count(), 0u);
      continue;
    }
    ASSERT_EQ(counter.count(), 1u);
    // The single request equals the final length, so the size was known before the buffer was
    // made.
    EXPECT_EQ(counter.sizes()[0], bytes->size());
    EXPECT_EQ(bytes->capacity(), bytes->size());
  }
}

TEST(WireAllocations, DecodingFramesAllocatesNothingPerFrame) {
  using bytes_codec::FrameCodec;
  FrameCodec codec;
  // Payloads cycle through 0, 100 and 200 bytes, 49,900 in total over 500 frames. They are encoded
  // before the counter exists, so only decoding is measured.
  BytesMut wire = BytesMut::with_capacity(1 << 16);
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(codec.encode(std::vector<uint8_t>(static_cast<size_t>(i % 3) * 100), wire).ok());

  AllocationCounter counter;
  size_t frames = 0;
  for (;;) {
    auto r = codec.decode(wire);
    if (!r.ok() || !r->has_value()) break;
    ++frames;
  }
  counter.stop();
  // The loop also ends on a decode error, so this count proves that every frame was read.
  EXPECT_EQ(frames, 500u);
  EXPECT_EQ(counter.count(), 0u);
}

TEST(WireAllocations, EncodingFramesAllocatesOnlyWhenTheBufferGrows) {
  bytes_codec::FrameCodec codec;
  BytesMut out = BytesMut::with_capacity(8192);
  std::vector<uint8_t> payload(200, 7);
  std::vector<uint8_t> big(20'000, 1);
  AllocationCounter counter;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(codec.encode(payload, out).ok());
    // The zero count relies on clear keeping the capacity, so that each round reuses the same 8192
    // bytes.
    out.clear();  // written out
  }
  EXPECT_EQ(counter.count(), 0u);
  // 20,000 bytes cannot fit in 8192, so the buffer has to grow, and must do so in one step.
  ASSERT_TRUE(codec.encode(big, out).ok());
  counter.stop();
  EXPECT_EQ(counter.count(), 1u);
}

TEST(WireAllocations, DecryptFrameOpensInPlace) {
  tcp::ChannelKeys sender;
  tcp::ChannelKeys receiver;
  BytesMut frame = tcp::encrypt_frame(sender, std::vector<uint8_t>(1000, 3));
  const uint8_t* where = frame.data();
  AllocationCounter counter;
  ASSERT_TRUE(tcp::decrypt_frame(receiver, frame).ok());
  counter.stop();
  EXPECT_EQ(counter.count(), 0u);
  // Together with the zero count, an unchanged address shows that the opened frame still sits in
  // the original buffer, and the size shows that only the 1000 payload bytes remain.
  EXPECT_EQ(frame.data(), where);
  EXPECT_EQ(frame.size(), 1000u);
}

}  // namespace
}  // namespace zyk_common
