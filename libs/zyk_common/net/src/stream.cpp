/*
 * Gives one interface to three transports: framed TCP, WebSocket and a carrier supplied by the
 * caller. A variant holds exactly one of them, and each operation passes the call to whichever is
 * present. TCP and WebSocket streams expose their channel keys, which set_stream_key replaces; a
 * carrier receives the key itself and decides what to do with it.
 */
#include "zyk_common/stream.hpp"

#include <string>

#include <result/check.hpp>

namespace zyk_common::stream {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

using CarrierPtr = std::unique_ptr<Carrier>;

Stream::Stream(tcp::FramedStream tcp) : alternative_(std::move(tcp)) {}
Stream::Stream(websocket::WsStream ws) : alternative_(std::move(ws)) {}
Stream::Stream(CarrierPtr carrier) : alternative_(std::move(carrier)) {
  // Reads the variant because the parameter has already been moved from.
  ZYK_CHECK(std::get<CarrierPtr>(alternative_) != nullptr, "a WebRtc stream needs its carrier");
}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

Carrier* Stream::as_carrier() {
  auto* carrier = std::get_if<CarrierPtr>(&alternative_);
  return carrier ? carrier->get() : nullptr;
}

Awaitable<Result<void>> Stream::send(const rendezvous::RendezvousMessage& msg) {
  auto bytes = rendezvous::write_rendezvous_message(msg);
  // Serialization comes first, so a message that cannot be written returns its error before any
  // transport is touched.
  if (!bytes) co_return std::move(bytes).take_error();
  if (auto* ws = as_websocket()) co_return co_await ws->send_bytes(*bytes);
  if (auto* carrier = as_carrier()) co_return co_await carrier->send(Bytes::copy_from(*bytes));
  co_return co_await std::get<tcp::FramedStream>(alternative_).send(*bytes);
}

Stream::Kind Stream::kind() const {
  if (std::holds_alternative<websocket::WsStream>(alternative_)) return Kind::WebSocket;
  if (std::holds_alternative<CarrierPtr>(alternative_)) return Kind::WebRtc;
  return Kind::Tcp;
}

std::optional<tcp::ChannelKeys>& Stream::keys() {
  ZYK_CHECK(!std::holds_alternative<CarrierPtr>(alternative_), "a WebRtc stream holds no channel keys");
  if (auto* ws = as_websocket()) return ws->keys();
  return std::get<tcp::FramedStream>(alternative_).keys();
}

Awaitable<std::optional<Result<BytesMut>>> Stream::next() {
  if (auto* ws = as_websocket()) co_return co_await ws->next();
  if (auto* carrier = as_carrier()) co_return co_await carrier->next();
  co_return co_await std::get<tcp::FramedStream>(alternative_).next();
}

Awaitable<std::optional<Result<BytesMut>>> Stream::next_timeout(uint64_t ms) {
  // The outer optional is empty when the deadline wins, the inner one when the stream has ended.
  // Both reach the caller as an empty result, so it cannot tell them apart.
  auto frame = co_await race_deadline(deadline_after_ms(ms), next());
  if (!frame) co_return std::optional<Result<BytesMut>>{};
  co_return std::move(*frame);
}

SocketAddr Stream::local_addr() const {
  if (const auto* ws = std::get_if<websocket::WsStream>(&alternative_)) return ws->peer_addr();
  if (std::holds_alternative<CarrierPtr>(alternative_)) return SocketAddr();
  return std::get<tcp::FramedStream>(alternative_).local_addr();
}

Result<void> set_stream_key(Stream& stream, tcp::SecretKey&& key, bool is_initiator,
                            const tcp::KeyExchangeTranscript& transcript) {
  if (auto* carrier = stream.as_carrier()) return carrier->set_key(std::move(key), transcript.mode);
  // New keys are built aside, so an unsupported mode or a failed derivation returns with the old
  // keys still installed.
  std::optional<tcp::ChannelKeys> fresh;
  switch (transcript.mode) {
    case 0:
      fresh.emplace();
      // Mode 0 sets only the send key and leaves the receive key empty; one key then serves both
      // directions.
      fresh->send_key = std::move(key);
      break;
    case 1: {
      auto derived = tcp::derive_session_keys(std::move(key), is_initiator, transcript);
      if (!derived) return std::move(derived).take_error();
      fresh.emplace(std::move(*derived));
      break;
    }
    default:
      // The key arrives by reference and nothing has consumed it on this path, so it is wiped
      // here.
      key.wipe();
      return make_error(ErrorKind::Other,
                        "unsupported key exchange version " + std::to_string(transcript.mode));
  }
  // Dropping the old keys wipes them.
  stream.keys().reset();
  stream.keys() = std::move(fresh);
  return {};
}

}  // namespace zyk_common::stream
