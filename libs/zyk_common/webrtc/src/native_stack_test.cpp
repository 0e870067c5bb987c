// Two real stacks in one process, talking over 127.0.0.1: ICE, DTLS, SCTP
// and DCEP of our own adapter on both sides. Waits are for real network
// events, each bounded.

#include "zyk_common/webrtc/native_stack.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include <chrono>
#include <future>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <zyk_common/config.hpp>
#include <zyk_common/connect_stream.hpp>
#include <zyk_common/log_sinks.hpp>
#include <zyk_common/rendezvous.hpp>
#include <zyk_common/stream.hpp>
#include <zyk_common/stream_webrtc.hpp>

#include "loopback_turn.hpp"
#include "zyk_common/webrtc/webrtc_stream.hpp"

namespace zyk_common::webrtc {
namespace {

namespace asio = boost::asio;
using zyk::Result;
using namespace std::chrono_literals;

asio::any_io_executor runtime() { return *webrtc_io_runtime().get(); }

// Runs `task` on the WebRTC runtime and waits for it, at most 30 s.
template <typename T>
T block_on(Awaitable<T> task) {
  std::promise<std::optional<T>> done;
  auto result = done.get_future();
  asio::co_spawn(runtime(), zyk_common::detail::as_optional(std::move(task)),
                 [&done](std::exception_ptr e, std::optional<T> value) {
                   if (e) {
                     done.set_exception(e);
                   } else {
                     done.set_value(std::move(value));
                   }
                 });
  if (result.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "a WebRTC task took longer than 30 s";
    std::abort();
  }
  return std::move(*result.get());
}

// Starts `task` on the WebRTC runtime; its result arrives in the future.
template <typename T>
std::future<T> start(Awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  asio::co_spawn(runtime(), zyk_common::detail::as_optional(std::move(task)),
                 [done](std::exception_ptr e, std::optional<T> value) {
                   if (e) {
                     done->set_exception(e);
                   } else {
                     done->set_value(std::move(*value));
                   }
                 });
  return result;
}

Awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// One side: its own stack (host candidates on 127.0.0.1 only) and context.
struct Side {
  std::unique_ptr<WebRtcStack> stack = [] {
    NativeStackOptions o;
    o.local_addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    auto made = make_native_stack(runtime(), o);
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
  }();
  // By default a loopback STUN address nobody answers: nothing public is
  // contacted.
  std::string ice_servers = "stun:127.0.0.1:9";
  WebRtcContext ctx{webrtc_io_runtime(), *stack, [this](std::string_view key) -> std::string {
                      return key == "ice-servers" ? ice_servers : "";
                    }};
};

// Passes candidates both ways until both sessions leave Pending, or one closes.
// Every candidate passed goes into `seen`.
Awaitable<bool> exchange_until_settled(WebRtcStream& a, WebRtcStream& b, std::vector<std::string>& seen) {
  for (int round = 0; round < 2000; ++round) {
    for (const auto& c : a.take_local_candidates()) {
      seen.push_back(c);
      (void)co_await b.add_remote_candidate(c);
    }
    for (const auto& c : b.take_local_candidates()) {
      seen.push_back(c);
      (void)co_await a.add_remote_candidate(c);
    }
    const auto ka = a.state().kind, kb = b.state().kind;
    if ((ka != ConnectionState::Kind::Pending && kb != ConnectionState::Kind::Pending) ||
        ka == ConnectionState::Kind::Closed || kb == ConnectionState::Kind::Closed) {
      co_return true;
    }
    co_await pause(10ms);
  }
  co_return false;
}

Awaitable<bool> wait_closed(WebRtcStream& s) {
  for (int round = 0; round < 2000 && s.state().kind != ConnectionState::Kind::Closed; ++round) {
    co_await pause(10ms);
  }
  co_return s.state().kind == ConnectionState::Kind::Closed;
}

Awaitable<std::vector<std::string>> wait_closed_or_candidates(WebRtcStream& s) {
  std::vector<std::string> out;
  for (int round = 0; round < 1000 && out.empty(); ++round) {
    out = s.take_local_candidates();
    if (out.empty()) co_await pause(10ms);
  }
  co_return out;
}

struct Pair {
  Side offer_side, answer_side;
  std::optional<WebRtcStream> offerer, answerer;
  std::vector<std::string> candidates;  // both sides', as exchanged

  // `tamper` may change the answer endpoint before the offerer applies it.
  explicit Pair(std::function<std::string(std::string)> tamper = {}, std::string ice_servers = {},
                bool relay_only = false) {
    if (!ice_servers.empty()) offer_side.ice_servers = answer_side.ice_servers = ice_servers;
    auto o = block_on(WebRtcStream::connect(offer_side.ctx, "", 0, relay_only));
    EXPECT_TRUE(o.ok()) << o.error().text;
    offerer.emplace(std::move(o).value());
    auto a = block_on(WebRtcStream::connect(answer_side.ctx, offerer->local_endpoint(), 0, relay_only));
    EXPECT_TRUE(a.ok()) << a.error().text;
    answerer.emplace(std::move(a).value());
    std::string answer = answerer->local_endpoint();
    if (tamper) answer = tamper(answer);
    auto applied = block_on(offerer->apply_answer(answer));
    EXPECT_TRUE(applied.ok()) << applied.error().text;
    EXPECT_TRUE(block_on(exchange_until_settled(*offerer, *answerer, candidates)));
  }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + i / 509);
  return v;
}

rendezvous::RendezvousMessage message_of(size_t payload, uint8_t seed) {
  rendezvous::RendezvousMessage msg;  // no body: a frame of 0 bytes
  if (payload == 0) return msg;
  rendezvous::set_body<rendezvous::body_field::kHttpProxyResponse>(msg).body =
      Bytes::copy_from(pattern(payload, seed));
  return msg;
}

// Sends `sizes` from `from` and reads them at `to`, comparing the bytes.
Awaitable<std::string> cross(stream::Stream& from, stream::Stream& to, std::vector<size_t> sizes) {
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto msg = message_of(sizes[i], static_cast<uint8_t>(i));
    auto wire = rendezvous::write_rendezvous_message(msg);
    auto sent = co_await from.send(msg);
    if (!sent.ok()) co_return "send " + std::to_string(i) + ": " + sent.error().text;
    auto got = co_await to.next();
    if (!got) co_return "end of stream at " + std::to_string(i);
    if (!got->ok()) co_return "next " + std::to_string(i) + ": " + got->error().text;
    if (!std::equal((*got)->begin(), (*got)->end(), wire->begin(), wire->end())) {
      co_return "frame " + std::to_string(i) + " differs";
    }
  }
  co_return "";
}

// WEBRTC_TEST_LOG=1 shows every log line of the run on stderr.
class NativeWebRtc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("WEBRTC_TEST_LOG")) {
      log::set_levels(log::Level::Trace, {});
      log::add_sink(log::make_stderr_sink(log::Level::Trace));
    }
  }
};

TEST_F(NativeWebRtc, TwoPeersOnLoopbackConnectAndCarryFramesBothWays) {
  Pair p;
  ASSERT_EQ(p.offerer->state().kind, ConnectionState::Kind::Connected) << p.offerer->state().reason;
  ASSERT_EQ(p.answerer->state().kind, ConnectionState::Kind::Connected) << p.answerer->state().reason;

  stream::Stream a = stream::webrtc_stream(std::make_unique<WebRtcStream>(std::move(*p.offerer)));
  stream::Stream b = stream::webrtc_stream(std::make_unique<WebRtcStream>(std::move(*p.answerer)));
  std::vector<size_t> sizes = {0, 60000, 60001, 1 << 20};
  for (int i = 0; i < 300; ++i) sizes.push_back(static_cast<size_t>(i * 7 % 200));
  EXPECT_EQ(block_on(cross(a, b, sizes)), "");
  EXPECT_EQ(block_on(cross(b, a, sizes)), "");

  // Dropping one side ends the other's session.
  { stream::Stream gone = std::move(b); }
  auto end = block_on(a.next_timeout(20000));
  EXPECT_TRUE(!end || !end->ok());
  EXPECT_TRUE(block_on(wait_closed(*stream::as_webrtc(a))));
  EXPECT_EQ(stream::as_webrtc(a)->state().kind, ConnectionState::Kind::Closed);
}

// A reader that does not read holds the sender back: the receiving side
// queues a bounded amount and leaves the rest to SCTP's window, and the
// send goes on as soon as the reader reads.
TEST_F(NativeWebRtc, AnUnreadStreamHoldsTheSenderBackUntilItIsRead) {
  Pair p;
  ASSERT_EQ(p.offerer->state().kind, ConnectionState::Kind::Connected) << p.offerer->state().reason;
  ASSERT_EQ(p.answerer->state().kind, ConnectionState::Kind::Connected) << p.answerer->state().reason;
  auto frame = pattern(size_t{8} << 20, 7);
  auto sending = start(p.offerer->send(Bytes::copy_from(frame)));
  EXPECT_EQ(sending.wait_for(1s), std::future_status::timeout) << "8 MiB went out with nobody reading";
  auto got = block_on(p.answerer->next());
  ASSERT_TRUE(got && got->ok());
  EXPECT_TRUE(std::equal((*got)->begin(), (*got)->end(), frame.begin(), frame.end()));
  ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
  auto sent = sending.get();
  EXPECT_TRUE(sent.ok()) << sent.error().text;
}

// What this side advertises is what its reader takes.
TEST_F(NativeWebRtc, OffersAdvertiseTheReadWindowAsTheirLargestMessage) {
  Side side;
  auto s = block_on(WebRtcStream::connect(side.ctx, "", 0, false));
  ASSERT_TRUE(s.ok()) << s.error().text;
  auto d = read_session_description(*parse_webrtc_endpoint(s->local_endpoint()));
  EXPECT_NE(d->sdp.find("\r\na=max-message-size:" + std::to_string(kReadWindow) + "\r\n"), std::string::npos)
      << d->sdp;
}

// A TCP listener on 127.0.0.1 that counts who connects.
class TcpListener {
 public:
  TcpListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~TcpListener() { close(fd_); }
  uint16_t port() const { return port_; }
  // Connections accepted within `limit`.
  int accepted_within(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    int count = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 50) > 0) {
        int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) {
          ++count;
          close(c);
        }
      }
    }
    return count;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// libnice would speak to a "turns" or "stuns" server without TLS: such an
// item is refused with one warning, its credentials kept out of it, and
// nothing connects to the server.
TEST_F(NativeWebRtc, IceServersThatWantTlsAreRefusedNotSpokenToInClear) {
  TcpListener server;
  ASSERT_NE(server.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  test_support::LogCapture capture;
  Side side;
  side.ice_servers = "stun:127.0.0.1:9,turns://someone:hushhush@" + address + ",stuns:" + address;
  auto s = block_on(WebRtcStream::connect(side.ctx, "", 0, false));
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(server.accepted_within(2s), 0);
  EXPECT_EQ(capture.count_containing("Ignoring ICE server turns:" + address + ": TLS"), 1u);
  EXPECT_EQ(capture.count_containing("Ignoring ICE server stuns:" + address + ": TLS"), 1u);
  EXPECT_EQ(capture.count_containing("hushhush"), 0u);
  EXPECT_EQ(capture.count_containing("someone"), 0u);
  // The other servers are still used: gathering goes on.
  EXPECT_FALSE(block_on(wait_closed_or_candidates(*s)).empty());
}

TEST_F(NativeWebRtc, ATamperedFingerprintFailsTheSession) {
  // The answerer's certificate no longer matches what the offerer reads.
  Pair p([](std::string endpoint) {
    auto json = parse_webrtc_endpoint(endpoint);
    auto d = read_session_description(*json);
    auto at = d->sdp.find("fingerprint:sha-256 ");
    EXPECT_NE(at, std::string::npos);
    at += std::string_view("fingerprint:sha-256 ").size();
    d->sdp[at] = d->sdp[at] == 'A' ? 'B' : 'A';
    return *webrtc_endpoint_from_sdp(*d, false);
  });
  EXPECT_TRUE(block_on(wait_closed(*p.offerer)));
  EXPECT_EQ(p.offerer->state().kind, ConnectionState::Kind::Closed);
  EXPECT_EQ(p.offerer->state().reason, "failed");
}

// connect_stream's WebRTC path on the process's own stack and runtime.
TEST_F(NativeWebRtc, ConnectStreamMakesAnOffererOnTheProcessStack) {
  config::set_option("ice-servers", "stun:127.0.0.1:9");  // nothing public is contacted
  auto s = block_on(socket_client::connect_stream("webrtc://", 5000, socket_client::with_webrtc()));
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(s->kind(), stream::Stream::Kind::WebRtc);
  ASSERT_NE(stream::as_webrtc(*s), nullptr);
  EXPECT_TRUE(stream::as_webrtc(*s)->is_offerer());
  EXPECT_TRUE(stream::as_webrtc(*s)->local_endpoint().starts_with("webrtc://"));
}

TEST_F(NativeWebRtc, EachLibraryLogsUnderItsOwnTarget) {
  test_support::LogCapture capture;  // every level of every target
  Pair p;
  ASSERT_EQ(p.offerer->state().kind, ConnectionState::Kind::Connected);
  size_t ice = 0, peer_connection = 0;
  for (const auto& line : capture.lines()) {
    if (line.target == "ext::webrtc::ice" && line.message.starts_with("libnice")) ++ice;
    if (line.target == "ext::webrtc::peer_connection" && line.message == "SCTP association up")
      ++peer_connection;
  }
  EXPECT_GT(ice, 0u);
  EXPECT_EQ(peer_connection, 2u);
}

TEST_F(NativeWebRtc, RelayOnlyPeersConnectThroughCoturn) {
  if (!test_peers::coturn_installed()) GTEST_SKIP() << "turnserver (Debian coturn) is not installed";
  test_peers::Coturn turn;
  ASSERT_TRUE(turn.ready()) << "turnserver did not start";
  const std::string servers =
      "stun:127.0.0.1:9,turn://u:p@127.0.0.1:" + std::to_string(turn.port()) + "?transport=udp";
  Pair p({}, servers, true);
  ASSERT_FALSE(p.candidates.empty());
  for (const auto& c : p.candidates) EXPECT_NE(c.find(" typ relay"), std::string::npos) << c;
  ASSERT_EQ(p.offerer->state().kind, ConnectionState::Kind::Connected) << p.offerer->state().reason;
  ASSERT_EQ(p.answerer->state().kind, ConnectionState::Kind::Connected) << p.answerer->state().reason;
  stream::Stream a = stream::webrtc_stream(std::make_unique<WebRtcStream>(std::move(*p.offerer)));
  stream::Stream b = stream::webrtc_stream(std::make_unique<WebRtcStream>(std::move(*p.answerer)));
  EXPECT_EQ(block_on(cross(a, b, {0, 60001, 200000})), "");
  EXPECT_EQ(block_on(cross(b, a, {1, 60000})), "");
}

}  // namespace
}  // namespace zyk_common::webrtc
