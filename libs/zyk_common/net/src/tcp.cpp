/*
 * Seals and opens frames with libsodium's secretbox, derives a key for each direction from a
 * shared secret, and creates bound TCP sockets. derive_session_keys turns the shared key and the
 * transcript into a ChannelKeys, which the frame functions then use and update. Nonces are not
 * carried in the frames: each end counts its own, so frames must be opened in the order they were
 * sealed. Moving a SecretKey wipes its source.
 */
#include "zyk_common/tcp.hpp"

#include "zyk_common/build_settings.hpp"

#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zyk_common::tcp {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

namespace {

constexpr size_t kMacBytes = crypto_secretbox_MACBYTES;
static_assert(kMacBytes == 16);
// frame_nonce spells its size as a literal 24, so this assertion ties it to libsodium's nonce
// length at compile time.
static_assert(crypto_secretbox_NONCEBYTES == 24);
static_assert(crypto_secretbox_KEYBYTES == SecretKey::kSize);

// With no receive key set, one key serves both directions.
const SecretKey& opening_key(const ChannelKeys& keys) {
  return keys.receive_key ? *keys.receive_key : keys.send_key;
}

void put_u32_le(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

SecretKey::SecretKey(std::span<const uint8_t, kSize> bytes) {
  std::memcpy(bytes_.data(), bytes.data(), kSize);
}

// The bytes are copied and the source is then zeroed, so a moved-from key reads as all zero.
SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  // Without this check, a self-move would wipe the key before copying it.
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
    other.wipe();
  }
  return *this;
}

// sodium_memzero is used because the compiler may drop a plain memset on memory that is not read
// again.
void SecretKey::wipe() { sodium_memzero(bytes_.data(), bytes_.size()); }

bool SecretKey::is_zero() const { return sodium_is_zero(bytes_.data(), bytes_.size()) == 1; }

// The counter fills the first eight bytes, lowest byte first, and the other sixteen stay zero.
// Counter 258 gives 2, 1, 0, 0 and so on.
std::array<uint8_t, 24> frame_nonce(uint64_t counter) {
  std::array<uint8_t, 24> nonce{};
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter >> (8 * i));
  return nonce;
}

void encrypt_frame_into(ChannelKeys& keys, std::span<const uint8_t> payload, BytesMut& out) {
  // Counting before use gives the first frame of a fresh channel nonce 1, the number decrypt_frame
  // also starts from.
  keys.send_counter += 1;
  auto nonce = frame_nonce(keys.send_counter);
  // Room for the payload and its 16-byte authenticator must exist before libsodium writes through
  // the raw pointer; a 5-byte payload takes 21 bytes.
  out.reserve(payload.size() + kMacBytes);
  crypto_secretbox_easy(out.spare().data(), payload.data(), payload.size(), nonce.data(),
                        keys.send_key.data());
  out.commit(payload.size() + kMacBytes);
}

BytesMut encrypt_frame(ChannelKeys& keys, std::span<const uint8_t> payload) {
  BytesMut out = BytesMut::with_capacity(payload.size() + kMacBytes);
  encrypt_frame_into(keys, payload, out);
  return out;
}

Result<void> decrypt_frame(ChannelKeys& keys, BytesMut& frame) {
  // Frames of 0 or 1 byte pass through unchanged and use up no nonce. A sealed frame has at least
  // 16 bytes, so it cannot be taken for one.
  if (frame.size() < 2) return {};
  // The counter moves even when opening fails, so after one bad frame the receiver no longer
  // matches the sender's count.
  keys.receive_counter += 1;
  auto nonce = frame_nonce(keys.receive_counter);
  // The authenticator is checked before anything is written, so a frame
  // that does not open is left untouched; one that opens is shifted over
  // its authenticator in place.
  if (frame.size() < kMacBytes || crypto_secretbox_open_easy(frame.data(), frame.data(), frame.size(),
                                                             nonce.data(), opening_key(keys).data()) != 0) {
    return make_error(ErrorKind::Other, "decryption error");
  }
  frame.truncate(frame.size() - kMacBytes);
  return {};
}

// The build settings refuse a label that is not 8 bytes long.
std::string_view kdf_label() { return build_settings::kdf_label(); }

// Keyed BLAKE2b over label, role, version, mode and both public keys: 8 + 1 + 4 + 4 + 32 + 32 = 81
// bytes. Each field has a fixed length, so different transcripts cannot run together into the same
// input.
Result<SecretKey> derive_direction_key(const SecretKey& shared, uint8_t role,
                                       const KeyExchangeTranscript& transcript) {
  // The updates below read exactly 32 bytes from each public key, so the lengths must be checked
  // first.
  if (transcript.first_public_key.size() != 32 || transcript.second_public_key.size() != 32) {
    return make_error(ErrorKind::Other, "key exchange transcript has a public key of the wrong length");
  }
  std::string_view label = kdf_label();
  uint8_t fixed[1 + 4 + 4];
  fixed[0] = role;
  put_u32_le(fixed + 1, transcript.version);
  put_u32_le(fixed + 5, transcript.mode);

  crypto_generichash_state state;
  SecretKey out;
  bool ok =
      crypto_generichash_init(&state, shared.data(), SecretKey::kSize, SecretKey::kSize) == 0 &&
      crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(label.data()), label.size()) == 0 &&
      crypto_generichash_update(&state, fixed, sizeof fixed) == 0 &&
      crypto_generichash_update(&state, transcript.first_public_key.data(), 32) == 0 &&
      crypto_generichash_update(&state, transcript.second_public_key.data(), 32) == 0 &&
      crypto_generichash_final(&state, out.data(), SecretKey::kSize) == 0;
  // The hash state holds key material.
  sodium_memzero(&state, sizeof state);
  if (!ok) return make_error(ErrorKind::Other, "key derivation failed");
  return out;
}

Result<ChannelKeys> derive_session_keys(SecretKey&& shared, bool is_initiator,
                                        const KeyExchangeTranscript& transcript) {
  auto key1 = derive_direction_key(shared, 1, transcript);
  if (!key1) {
    shared.wipe();
    return std::move(key1).take_error();
  }
  auto key2 = derive_direction_key(shared, 2, transcript);
  // Both derivations need the shared key, so it is wiped only after the second, before that result
  // is checked.
  shared.wipe();
  if (!key2) return std::move(key2).take_error();  // key1 is wiped as it goes
  ChannelKeys keys;
  // Role 1 keys what the initiator sends and role 2 what the other end sends, so each side's send
  // key is its peer's receive key.
  if (is_initiator) {
    keys.send_key = std::move(*key1);
    keys.receive_key = std::move(*key2);
  } else {
    keys.send_key = std::move(*key2);
    keys.receive_key = std::move(*key1);
  }
  return keys;
}

Result<UniqueFd> new_bound_socket(const SocketAddr& local) {
  // Linux has no SO_NOSIGPIPE: every send on these sockets passes
  // MSG_NOSIGNAL instead (Asio's sends do).
  UniqueFd fd(::socket(local.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!fd.valid()) return zyk::os_error(errno, "socket");
  // Both options affect how bind treats an address in use, so they are set before it. Their
  // failure is ignored, and bind then decides.
  int one = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), local.data(), local.size()) != 0) {
    // errno is saved first because building the message may overwrite it.
    int err = errno;
    return zyk::os_error(err, "bind " + local.to_string());
  }
  return fd;
}

}  // namespace zyk_common::tcp
