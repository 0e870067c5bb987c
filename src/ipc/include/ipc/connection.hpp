#pragma once

// IpcConnection: one framed local stream socket carrying Data messages, one
// message per frame, used at both ends (a client's connect, the service's
// accepted sockets).
//
// Ownership: exactly one task owns a connection; send and next need
// exclusive use. Releasing it closes the socket and wipes and frees both
// buffers (they carry key pairs, passwords and PINs). The read buffer and
// the codec's position inside a frame belong to the connection, not to one
// receive, so an abandoned or timed-out receive loses no byte.
//
// Nothing here writes a log line: a client path has no log of its own, and
// secrets travel through it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ipc/data.hpp>
#include <result/result.hpp>
#include <service_context/service_context.hpp>
#include <zyk_common/bytes_codec.hpp>
#include <zyk_common/config/records.hpp>
#include <zyk_common/lib_time.hpp>
#include <zyk_common/posix_file.hpp>

namespace libpallorin::ipc {

// Socket paths longer than this (in bytes) are refused, although Linux takes
// 107: the product's platform stops at 103.
inline constexpr std::size_t kMaxSocketPathLength = 103;
// Both buffers start with room for this much.
inline constexpr std::size_t kIpcBufferSize = 8192;

class IpcConnection {
 public:
  // Wraps a connected socket (an accepted one, or one a client connected),
  // which becomes the connection's, on `io`. `max_frame_length` bounds an
  // announced frame length (tests pass smaller limits).
  IpcConnection(boost::asio::io_context& io, zyk_common::UniqueFd socket,
                uint64_t max_frame_length = zyk_common::bytes_codec::kIpcMaxFrameLength);
  IpcConnection(IpcConnection&&) noexcept;
  IpcConnection& operator=(IpcConnection&&) noexcept;
  ~IpcConnection();

  // Writes the message as one frame and hands it whole to the socket. A
  // message that cannot be written (a text that is not UTF-8, a non-finite
  // cursor position, a file block the message cannot carry) fails before
  // anything is queued. A write error leaves the unsent rest queued.
  zyk_common::Awaitable<zyk::Result<void>> send(const Data& message);

  // The next message; none for a frame that is no readable message (the
  // frame is gone, the connection stays usable). Errors: "reset by the peer"
  // once the peer has closed (on that call and every later one); "bytes
  // remaining on stream" when it closed inside a frame (then "reset by the
  // peer"); "Too big packet" for an announced length above the limit (on
  // that call and every later one: the stream cannot resynchronise); a
  // socket error.
  zyk_common::Awaitable<zyk::Result<std::optional<Data>>> next();
  // next(), or deadline_elapsed_error() once `time_limit_ms` has passed. A
  // frame that is already complete, or that one non-blocking read
  // completes, is returned even for a limit of 0.
  zyk_common::Awaitable<zyk::Result<std::optional<Data>>> next_timeout(uint64_t time_limit_ms);

  // The socket, for peer checks; the connection keeps it.
  int native_handle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The uids a peer may run as.
using ExpectedUids = std::vector<uint32_t>;

// Connects to the socket at `path`. The socket's folder must be a real
// directory (not a link) owned by one of `expected_uids` and writable by
// no group or other; after the connect, the peer (the listener, as of its
// listen()) must run as one of `expected_uids`. On any mismatch the socket
// is closed, nothing is sent, and an error is returned. A path holding a
// NUL or longer than kMaxSocketPathLength fails at once, before any socket
// is made. A listener whose backlog is full is retried until the limit.
zyk_common::Awaitable<zyk::Result<IpcConnection>> connect_with_timeout(const zyk::ServiceContext& context,
                                                                       std::string path,
                                                                       uint64_t time_limit_ms,
                                                                       ExpectedUids expected_uids);
// connect_with_timeout to ipc_path(postfix), expecting the caller's own
// effective uid, or root as well for "_service" and postfixes that begin
// with "_uinput_".
zyk_common::Awaitable<zyk::Result<IpcConnection>> ipc_connect(const zyk::ServiceContext& context,
                                                              uint64_t time_limit_ms,
                                                              std::string_view postfix);
// The uids ipc_connect expects for `postfix`, for a caller of `effective_uid`.
ExpectedUids expected_peer_uids(std::string_view postfix, uint32_t effective_uid);

// Asks the caller's own main channel for (proxy, "allow-websocket"); a
// SocksWs answer is stored (set_socks, set_option) and returned as
// received. Anything else (no listener, a peer under another uid, no answer
// within 1000 ms, another answer) gives the local values and stores
// nothing. Never fails, logs nothing, and closes its connection on every
// path, also when abandoned.
zyk_common::Awaitable<std::pair<std::optional<zyk_common::config::Socks5Server>, std::string>>
get_socks_ws_async(const zyk::ServiceContext& context);

}  // namespace libpallorin::ipc
