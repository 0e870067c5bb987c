/*
 * Runs the client side of the key exchange that a rendezvous server opens on a new stream.
 * secure_tcp decodes the server's signing key, waits for the offer, lets verify_kx_offer check it,
 * replies with a new box public key and a sealed session key, and then installs that session key
 * on the stream. True means the stream is keyed, false that no readable offer came, and an error
 * that the exchange failed.
 */
#include <common/rendezvous_kx.hpp>

#include <sodium.h>

#include <cstring>

#include <common/service_hooks.hpp>
#include <zyk_common/base64.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/log.hpp>

namespace libpallorin::common {

namespace {

namespace rv = zyk_common::rendezvous;
using zyk::ErrorKind;
using zyk::make_error;

const zyk_common::log::Target kRendezvousKxLog{"libpallorin::common"};

zyk::Error kx_error(const char* text) { return make_error(ErrorKind::Other, text); }

// Ed25519 "open": a 64-byte signature followed by the message.
std::optional<std::vector<uint8_t>> open_signed(std::span<const uint8_t> signed_msg,
                                                std::span<const uint8_t, 32> key) {
  // Guards the subtraction below, which would wrap around for input shorter than the signature.
  if (signed_msg.size() < crypto_sign_BYTES) return std::nullopt;
  std::vector<uint8_t> msg(signed_msg.size() - crypto_sign_BYTES);
  unsigned long long len = 0;
  if (crypto_sign_open(msg.data(), &len, signed_msg.data(), signed_msg.size(), key.data()) != 0) {
    return std::nullopt;
  }
  msg.resize(static_cast<size_t>(len));
  return msg;
}

// Reads a base-128 number, lowest seven bits first, and moves pos past it: 0x96 0x01 gives 0x16 +
// (1 << 7) = 150. Fails when the input ends early or the tenth byte still has its continuation bit
// set.
bool read_varint(std::span<const uint8_t> in, size_t& pos, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= in.size()) return false;
    uint8_t b = in[pos++];
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

}  // namespace

// Reads protobuf wire format behind a fixed prefix, taking the public key from field 1 and the
// version from field 2. Other fields are skipped and a repeated field keeps its last value. The
// key may have any length or be absent, so the caller must check its size.
std::optional<SignedKxParams> parse_signed_kx_params(const std::optional<std::vector<uint8_t>>& opened) {
  if (!opened) return std::nullopt;
  std::string_view prefix = zyk_common::build_settings::kx_params_prefix();
  if (opened->size() < prefix.size() || std::memcmp(opened->data(), prefix.data(), prefix.size()) != 0) {
    return std::nullopt;
  }
  std::span<const uint8_t> in(opened->data() + prefix.size(), opened->size() - prefix.size());
  SignedKxParams params;
  size_t pos = 0;
  while (pos < in.size()) {
    uint64_t tag = 0;
    if (!read_varint(in, pos, tag)) return std::nullopt;
    // The low three bits are the wire type and the rest is the field number: 0x0A is field 1 with
    // type 2, 0x10 is field 2 with type 0.
    uint64_t field = tag >> 3;
    uint32_t wire = static_cast<uint32_t>(tag & 7);
    if (field == 0 || field > 0x1FFFFFFF) return std::nullopt;
    switch (wire) {
      case 0: {
        uint64_t v = 0;
        if (!read_varint(in, pos, v)) return std::nullopt;
        if (field == 2) {
          // Without this check the cast would turn 2^32 into version 0.
          if (v > 0xFFFFFFFFu) return std::nullopt;
          params.version = static_cast<uint32_t>(v);
        }
        break;
      }
      case 1:
        if (in.size() - pos < 8) return std::nullopt;
        pos += 8;
        break;
      case 2: {
        uint64_t len = 0;
        // Comparing len with the bytes left, instead of pos + len with the size, keeps a huge len
        // from overflowing the sum.
        if (!read_varint(in, pos, len) || len > in.size() - pos) return std::nullopt;
        if (field == 1)
          params.public_key.assign(in.begin() + static_cast<ptrdiff_t>(pos),
                                   in.begin() + static_cast<ptrdiff_t>(pos + len));
        pos += static_cast<size_t>(len);
        break;
      }
      case 5:
        if (in.size() - pos < 4) return std::nullopt;
        pos += 4;
        break;
      default:  // groups (3, 4) and the invalid 6 and 7
        return std::nullopt;
    }
  }
  return params;
}

// Returns the server's box key and version once the single key entry opens under rendezvous_key to
// exactly 32 bytes.
zyk::Result<VerifiedOffer> verify_kx_offer(const rv::KeyExchange& offer,
                                           std::span<const uint8_t, 32> rendezvous_key) {
  if (offer.key_material.size() != 1) return kx_error("Handshake failed: invalid key exchange message");
  auto opened = open_signed(offer.key_material[0].span(), rendezvous_key);
  if (!opened) return kx_error("Signature mismatch in key exchange");
  if (opened->size() != 32) return kx_error("Wrong their public length in key exchange");
  VerifiedOffer v;
  std::memcpy(v.server_key.data(), opened->data(), 32);
  v.version = offer.version;
  // The top bit of the last key byte says that signed parameters must be present, so an offer that
  // lost them fails here. Parameters that are present are checked even when the bit is clear.
  if ((v.server_key[31] & 0x80) != 0 || offer.signed_params.size() != 0) {
    auto params = parse_signed_kx_params(open_signed(offer.signed_params.span(), rendezvous_key));
    if (!params) return kx_error("Missing or invalid signed key exchange parameters");
    // The size test must come first, because memcmp reads 32 bytes. The offer's version field lies
    // outside the signed key entry, so it is compared with the signed copy.
    if (params->public_key.size() != 32 ||
        std::memcmp(params->public_key.data(), v.server_key.data(), 32) != 0 ||
        params->version != offer.version) {
      return kx_error("Key exchange version or public key does not match its signature");
    }
  }
  return v;
}

// Makes a new box key pair and a random session key, and seals the session key for the server. The
// sealed form is 48 bytes: a 16-byte MAC and the 32-byte key.
SymmetricKeyMsg create_symmetric_key_msg(std::span<const uint8_t, 32> server_key) {
  SymmetricKeyMsg m;
  std::array<uint8_t, crypto_box_SECRETKEYBYTES> secret{};
  crypto_box_keypair(m.our_public.data(), secret.data());
  std::array<uint8_t, 32> session{};
  randombytes_buf(session.data(), session.size());
  // The nonce stays zero, which relies on the key pair being new in each call; keeping the pair
  // across calls would reuse the nonce under one key.
  std::array<uint8_t, crypto_box_NONCEBYTES> nonce{};
  m.sealed.resize(crypto_box_MACBYTES + session.size());
  // Fails only for a weak server key (a small-order point); the sealed key
  // is then zeros, which the server cannot open, and the exchange fails
  // there rather than here.
  if (crypto_box_easy(m.sealed.data(), session.data(), session.size(), nonce.data(), server_key.data(),
                      secret.data()) != 0) {
    std::fill(m.sealed.begin(), m.sealed.end(), uint8_t{0});
  }
  sodium_memzero(secret.data(), secret.size());
  m.session_key = zyk_common::tcp::SecretKey(std::span<const uint8_t, 32>(session));
  // The wipe has to follow the construction of session_key, which reads these bytes.
  sodium_memzero(session.data(), session.size());
  return m;
}

// With local set, the option comes straight from the configuration, otherwise from the service
// hooks. An absent or empty option falls back to the key built in.
std::string get_rendezvous_key(bool local) {
  std::string value;
  if (local) {
    value = zyk_common::config::get_option("key");
  } else {
    auto options = service_hooks().get_options_async();
    if (const std::string* v = zyk_common::config::find_option(options, "key")) value = *v;
  }
  if (value.empty()) return std::string(zyk_common::build_settings::rendezvous_key());
  return value;
}

zyk_common::Awaitable<zyk::Result<bool>> secure_tcp(zyk_common::stream::Stream& stream, std::string key_text,
                                                    bool log_on_success) {
  // Checked before the first read, so a bad key fails at once instead of after a wait. The memcpy
  // below relies on the 32 bytes.
  auto key = zyk_common::base64_decode(key_text);
  if (!key || key->size() != 32) {
    co_return kx_error("Handshake failed: invalid public key from rendezvous server");
  }
  std::array<uint8_t, 32> rendezvous_key{};
  std::memcpy(rendezvous_key.data(), key->data(), 32);

  auto first = co_await zyk_common::race_deadline(zyk_common::deadline_after_ms(kKeyExchangeStepLimitMs),
                                                  stream.next());
  // An empty outer optional means the deadline passed, which is an error. An empty inner one or a
  // failed read gives false.
  if (!first) co_return zyk_common::deadline_elapsed_error();
  if (!first->has_value() || !(**first).ok()) co_return false;
  auto msg = rv::parse_rendezvous_message((**first).value().span());
  if (!msg.ok()) co_return false;
  const rv::KeyExchange* offer = rv::get_body<rv::body_field::kKeyExchange>(*msg);
  // The frame is already consumed at this point, so the caller cannot read it again from the
  // stream.
  if (!offer) co_return false;

  auto verified = verify_kx_offer(*offer, rendezvous_key);
  if (!verified.ok()) co_return verified.error();
  SymmetricKeyMsg ours = create_symmetric_key_msg(verified->server_key);
  // Version 0 gets mode 0 and any other version mode 1, so an offer of version 7 is answered with
  // 1.
  uint32_t mode = verified->version != 0 ? 1 : 0;

  rv::RendezvousMessage reply;
  auto& kx = rv::set_body<rv::body_field::kKeyExchange>(reply);
  kx.key_material.push_back(zyk_common::Bytes::copy_from(std::span<const uint8_t>(ours.our_public)));
  kx.key_material.push_back(zyk_common::Bytes::copy_from(std::span<const uint8_t>(ours.sealed)));
  kx.version = mode;
  // The send has its own limit, so waiting and sending together may take twice
  // kKeyExchangeStepLimitMs.
  auto sent = co_await zyk_common::with_time_limit_ms(kKeyExchangeStepLimitMs, stream.send(reply));
  if (!sent.ok()) co_return sent.error();

  zyk_common::tcp::KeyExchangeTranscript transcript;
  transcript.first_public_key.assign(ours.our_public.begin(), ours.our_public.end());
  transcript.second_public_key.assign(verified->server_key.begin(), verified->server_key.end());
  transcript.version = verified->version;
  transcript.mode = mode;
  // Installed only after the reply is sent, because the server needs the sealed key in that reply
  // before it can read encrypted frames.
  auto installed = zyk_common::stream::set_stream_key(stream, std::move(ours.session_key), true, transcript);
  if (!installed.ok()) co_return installed.error();
  if (log_on_success) ZLOG_INFO(kRendezvousKxLog, "Connection secured");
  co_return true;
}

}  // namespace libpallorin::common
