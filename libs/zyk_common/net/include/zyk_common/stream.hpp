#pragma once

// The one connection type the service talks to its servers on. Each
// alternative owns its transport; a Stream belongs to one task at a time
// and is moved, never shared. Dropping it closes the connection and wipes
// its keys. Asynchronous code only: this header brings in Boost.Asio.
//
// Tcp (a FramedStream), WebSocket (a WsStream, whose Beast and OpenSSL
// parts stay in its source) and WebRtc, a Carrier that a module above this
// one provides (zyk_common_stream_webrtc): this module, and a program that
// links no such module, holds none of the WebRTC stack.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include <result/result.hpp>

#include "zyk_common/bytes.hpp"
#include "zyk_common/framed_stream.hpp"
#include "zyk_common/lib_time.hpp"
#include "zyk_common/net.hpp"
#include "zyk_common/rendezvous.hpp"
#include "zyk_common/tcp.hpp"
#include "zyk_common/websocket.hpp"

namespace zyk_common::stream {

// The transport of the WebRtc alternative, implemented above this module.
// Frames go through it as they are: it has no ChannelKeys of its own.
class Carrier {
 public:
  virtual ~Carrier() = default;
  // Sends one frame (a serialised RendezvousMessage).
  virtual Awaitable<zyk::Result<void>> send(Bytes frame) = 0;
  // The next frame; nothing once the carrier has closed.
  virtual Awaitable<std::optional<zyk::Result<BytesMut>>> next() = 0;
  // The session key of a finished key exchange of `mode` (set_stream_key's
  // contract for this alternative); `key` is wiped whatever the outcome.
  virtual zyk::Result<void> set_key(tcp::SecretKey&& key, uint32_t mode) = 0;
};

class Stream {
 public:
  enum class Kind { Tcp, WebSocket, WebRtc };

  explicit Stream(tcp::FramedStream tcp);
  explicit Stream(websocket::WsStream ws);
  // The WebRtc alternative; `carrier` must not be null.
  explicit Stream(std::unique_ptr<Carrier> carrier);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  Kind kind() const;

  // Serialises `msg` and sends it as exactly one frame (sealed when keys
  // are installed), under the alternative's send time limit. A message that
  // does not serialise leaves the stream as it was; after a failed write
  // every later send fails at once with the same error.
  Awaitable<zyk::Result<void>> send(const rendezvous::RendezvousMessage& msg);

  // The next frame as it arrived (opened when keys are installed); nothing
  // once the peer has closed or a send has failed.
  Awaitable<std::optional<zyk::Result<BytesMut>>> next();

  // next(), or nothing when `ms` milliseconds pass first (indistinguishable
  // from the end of the stream). The stream stays usable after a time-out.
  Awaitable<std::optional<zyk::Result<BytesMut>>> next_timeout(uint64_t ms);

  // The connection's own address (Tcp); the peer's address (WebSocket); the
  // unspecified address (WebRtc, whose path belongs to ICE).
  SocketAddr local_addr() const;

  // The Tcp alternative, or nullptr.
  tcp::FramedStream* as_tcp() { return std::get_if<tcp::FramedStream>(&alternative_); }
  const tcp::FramedStream* as_tcp() const { return std::get_if<tcp::FramedStream>(&alternative_); }
  // The WebSocket alternative, or nullptr.
  websocket::WsStream* as_websocket() { return std::get_if<websocket::WsStream>(&alternative_); }
  // The WebRtc alternative's carrier, or nullptr.
  Carrier* as_carrier();

  // The keys of the Tcp or WebSocket alternative. A WebRtc stream has none
  // (DTLS protects its data channel): asking for them there is a
  // programming error and aborts.
  std::optional<tcp::ChannelKeys>& keys();

 private:
  std::variant<tcp::FramedStream, websocket::WsStream, std::unique_ptr<Carrier>> alternative_;
};

// Installs the session key of a finished key exchange, by the transcript's
// mode: 0 puts `key` in as the one key of both directions; 1 derives a key
// per direction (derive_session_keys); any other mode fails with
// "unsupported key exchange version <n>". On a WebRtc stream the carrier
// decides (Carrier::set_key). Keys held before are wiped, both counters
// restart at 0, and `key` is wiped whatever the outcome. On failure the
// stream keeps its previous keys.
zyk::Result<void> set_stream_key(Stream& stream, tcp::SecretKey&& key, bool is_initiator,
                                 const tcp::KeyExchangeTranscript& transcript);

}  // namespace zyk_common::stream
