// Data-channel messages from a peer, through the fake stack's raw channel:
// every frame handed out is whole and within the frame limit, and a bad
// sequence ends in an error or the end of the stream, never a crash.
//
// Input: byte 0 the frame limit (times 64 bytes), then messages, each a
// little-endian 16-bit length followed by that many bytes.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <zyk_common/webrtc/webrtc_stream.hpp>

#include "fake_stack.hpp"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

namespace {

namespace asio = boost::asio;
using namespace zyk_common::webrtc;

zyk_common::Awaitable<void> feed(WebRtcContext& ctx, fake::FakeStack& stack, size_t limit,
                                 const std::vector<std::vector<uint8_t>>& messages, bool& finished) {
  auto s = co_await WebRtcStream::connect(ctx, "", 0, false);
  check(s.ok());
  stack.peers.back()->open_local_channel();
  s->set_max_frame_size(limit);
  auto raw = stack.peers.back()->raw();
  for (auto& m : messages) raw->push(m);
  raw->push(std::vector<uint8_t>{});  // the end, whatever came before
  while (true) {
    auto frame = co_await s->next();
    if (!frame || !frame->ok()) break;
    check((*frame)->size() <= limit);
  }
  finished = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  asio::io_context io;
  LazyRuntime runtime([&io] { return zyk::Result<asio::any_io_executor>(io.get_executor()); });
  fake::FakeStack stack(io.get_executor());
  WebRtcContext ctx(runtime, stack, [](std::string_view) { return std::string(); });
  const size_t limit = size_t{data[0]} * 64;
  std::vector<std::vector<uint8_t>> messages;
  for (size_t pos = 1; pos + 2 <= size;) {
    size_t n = data[pos] | (size_t{data[pos + 1]} << 8);
    pos += 2;
    n = std::min(n, size - pos);
    messages.emplace_back(data + pos, data + pos + n);
    pos += n;
  }
  bool finished = false;
  asio::co_spawn(io, feed(ctx, stack, limit, messages, finished), asio::detached);
  io.run();
  check(finished);
  return 0;
}
