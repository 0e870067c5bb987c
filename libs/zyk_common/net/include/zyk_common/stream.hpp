#pragma once

// The one connection type the service talks to its servers on. Each
// alternative owns its transport; a Stream belongs to one task at a time
// and is moved, never shared. Dropping it closes the connection and wipes
// its keys. Asynchronous code only: this header brings in Boost.Asio.
//
// This build has the Tcp alternative; the WebSocket and WebRTC ones come
// with their transports.

#include <cstdint>
#include <optional>
#include <variant>

#include <result/result.hpp>

#include "zyk_common/bytes.hpp"
#include "zyk_common/framed_stream.hpp"
#include "zyk_common/lib_time.hpp"
#include "zyk_common/net.hpp"
#include "zyk_common/rendezvous.hpp"
#include "zyk_common/tcp.hpp"

namespace zyk_common::stream {

class Stream {
 public:
  enum class Kind { Tcp };

  explicit Stream(tcp::FramedStream tcp) : alternative_(std::move(tcp)) {}

  Kind kind() const { return Kind::Tcp; }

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

  // The connection's own address (Tcp).
  SocketAddr local_addr() const;

  // The Tcp alternative, or nullptr.
  tcp::FramedStream* as_tcp() { return std::get_if<tcp::FramedStream>(&alternative_); }
  const tcp::FramedStream* as_tcp() const { return std::get_if<tcp::FramedStream>(&alternative_); }

 private:
  std::variant<tcp::FramedStream> alternative_;
};

// Installs the session key of a finished key exchange, by the transcript's
// mode: 0 puts `key` in as the one key of both directions; 1 derives a key
// per direction (derive_session_keys); any other mode fails with
// "unsupported key exchange version <n>". Keys held before are wiped, both
// counters restart at 0, and `key` is wiped whatever the outcome. On
// failure the stream keeps its previous keys.
zyk::Result<void> set_stream_key(Stream& stream, tcp::SecretKey&& key, bool is_initiator,
                                 const tcp::KeyExchangeTranscript& transcript);

}  // namespace zyk_common::stream
