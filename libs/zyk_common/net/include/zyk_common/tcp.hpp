#pragma once

// The secure channel of a rendezvous connection and the TCP sockets that
// outgoing connections run on.
//
// After the key exchange every frame is sealed with XSalsa20-Poly1305
// (libsodium's secretbox) under a nonce made of a per-direction frame
// counter. Both ends count frames, so frames must be opened in the order
// they were sealed; one frame that fails to open leaves the channel unable
// to recover, and its owner abandons it.
//
// Kept for compatibility with the peers, and weaker than a fresh design:
// - mode 0 seals both directions with one key and the same nonce sequence;
// - frames of 0 or 1 byte are passed through unopened.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <result/result.hpp>

#include "zyk_common/bytes.hpp"
#include "zyk_common/net.hpp"
#include "zyk_common/posix_file.hpp"

namespace zyk_common::tcp {

// A 32-byte key that is wiped when it is dropped, overwritten or moved from.
class SecretKey {
 public:
  static constexpr size_t kSize = 32;

  SecretKey() = default;  // all zeros
  explicit SecretKey(std::span<const uint8_t, kSize> bytes);
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  ~SecretKey() { wipe(); }

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  std::span<const uint8_t, kSize> span() const { return std::span<const uint8_t, kSize>(bytes_); }
  void wipe();
  bool is_zero() const;

 private:
  std::array<uint8_t, kSize> bytes_{};
};

// The key state of one encrypted connection. Counters count frames: the
// send counter every sealed frame, the receive counter every received frame
// of 2 bytes or more, opened or not.
struct ChannelKeys {
  SecretKey send_key;
  uint64_t send_counter = 0;
  uint64_t receive_counter = 0;
  // When absent, the send key opens incoming frames too (mode 0).
  std::optional<SecretKey> receive_key;
};

// What a finished key exchange agreed, the input of the key derivation.
struct KeyExchangeTranscript {
  std::vector<uint8_t> first_public_key;   // the initiator's ephemeral key
  std::vector<uint8_t> second_public_key;  // the responder's key
  uint32_t version = 0;
  uint32_t mode = 0;
};

// The 24-byte nonce of frame number `counter`: the counter as 8
// little-endian bytes, then 16 zero bytes.
std::array<uint8_t, 24> frame_nonce(uint64_t counter);

// Seals `payload` under the next send nonce into a new buffer, 16 bytes
// longer than the payload (authenticator first). Cannot fail.
BytesMut encrypt_frame(ChannelKeys& keys, std::span<const uint8_t> payload);
// The same, appending the sealed bytes to `out`.
void encrypt_frame_into(ChannelKeys& keys, std::span<const uint8_t> payload, BytesMut& out);

// Opens a received frame in place. Frames of 0 or 1 byte pass unchanged and
// do not count. Any other frame advances the receive counter; one that does
// not open fails with "decryption error" (kind other) and is left as it was.
zyk::Result<void> decrypt_frame(ChannelKeys& keys, BytesMut& frame);

// The 8-byte label that starts every key derivation; both ends of a channel
// use the same one. Not a secret.
std::string_view kdf_label();

// Keyed BLAKE2b-256 under the shared key over: label, role byte, version
// (u32 LE), mode (u32 LE), first public key, second public key.
zyk::Result<SecretKey> derive_direction_key(const SecretKey& shared, uint8_t role,
                                            const KeyExchangeTranscript& transcript);

// Derives both direction keys. The initiator sends with the role-1 key and
// receives with the role-2 key; the responder the other way round. The
// shared key is wiped whatever the outcome.
zyk::Result<ChannelKeys> derive_session_keys(SecretKey&& shared, bool is_initiator,
                                             const KeyExchangeTranscript& transcript);

// A new TCP socket (close-on-exec, non-blocking, SO_REUSEPORT and
// SO_REUSEADDR set) bound to `local`. On failure the socket is closed and
// the operating system's error returned.
zyk::Result<UniqueFd> new_bound_socket(const SocketAddr& local);

}  // namespace zyk_common::tcp
