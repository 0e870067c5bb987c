#pragma once

// The NAT type test: two TCP connections from one local address, to the
// rendezvous server and to the port below it, each asking which source port
// the server saw. Equal ports: ASYMMETRIC; different ones: SYMMETRIC. The
// result is stored with set_nat_type. Runs on a thread of its own, one
// private runtime per attempt, retrying with growing pauses until a type is
// known. The servers' replies are trusted as they come (no key exchange
// vouches for them); only a configuration update that is not even well
// formed is ignored. Asynchronous code only: this header brings in
// Boost.Asio.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <result/result.hpp>
#include <zyk_common/lib_time.hpp>
#include <zyk_common/rendezvous.hpp>
#include <zyk_common/stream.hpp>

namespace libpallorin::common {

inline constexpr uint64_t kNatConnectLimitMs = 18000;
inline constexpr uint64_t kNatReadLimitMs = 18000;
inline constexpr uint64_t kNatMaxRetryDelaySecs = 300;
inline constexpr size_t kMaxConfigUpdateServers = 64;
inline constexpr size_t kMaxServerTextBytes = 255;

// The next message that is not a KeyExchange, reading at most two frames
// each within `limit_ms` (kNatReadLimitMs when none); nothing at the end,
// on an error, an undecodable frame or two key exchanges in a row.
zyk_common::Awaitable<std::optional<zyk_common::rendezvous::RendezvousMessage>>
next_message_skipping_key_exchange(zyk_common::stream::Stream& stream,
                                   std::optional<uint64_t> limit_ms = std::nullopt);

// Whether a configuration update is well formed: at most 64 servers, each
// 1 to 255 bytes without ",", space or control bytes.
bool config_update_is_valid(const zyk_common::rendezvous::ConfigUpdate& update);

// What one reply gives: the reported port (0 unless a TestNatResponse), and
// the update to store when valid. Pure.
struct NatReply {
  int32_t port = 0;
  std::optional<zyk_common::rendezvous::ConfigUpdate> update;  // valid ones only
  bool invalid_update = false;
};
NatReply read_nat_reply(const zyk_common::rendezvous::RendezvousMessage& reply);

// One attempt: determined (true), not determined (false) or an error.
zyk_common::Awaitable<zyk::Result<bool>> test_nat_type();

struct NatTestDeps {
  // Pauses the test thread; default: the platform clock's sleep.
  std::function<void(std::chrono::seconds)> sleep;
};

// The test thread's body: returns at once while another run is in progress.
void nat_test_thread(NatTestDeps deps = {});

}  // namespace libpallorin::common
