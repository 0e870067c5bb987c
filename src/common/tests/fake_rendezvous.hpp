/*
 * Plays the server side of a single rendezvous connection for client tests. The constructor starts
 * listening and spawns serve() on the caller's io_context; serve() follows the Script step by step
 * and notes in the Record how far it came. When an exchange fails, serve() returns early, so a
 * test sees which flags were reached and the client sees the connection close. The signing key
 * belongs to the test, which can give its public text to the client under test.
 */
#pragma once

// Test-only: an in-process rendezvous server on 127.0.0.1 that speaks the
// project's frames and messages. Its first frame is scripted (a key
// exchange offer signed with a test Ed25519 key, another message, a close
// or silence); after a finished exchange it opens the client's sealed key
// with its box key and derives the responder's keys, so what follows is
// encrypted both ways. It answers each request with a scripted message.

#include <sodium.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "wire_test_servers.hpp"
#include <zyk_common/base64.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/framed_stream.hpp>
#include <zyk_common/rendezvous.hpp>
#include <zyk_common/tcp.hpp>

namespace rendezvous_test {

namespace asio = boost::asio;
namespace rv = zyk_common::rendezvous;
using zyk_common::Awaitable;

struct SigningKey {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  SigningKey() { crypto_sign_keypair(pk.data(), sk.data()); }
  std::string public_text() const { return zyk_common::base64_encode(std::span<const uint8_t>(pk)); }
  // Gives the combined form, signature first and message after it: a 32-byte key becomes 96 bytes.
  std::vector<uint8_t> sign(std::span<const uint8_t> msg) const {
    std::vector<uint8_t> out(msg.size() + crypto_sign_BYTES);
    unsigned long long len = 0;
    crypto_sign(out.data(), &len, msg.data(), msg.size(), sk.data());
    out.resize(static_cast<size_t>(len));
    return out;
  }
};

inline zyk_common::Bytes bytes_of(std::span<const uint8_t> b) { return zyk_common::Bytes::copy_from(b); }

// prefix + {1: key, 2: version} in protocol-buffer form.
inline std::vector<uint8_t> signed_params_body(
    std::span<const uint8_t> key, uint32_t version,
    std::string_view prefix = zyk_common::build_settings::kx_params_prefix()) {
  std::vector<uint8_t> out(prefix.begin(), prefix.end());
  // The tag 0x0A is field 1 with a length and 0x10 is field 2 as a varint. The key length is
  // written as one byte, which holds only for keys shorter than 128 bytes.
  out.push_back(0x0A);
  out.push_back(static_cast<uint8_t>(key.size()));
  out.insert(out.end(), key.begin(), key.end());
  out.push_back(0x10);
  // Writes seven bits at a time, lowest first, with the top bit marking that more follow: version
  // 300 becomes 0xAC 0x02.
  for (uint64_t v = version;; v >>= 7) {
    if (v < 0x80) {
      out.push_back(static_cast<uint8_t>(v));
      break;
    }
    out.push_back(static_cast<uint8_t>(v | 0x80));
  }
  return out;
}

// Close and Silent end the run before any request is read. NoExchange sends nothing first, and
// OtherMessage sends an unrelated message; both then read the request without encryption.
struct Script {
  enum class First { Offer, OtherMessage, Close, Silent, NoExchange };
  First first = First::Offer;
  uint32_t version = 1;
  bool signed_params = true;
  bool set_high_bit = false;
  // Changes the offer before it is sent (to script bad offers); gets the
  // server's signing key.
  std::function<void(rv::KeyExchange&, const SigningKey&)> tamper;
  // What the server answers to a request; nothing: it closes, or with
  // `hold` keeps the connection open without answering.
  std::optional<rv::RendezvousMessage> answer;
  bool hold = false;
};

// Filled in the order of the run, so the last member set tells where it stopped. It may be read
// once the io_context has run.
struct Record {
  bool accepted = false;
  std::optional<rv::KeyExchange> client_reply;  // the client's KeyExchange
  bool keyed = false;
  std::vector<rv::RendezvousMessage> requests;  // opened, after the exchange
  bool done = false;
};

// Accepts one connection only. It keeps a reference to the signing key and its coroutine uses the
// object itself, so the key must outlive the server and the server must stay in place until the
// coroutine has ended.
class FakeRendezvous {
 public:
  FakeRendezvous(asio::io_context& ctx, const SigningKey& key, Script script)
      : acceptor_(wire_test::listen_on(ctx, "127.0.0.1")),
        key_(key),
        script_(std::move(script)),
        record_(std::make_shared<Record>()) {
    asio::co_spawn(ctx, serve(), asio::detached);
  }
  std::string address() const { return wire_test::endpoint_text(acceptor_); }
  const Record& record() const { return *record_; }

 private:
  Awaitable<void> serve() {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    record_->accepted = true;
    auto local = wire_test::socket_addr(acceptor_);
    zyk_common::tcp::FramedStream stream(zyk_common::tcp::make_tcp_transport(std::move(socket)), local);
    using First = Script::First;
    if (script_.first == First::Close) co_return;
    if (script_.first == First::Silent) {
      // Also returns when the client sends a frame, which is then dropped and the connection
      // closed.
      co_await stream.next();  // until the client goes away
      co_return;
    }
    std::array<uint8_t, crypto_box_PUBLICKEYBYTES> box_pk{};
    std::array<uint8_t, crypto_box_SECRETKEYBYTES> box_sk{};
    crypto_box_keypair(box_pk.data(), box_sk.data());
    // Done before signing, so the signatures and the transcript below all carry the altered key.
    // X25519 ignores this bit, so the client's box still opens.
    if (script_.set_high_bit) box_pk[31] |= 0x80;
    if (script_.first == First::OtherMessage) {
      rv::RendezvousMessage other;
      rv::set_body<rv::body_field::kTestNatResponse>(other).port = 1;
      co_await send(stream, other);
    } else if (script_.first == First::Offer) {
      rv::RendezvousMessage offer_msg;
      auto& offer = rv::set_body<rv::body_field::kKeyExchange>(offer_msg);
      offer.key_material.push_back(bytes_of(key_.sign(box_pk)));
      offer.version = script_.version;
      if (script_.signed_params)
        offer.signed_params = bytes_of(key_.sign(signed_params_body(box_pk, script_.version)));
      // Runs after every field is filled, so it can replace any of them, and it can sign its own
      // content with the key it is given.
      if (script_.tamper) script_.tamper(offer, key_);
      co_await send(stream, offer_msg);
      auto frame = co_await stream.next();
      if (!frame || !frame->ok()) co_return;
      auto reply = rv::parse_rendezvous_message(frame->value().span());
      if (!reply.ok()) co_return;
      auto* kx = rv::get_body<rv::body_field::kKeyExchange>(*reply);
      if (!kx) co_return;
      record_->client_reply = *kx;
      // Expects the client's public key and then the sealed session key: 32 bytes of key and 16 of
      // authentication tag make 48.
      if (kx->key_material.size() != 2 || kx->key_material[1].size() != 48) co_return;
      std::array<uint8_t, 32> session{};
      std::array<uint8_t, crypto_box_NONCEBYTES> nonce{};
      // Opening needs the same nonce the client sealed with, and here that is all zero bytes. A
      // wrong nonce or key fails authentication and ends the run with keyed still false.
      if (crypto_box_open_easy(session.data(), kx->key_material[1].data(), 48, nonce.data(),
                               kx->key_material[0].data(), box_sk.data()) != 0) {
        co_return;
      }
      zyk_common::tcp::SecretKey shared{std::span<const uint8_t, 32>(session)};
      // Version 0 uses the session key as it is and sets nothing but send_key; other versions
      // derive the keys from it and the transcript.
      if (kx->version == 0) {
        zyk_common::tcp::ChannelKeys keys;
        keys.send_key = std::move(shared);
        stream.keys() = std::move(keys);
      } else {
        // The client has to build the same transcript or the derived keys differ: its own key
        // first, then the server's, then the version the script offered, whatever version the
        // reply named.
        zyk_common::tcp::KeyExchangeTranscript t;
        t.first_public_key.assign(kx->key_material[0].data(), kx->key_material[0].data() + 32);
        t.second_public_key.assign(box_pk.begin(), box_pk.end());
        t.version = script_.version;
        t.mode = 1;
        auto keys = zyk_common::tcp::derive_session_keys(std::move(shared), false, t);
        if (!keys.ok()) co_return;
        // From here on next() and send() on this stream use the new keys, so the request below
        // must arrive encrypted.
        stream.keys() = std::move(keys).value();
      }
      record_->keyed = true;
    }
    // Reached with keys after a finished exchange, and without them for NoExchange and
    // OtherMessage.
    auto frame = co_await stream.next();
    if (!frame || !frame->ok()) co_return;
    auto request = rv::parse_rendezvous_message(frame->value().span());
    if (!request.ok()) co_return;
    record_->requests.push_back(std::move(request).value());
    // Without an answer the run still counts as done and the stream closes on return, unless hold
    // keeps it open until the client's next frame or close.
    if (script_.answer) co_await send(stream, *script_.answer);
    record_->done = true;
    if (script_.hold) co_await stream.next();
  }

  static Awaitable<void> send(zyk_common::tcp::FramedStream& stream, const rv::RendezvousMessage& msg) {
    // A message that cannot be written sends nothing, and the client is left waiting or sees a
    // close.
    auto bytes = rv::write_rendezvous_message(msg);
    if (bytes.ok()) co_await stream.send(*bytes);
  }

  asio::ip::tcp::acceptor acceptor_;
  const SigningKey& key_;
  Script script_;
  std::shared_ptr<Record> record_;
};

}  // namespace rendezvous_test
