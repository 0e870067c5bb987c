#pragma once

// The WebSocket alternative of a Stream: one frame per binary message, no
// length header, sealed and opened with the stream's keys once they are
// installed. Beast and OpenSSL stay in the source; this header brings in
// Boost.Asio only (through lib_time.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <result/result.hpp>

#include "zyk_common/bytes.hpp"
#include "zyk_common/lib_time.hpp"
#include "zyk_common/net.hpp"
#include "zyk_common/tcp.hpp"
#include "zyk_common/tls.hpp"
#include "zyk_common/verifier.hpp"

namespace zyk_common::websocket {

// The largest message a WsStream takes; a longer one is a protocol error.
inline constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;

class WsStream {
 public:
  struct Connection;  // the open WebSocket connection, plain or over TLS

  // Opens `url` ("ws://" or "wss://"): the TLS kind remembered for its
  // host first (Plain for ws://; BuiltinTls when nothing is remembered),
  // each attempt within `ms`, with the one fallback of connect_websocket.
  // `ms` becomes the send time limit. A port other than 1 to 65535 in
  // decimal digits is "URL error: invalid port", before any connection.
  static Awaitable<zyk::Result<WsStream>> connect(std::string url, uint64_t ms,
                                                  verifier::TlsTrust trust = {});

  explicit WsStream(std::shared_ptr<Connection> connection, SocketAddr peer_addr, uint64_t send_timeout_ms);
  WsStream(WsStream&&) noexcept;
  WsStream& operator=(WsStream&&) noexcept;
  // Starts the closing handshake (1000) on the connection's executor and
  // returns at once; the peer gets about 1 s (on the timer clock) to
  // answer, then the socket is closed. A connection already failed or
  // closed is just closed. Drop a stream before its io_context: one
  // destroyed first takes the pending handshake with it.
  ~WsStream();

  // Sends one frame as one binary message, sealed first when keys are
  // installed; under the send time limit when it is above 0. Running out
  // of time is "deadline has elapsed" and closes the connection (a message
  // cut off midway cannot be finished): later calls of next() give end of
  // stream, later sends fail.
  Awaitable<zyk::Result<void>> send_bytes(std::span<const uint8_t> bytes);

  // The next frame: a binary message (opened when keys are installed), or
  // a text message's bytes while there are no keys. A text message with
  // keys is the error "WebSocket text frame received after encryption was
  // enabled" (invalid data) and the next call reads on. Pings and pongs
  // never show. A close, or the end of the connection, gives nothing; any
  // other connection error gives "WebSocket protocol error: " once, then
  // nothing. A lost race (cancellation) leaves the message on its way for
  // the next call: the read itself goes on.
  Awaitable<std::optional<zyk::Result<BytesMut>>> next();

  // The remote end of the TCP connection.
  const SocketAddr& peer_addr() const { return peer_addr_; }

  std::optional<tcp::ChannelKeys>& keys() { return keys_; }
  const std::optional<tcp::ChannelKeys>& keys() const { return keys_; }
  uint64_t send_timeout_ms() const { return send_timeout_ms_; }

 private:
  std::shared_ptr<Connection> connection_;
  SocketAddr peer_addr_;
  std::optional<tcp::ChannelKeys> keys_;
  uint64_t send_timeout_ms_ = 0;
};

// One WebSocket connection attempt and its fallbacks. `accept_invalid`:
// true, false or undecided (empty: only while the option
// allow-insecure-tls-fallback is "Y" and nothing is remembered);
// `accept_invalid_again` is restored when the TLS kind changes. In order,
// on a failure other than a time-out: BuiltinTls undecided is tried again
// accepting invalid certificates; BuiltinTls not remembered falls back to
// NativeTls; NativeTls undecided is tried again accepting them; anything
// else is the final failure, logged once ("WebSocket connection failed with
// tls_type ..."), with the text "WebSocket connection failed (<error>). The
// server may not support WebSocket." for a 3xx answer to the upgrade and
// "WebSocket error: <error>" otherwise. A time-out is "deadline has
// elapsed" at once. A success is remembered with update_tls_cache.
Awaitable<zyk::Result<std::shared_ptr<WsStream::Connection>>> connect_websocket(
    std::string url, uint64_t ms, tls::TlsType type, std::optional<bool> accept_invalid,
    std::optional<bool> accept_invalid_again, bool type_remembered, verifier::TlsTrust trust);

}  // namespace zyk_common::websocket
