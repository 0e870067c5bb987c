// Data-channel messages from a peer, as an SCTP stack hands them out (in
// pieces, a message over the bound refused), through the fake stack's raw
// channel into the stream: what is gathered of a message never passes the
// bound, every frame handed out is whole and within the frame limit, and a
// bad sequence ends in an error or the end of the stream, never a crash.
//
// Input: byte 0 the frame limit (times 64 bytes), byte 1 the message bound
// (plus one, times 64 bytes), then pieces, each a little-endian 16-bit word
// followed by that many bytes: its low 15 bits the length, its top bit set
// when more pieces of the same message follow.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <zyk_common/webrtc/message_assembly.hpp>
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

struct Piece {
  std::vector<uint8_t> bytes;
  bool last = true;
};

zyk_common::Awaitable<void> feed(WebRtcContext& ctx, fake::FakeStack& stack, size_t limit, size_t bound,
                                 const std::vector<Piece>& pieces, bool& finished) {
  auto s = co_await WebRtcStream::connect(ctx, "", 0, false);
  check(s.ok());
  stack.peers.back()->open_local_channel();
  s->set_max_frame_size(limit);
  auto raw = stack.peers.back()->raw();
  MessageAssembler assembler(bound);
  bool refused = false;
  size_t bytes_before_refusal = 0;
  for (const auto& p : pieces) {
    auto got = assembler.add(0, p.bytes, p.last);
    check(assembler.held() <= bound);
    switch (got.outcome) {
      case MessageAssembler::Outcome::Message:
        check(got.message.size() <= bound);
        if (!refused) bytes_before_refusal += got.message.size();
        raw->push(got.message);
        break;
      case MessageAssembler::Outcome::TooLarge:
        raw->push_read_error("WebRTC message exceeds the byte read window");
        refused = true;
        break;
      case MessageAssembler::Outcome::Partial:
      case MessageAssembler::Outcome::Discarded:
        check(got.message.empty());
        break;
    }
  }
  raw->push(std::vector<uint8_t>{});  // the end, whatever came before
  while (true) {
    auto frame = co_await s->next();
    if (!frame || !frame->ok()) break;
    check((*frame)->size() <= limit);
  }
  // Reading never goes past a refused message.
  if (refused) check(s->bytes_received() <= bytes_before_refusal);
  finished = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  asio::io_context io;
  LazyRuntime runtime([&io] { return zyk::Result<asio::any_io_executor>(io.get_executor()); });
  fake::FakeStack stack(io.get_executor());
  WebRtcContext ctx(runtime, stack, [](std::string_view) { return std::string(); });
  const size_t limit = size_t{data[0]} * 64;
  const size_t bound = (size_t{data[1]} + 1) * 64;
  std::vector<Piece> pieces;
  for (size_t pos = 2; pos + 2 <= size;) {
    const size_t word = data[pos] | (size_t{data[pos + 1]} << 8);
    pos += 2;
    const size_t n = std::min(word & 0x7FFF, size - pos);
    pieces.push_back(Piece{{data + pos, data + pos + n}, (word & 0x8000) == 0});
    pos += n;
  }
  bool finished = false;
  asio::co_spawn(io, feed(ctx, stack, limit, bound, pieces, finished), asio::detached);
  io.run();
  check(finished);
  return 0;
}
