#pragma once

// The signed key exchange that secures a connection to the rendezvous
// server. The server's first frame offers a box key signed with the
// rendezvous public key (Ed25519); the client seals a fresh session key to
// it and both ends install it (one key in mode 0, a key per direction in
// mode 1). A server whose first frame is no KeyExchange does not speak the
// exchange and the connection stays in the clear; an offer that arrives is
// always verified, and any failed check fails the call.
//
// Asynchronous code only: this header brings in Boost.Asio.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <result/result.hpp>
#include <zyk_common/lib_time.hpp>
#include <zyk_common/rendezvous.hpp>
#include <zyk_common/stream.hpp>
#include <zyk_common/tcp.hpp>

namespace libpallorin::common {

// The limit of waiting for the server's offer, and of sending the reply.
inline constexpr uint64_t kKeyExchangeStepLimitMs = 18000;

struct SignedKxParams {
  std::vector<uint8_t> public_key;  // empty when absent
  uint32_t version = 0;
};

// The signed parameters after their 11-byte prefix: field 1 (bytes) the
// public key, a later one replacing an earlier one; field 2 (varint within
// 32 bits) the version; other fields skipped. Nothing for a missing input,
// a wrong prefix or a malformed message.
std::optional<SignedKxParams> parse_signed_kx_params(const std::optional<std::vector<uint8_t>>& opened);

// What the server's offer, checked, gives: its box key and its version.
struct VerifiedOffer {
  std::array<uint8_t, 32> server_key{};
  uint32_t version = 0;
};

// The checks of an offer against the rendezvous public key, with the error
// texts of a failed secure_tcp. Pure.
zyk::Result<VerifiedOffer> verify_kx_offer(const zyk_common::rendezvous::KeyExchange& offer,
                                           std::span<const uint8_t, 32> rendezvous_key);

struct SymmetricKeyMsg {
  std::array<uint8_t, 32> our_public{};
  std::vector<uint8_t> sealed;  // 48 bytes: authenticator, then the sealed key
  zyk_common::tcp::SecretKey session_key;
};

// A fresh ephemeral box key pair and session key, the session key sealed to
// `server_key` under a zero nonce; the ephemeral secret is wiped.
SymmetricKeyMsg create_symmetric_key_msg(std::span<const uint8_t, 32> server_key);

// The rendezvous public key text: the option "key" (the service's over IPC
// unless `local`), else the build's key.
std::string get_rendezvous_key(bool local);

// Secures `stream` with the key exchange. True: keyed; false: the server
// offered no exchange (the first frame, whatever it was, is consumed).
zyk_common::Awaitable<zyk::Result<bool>> secure_tcp(zyk_common::stream::Stream& stream, std::string key_text,
                                                    bool log_on_success);

}  // namespace libpallorin::common
