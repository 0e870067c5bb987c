/*
 * Checks the frame cipher, the key derivation and the bound sockets against libsodium and the
 * operating system directly. The cipher tests build ChannelKeys either from a single fill byte,
 * giving one key for both directions, or through derive_session_keys, giving a mirrored pair.
 * Sender and receiver are separate ChannelKeys objects, so their counters advance independently,
 * as they would at two ends of a connection.
 */
#include "zyk_common/tcp.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyk_common::tcp {
namespace {

SecretKey tcp_key_of(uint8_t fill) {
  std::array<uint8_t, 32> bytes;
  bytes.fill(fill);
  return SecretKey(bytes);
}

// receive_key stays unset, so decrypt_frame falls back to send_key. Two of these with the same
// fill can talk to each other.
ChannelKeys tcp_mode0_keys(uint8_t fill) {
  ChannelKeys keys;
  keys.send_key = tcp_key_of(fill);
  return keys;
}

std::vector<uint8_t> tcp_bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The two public keys get different fills so that swapping them changes the transcript.
KeyExchangeTranscript tcp_transcript(uint32_t version = 1, uint32_t mode = 1) {
  KeyExchangeTranscript t;
  t.first_public_key.assign(32, 0xA1);
  t.second_public_key.assign(32, 0xB2);
  t.version = version;
  t.mode = mode;
  return t;
}

// Each frame is compared with a direct crypto_secretbox_easy call, which pins the wire format:
// authenticator first, then ciphertext, with no nonce or length added.
TEST(SecureChannel, NoncesCountFramesFromOne) {
  EXPECT_EQ(frame_nonce(1)[0], 1);
  ChannelKeys keys = tcp_mode0_keys(7);
  auto payload = tcp_bytes_of("hello");
  for (uint64_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    BytesMut sealed = encrypt_frame(keys, payload);
    ASSERT_EQ(sealed.size(), payload.size() + 16);
    auto nonce = frame_nonce(n);
    std::array<uint8_t, 24> expected_nonce{};
    // For counts below 256 only the first nonce byte is set.
    expected_nonce[0] = static_cast<uint8_t>(n);
    EXPECT_EQ(nonce, expected_nonce);
    std::vector<uint8_t> expected(payload.size() + 16);
    crypto_secretbox_easy(expected.data(), payload.data(), payload.size(), nonce.data(),
                          keys.send_key.data());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sealed.begin()));
    EXPECT_EQ(keys.send_counter, n);
  }
}

// An empty payload still yields a frame, just the 16-byte authenticator. It is above the
// pass-through limit, so it is opened and counted.
TEST(SecureChannel, EmptyPayloadSealsToSixteenBytesAndOpensBackEmpty) {
  ChannelKeys sender = tcp_mode0_keys(3);
  ChannelKeys receiver = tcp_mode0_keys(3);
  BytesMut sealed = encrypt_frame(sender, {});
  EXPECT_EQ(sealed.size(), 16u);
  ASSERT_TRUE(decrypt_frame(receiver, sealed).ok());
  EXPECT_TRUE(sealed.empty());
  EXPECT_EQ(receiver.receive_counter, 1u);
}

// Covers both sides of the pass-through limit. Sizes 0 and 1 succeed without counting; 2 and 15
// are too short for an authenticator, so they fail but still advance the counter.
TEST(SecureChannel, ShortFramesPassOrFail) {
  struct Case {
    const char* name;
    size_t size;
    bool passes;
  };
  const Case cases[] = {
      {"empty", 0, true}, {"one byte", 1, true}, {"two bytes", 2, false}, {"fifteen bytes", 15, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelKeys keys = tcp_mode0_keys(9);
    std::vector<uint8_t> raw(c.size, 0x5A);
    BytesMut frame = BytesMut::copy_from(raw);
    auto r = decrypt_frame(keys, frame);
    // The frame must be unchanged in every case, failed ones included.
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), frame.begin()) && frame.size() == raw.size());
    if (c.passes) {
      EXPECT_TRUE(r.ok());
      EXPECT_EQ(keys.receive_counter, 0u);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), zyk::make_error(zyk::ErrorKind::Other, "decryption error"));
      EXPECT_EQ(keys.receive_counter, 1u);
    }
  }
}

// Opening has no way to resynchronise: a single bad frame uses up a nonce, and the genuine frames
// after it fail too.
TEST(SecureChannel, AFailedFrameBreaksTheChannel) {
  ChannelKeys sender = tcp_mode0_keys(4);
  ChannelKeys receiver = tcp_mode0_keys(4);
  // At 20 bytes this is longer than the authenticator, so the failure comes from the check itself
  // and not from the length test.
  BytesMut forged = BytesMut::copy_from(std::string_view("twenty bytes of junk"));
  auto bad = decrypt_frame(receiver, forged);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "decryption error");
  // Genuine and sealed under nonce 1, but the receiver has moved on to 2.
  BytesMut genuine = encrypt_frame(sender, tcp_bytes_of("first"));
  EXPECT_FALSE(decrypt_frame(receiver, genuine).ok());
  EXPECT_EQ(receiver.receive_counter, 2u);
}

// Traffic alternates for three rounds to show that each object's send and receive counters run
// separately while sharing one key.
TEST(SecureChannel, ModeZeroEndsOpenWhatTheOtherSealed) {
  ChannelKeys a = tcp_mode0_keys(0x42);
  ChannelKeys b = tcp_mode0_keys(0x42);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    BytesMut ab = encrypt_frame(a, tcp_bytes_of("from a"));
    ASSERT_TRUE(decrypt_frame(b, ab).ok());
    EXPECT_EQ(ab.view(), "from a");
    BytesMut ba = encrypt_frame(b, tcp_bytes_of("from b"));
    ASSERT_TRUE(decrypt_frame(a, ba).ok());
    EXPECT_EQ(ba.view(), "from b");
  }
}

// Rebuilds the hash input by hand and uses the one-shot call, so a change in field order, width or
// byte order in derive_direction_key shows up here.
TEST(SecureChannel, DirectionKeyIsKeyedBlake2bOverTheTranscript) {
  SecretKey shared = tcp_key_of(0x11);
  auto t = tcp_transcript(7, 1);
  auto key = derive_direction_key(shared, 2, t);
  ASSERT_TRUE(key.ok());

  std::vector<uint8_t> input(kdf_label().begin(), kdf_label().end());
  ASSERT_EQ(input.size(), 8u);
  // Role 2, then version 7 and mode 1 as four bytes each, lowest byte first. With the label and
  // both public keys that makes 8 + 9 + 64 = 81.
  input.insert(input.end(), {2, 7, 0, 0, 0, 1, 0, 0, 0});
  input.insert(input.end(), t.first_public_key.begin(), t.first_public_key.end());
  input.insert(input.end(), t.second_public_key.begin(), t.second_public_key.end());
  ASSERT_EQ(input.size(), 81u);
  std::array<uint8_t, 32> expected;
  crypto_generichash(expected.data(), 32, input.data(), input.size(), shared.data(), 32);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), key->data()));
}

TEST(SecureChannel, ModeOneKeysMirrorAndDependOnTheWholeTranscript) {
  // Every call starts from the same shared key, so differences between results come only from the
  // transcript or the side.
  auto derive = [](const KeyExchangeTranscript& t, bool initiator) {
    auto keys = derive_session_keys(tcp_key_of(0x33), initiator, t);
    EXPECT_TRUE(keys.ok());
    return std::move(keys).value();
  };
  auto base = tcp_transcript();
  ChannelKeys initiator = derive(base, true);
  ChannelKeys responder = derive(base, false);
  ASSERT_TRUE(initiator.receive_key && responder.receive_key);
  EXPECT_EQ(sodium_memcmp(initiator.send_key.data(), responder.receive_key->data(), 32), 0);
  EXPECT_EQ(sodium_memcmp(responder.send_key.data(), initiator.receive_key->data(), 32), 0);
  // The two directions must not share a key, since both count their nonces from 1.
  EXPECT_NE(sodium_memcmp(initiator.send_key.data(), responder.send_key.data(), 32), 0);

  // Each direction opens what the other sealed.
  BytesMut frame = encrypt_frame(initiator, tcp_bytes_of("ping"));
  ASSERT_TRUE(decrypt_frame(responder, frame).ok());
  EXPECT_EQ(frame.view(), "ping");

  struct Variant {
    const char* name;
    KeyExchangeTranscript t;
  };
  auto swapped = base;
  std::swap(swapped.first_public_key, swapped.second_public_key);
  // The base has version 1 and mode 1, and each variant departs from it in one respect. Both
  // direction keys must change each time.
  const Variant variants[] = {
      {"public keys swapped", swapped}, {"version", tcp_transcript(2, 1)}, {"mode", tcp_transcript(1, 0)}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    ChannelKeys other = derive(v.t, true);
    EXPECT_NE(sodium_memcmp(other.send_key.data(), initiator.send_key.data(), 32), 0);
    EXPECT_NE(sodium_memcmp(other.receive_key->data(), initiator.receive_key->data(), 32), 0);
  }
}

// Either public key may have the wrong length, too short or too long. The shared key must be wiped
// on this early return as well as on success.
TEST(SecureChannel, WrongLengthPublicKeyFailsAndTheSharedKeyIsWipedAllTheSame) {
  struct Case {
    const char* name;
    size_t first;
    size_t second;
  };
  const Case cases[] = {{"first 31", 31, 32}, {"second 31", 32, 31}, {"second 33", 32, 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = tcp_transcript();
    // resize cuts the 32-byte key to 31, or appends one byte of value 1 to reach 33.
    t.first_public_key.resize(c.first, 1);
    t.second_public_key.resize(c.second, 1);
    SecretKey shared = tcp_key_of(0x77);
    auto keys = derive_session_keys(std::move(shared), true, t);
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().text, "key exchange transcript has a public key of the wrong length");
    EXPECT_TRUE(shared.is_zero());  // NOLINT(bugprone-use-after-move): bound by reference, wiped by the call
  }
  // The same check on the success path, where the wipe happens after the second derivation.
  SecretKey shared = tcp_key_of(0x77);
  ASSERT_TRUE(derive_session_keys(std::move(shared), true, tcp_transcript()).ok());
  EXPECT_TRUE(shared.is_zero());  // NOLINT(bugprone-use-after-move)
}

// Move assignment must zero its source and leave the new bytes in the target.
TEST(SecureChannel, ReplacedKeysAreWiped) {
  ChannelKeys keys = tcp_mode0_keys(5);
  SecretKey fresh = tcp_key_of(6);
  keys.send_key = std::move(fresh);
  EXPECT_TRUE(fresh.is_zero());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(keys.send_key.data()[0], 6);
}

// Reads the flags back from the kernel, since they are set in the socket call and not by a later
// fcntl.
TEST(NewBoundSocket, IsBoundNonBlockingAndCloseOnExec) {
  auto fd = new_bound_socket(SocketAddr::unspecified(AF_INET));
  ASSERT_TRUE(fd.ok()) << fd.error().text;
  EXPECT_TRUE(fcntl(fd->get(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
  int reuse = 0;
  socklen_t len = sizeof reuse;
  ASSERT_EQ(getsockopt(fd->get(), SOL_SOCKET, SO_REUSEPORT, &reuse, &len), 0);
  EXPECT_EQ(reuse, 1);
  // sockaddr_storage is large enough for any address family, so getsockname cannot truncate the
  // result.
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  ASSERT_EQ(getsockname(fd->get(), reinterpret_cast<sockaddr*>(&bound), &bound_len), 0);
  auto addr = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&bound), bound_len);
  ASSERT_TRUE(addr);
  EXPECT_NE(addr->port(), 0);  // bind gave it a port
}

// The error must carry bind's own errno, and the descriptor must not leak when the function
// returns early.
TEST(NewBoundSocket, FailedBindReturnsTheOsErrorAndClosesTheSocket) {
  // An address that is not this machine's.
  auto foreign = SocketAddr::parse("192.0.2.1:0");
  ASSERT_TRUE(foreign);
  // POSIX hands out the lowest free descriptor number, so opening and closing a probe reveals the
  // number the next socket will get. This holds only while nothing else in the process opens a
  // descriptor in between.
  UniqueFd probe_fd(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(probe_fd.valid());
  int probe = probe_fd.get();
  probe_fd.reset();  // the next descriptor number new_bound_socket will take
  auto fd = new_bound_socket(*foreign);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error().kind, zyk::ErrorKind::Os);
  EXPECT_EQ(fd.error().os_errno, EADDRNOTAVAIL);
  // F_GETFD fails with EBADF on a number that is not open, which shows that the UniqueFd closed it
  // on the error path.
  EXPECT_EQ(fcntl(probe, F_GETFD), -1);  // closed again
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace zyk_common::tcp
