#pragma once

// A TCP connection to a server, cut into length-prefixed frames, with an
// optional secure channel and send time limit. Asynchronous code only: this
// header brings in Boost.Asio.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include <result/result.hpp>

#include "zyk_common/bytes.hpp"
#include "zyk_common/bytes_codec.hpp"
#include "zyk_common/lib_time.hpp"
#include "zyk_common/net.hpp"
#include "zyk_common/tcp.hpp"

namespace zyk_common::tcp {

// A reliable bidirectional byte stream under the framing: a TCP connection
// here; tunnels through proxies later. Used by one task at a time.
class Transport {
 public:
  virtual ~Transport() = default;
  // Reads some bytes into `into`; 0 means the end of the stream. A
  // cancelled read throws (operation_aborted) and consumes nothing.
  virtual Awaitable<zyk::Result<size_t>> read_some(std::span<uint8_t> into) = 0;
  // Writes some of `from`; returns how many bytes were taken.
  virtual Awaitable<zyk::Result<size_t>> write_some(std::span<const uint8_t> from) = 0;
  // Pushes out anything the transport buffers itself.
  virtual Awaitable<zyk::Result<void>> flush() = 0;
};

// A connected TCP socket as a Transport. Sends never raise SIGPIPE
// (Asio passes MSG_NOSIGNAL).
std::unique_ptr<Transport> make_tcp_transport(boost::asio::ip::tcp::socket socket);

class FramedStream {
 public:
  static constexpr size_t kBufferSize = 8192;

  // Over an established byte stream; `local_addr` is the underlying TCP
  // connection's own address. Starts without keys and without a send time
  // limit.
  FramedStream(std::unique_ptr<Transport> transport, SocketAddr local_addr);

  // Sends one message as one frame, sealed first when keys are installed.
  // With a send time limit the whole transmission runs under it and fails
  // with "deadline has elapsed"; the frame may then be partly written, and
  // the next send writes the rest of it before its own frame.
  //
  // A write error (the peer is gone) breaks the connection for good: that
  // send returns the error, every later send returns the same error at once
  // without touching the transport or the send counter, and next() gives
  // nothing from then on, as at the end of the stream.
  Awaitable<zyk::Result<void>> send(std::span<const uint8_t> bytes);

  // The next frame (opened when keys are installed); nothing at the end of
  // the stream, after a read error and after a failed send; "bytes
  // remaining on stream" when the stream ends inside a frame, even right
  // after a whole header (an announced frame that never came is a lost
  // frame, not a clean end). A frame that does not open is returned as its
  // error and the stream goes on (its owner decides). Cancellation (a lost
  // race against a deadline) leaves the stream as it was.
  Awaitable<std::optional<zyk::Result<BytesMut>>> next();

  const SocketAddr& local_addr() const { return local_addr_; }

  // Read and written by the owning Stream.
  std::optional<ChannelKeys>& keys() { return keys_; }
  const std::optional<ChannelKeys>& keys() const { return keys_; }
  uint64_t send_timeout_ms() const { return send_timeout_ms_; }
  void set_send_timeout_ms(uint64_t ms) { send_timeout_ms_ = ms; }

 private:
  Awaitable<zyk::Result<void>> transmit(std::span<const uint8_t> payload);
  Awaitable<zyk::Result<void>> write_all();
  // Records a write error for every later send and ends the input.
  zyk::Error broken(zyk::Error error);

  std::unique_ptr<Transport> transport_;
  bytes_codec::FrameCodec codec_;
  BytesMut read_buf_;
  BytesMut write_buf_;
  SocketAddr local_addr_;
  std::optional<ChannelKeys> keys_;
  uint64_t send_timeout_ms_ = 0;
  bool ended_ = false;                     // end of stream, a read or a write error: next() gives nothing
  std::optional<zyk::Error> write_error_;  // the first write error, answered to every later send
};

// Turns "host:port" into candidate addresses, in the resolver's order.
using Resolver = std::function<Awaitable<zyk::Result<std::vector<SocketAddr>>>(std::string target)>;

// The system resolver (Asio's): an IP address with a port yields exactly
// itself; otherwise the host part, up to the last ":", is looked up for the
// port after it.
Resolver system_resolver();

// Connects to each candidate address of `target` in turn, from `local` (or
// the unspecified address of the candidate's family), each attempt within
// its own `limit_ms`. Fails with "Failed to connect to <target>" when none
// answers; a resolver error is returned as it is. An empty `resolver` means
// system_resolver().
Awaitable<zyk::Result<FramedStream>> tcp_connect_timeout(std::string target, std::optional<SocketAddr> local,
                                                         uint64_t limit_ms, Resolver resolver = {});

}  // namespace zyk_common::tcp
