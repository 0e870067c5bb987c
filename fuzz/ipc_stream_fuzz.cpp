// Feeds the input, cut at pseudo-random chunk boundaries chosen by its first
// byte, to an IpcConnection over a socket pair, then closes the peer. The
// results (messages, "no message", errors) must equal those of decoding the
// whole stream in one piece with the codec and the message reader; after
// the first error, every later receive fails as well.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <ipc/connection.hpp>
#include <zyk_common/bytes_codec.hpp>

namespace {

namespace ipc = libpallorin::ipc;
using zyk_common::bytes_codec::FrameCodec;

// A small limit, so that over-long lengths are reached by short inputs.
constexpr uint64_t kLimit = 4096;

std::string outcome(const zyk::Result<std::optional<ipc::Data>>& r) {
  if (!r) return "error: " + r.error().text;
  if (!r->has_value()) return "no message";
  auto text = ipc::write_data_message(**r);
  return text.ok() ? text.value() : "unwritable";
}

// The results of decoding the stream in one piece, up to the first error.
std::vector<std::string> in_one_piece(std::span<const uint8_t> bytes) {
  std::vector<std::string> out;
  FrameCodec codec(kLimit);
  auto buf = zyk_common::BytesMut::copy_from(bytes);
  for (;;) {
    auto frame = codec.decode(buf);
    if (!frame) {
      out.push_back("error: " + frame.error().text);
      return out;
    }
    if (!frame->has_value()) break;
    out.push_back(outcome(zyk::Result<std::optional<ipc::Data>>(ipc::parse_data_message((*frame)->span()))));
  }
  out.push_back(!buf.empty() || codec.awaiting_payload() ? "error: bytes remaining on stream"
                                                         : "error: reset by the peer");
  return out;
}

template <typename T>
T run(boost::asio::io_context& io, zyk_common::Awaitable<T> op) {
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> zyk_common::Awaitable<void> { out.emplace(co_await std::move(op)); },
      boost::asio::detached);
  io.restart();
  io.run();
  if (!out) std::abort();
  return std::move(*out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  uint32_t seed = data[0];
  std::span<const uint8_t> stream(data + 1, size - 1);
  std::vector<std::string> expected = in_one_piece(stream);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  int buffer = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  boost::asio::io_context io;
  ipc::IpcConnection connection(io, zyk_common::UniqueFd(fds[0]), kLimit);
  zyk_common::UniqueFd peer(fds[1]);

  std::vector<std::string> got;
  bool failed = false;
  auto take = [&](const zyk::Result<std::optional<ipc::Data>>& r) {
    got.push_back(outcome(r));
    if (!r) failed = true;
  };
  std::size_t at = 0;
  while (at < stream.size() && !failed) {
    seed = seed * 1103515245u + 12345u;
    std::size_t chunk = std::min<std::size_t>(stream.size() - at, 1 + (seed >> 16) % 97);
    if (::send(peer.get(), stream.data() + at, chunk, MSG_NOSIGNAL) != static_cast<ssize_t>(chunk))
      std::abort();
    at += chunk;
    for (;;) {
      auto r = run(io, connection.next_timeout(0));
      if (!r && r.error().kind == zyk::ErrorKind::TimedOut) break;
      take(r);
      if (failed) break;
    }
  }
  peer.reset();
  while (!failed) take(run(io, connection.next()));
  if (got != expected) std::abort();
  // Once failed, it stays failed.
  if (outcome(run(io, connection.next())).rfind("error: ", 0) != 0) std::abort();
  return 0;
}
