/*
 * Checks framing, sealing, end of stream, failed sends and connecting against small servers on the
 * loopback interface. Each test has its own io_context that runs both the client step and any
 * server coroutine, so the server advances while run() waits for the client. Tests of time limits
 * install a manual clock before their first connect and step through it with run_virtual. Since
 * install_timer_clock aborts once the clock has been used, such a test needs a process in which no
 * earlier test has connected.
 */
#include "zyk_common/framed_stream.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include "wire_test_servers.hpp"

namespace zyk_common::tcp {
namespace {

using namespace wire_test;
using namespace std::chrono_literals;
using zyk::Result;

// Gives the same list whatever the target is. When asked is set it records each target, so a test
// can see what was looked up and how often.
Resolver fixed_addresses(std::vector<SocketAddr> addresses,
                         std::shared_ptr<std::vector<std::string>> asked = {}) {
  // The captures live in the lambda object and not in the coroutine, so the Resolver must outlive
  // the await. tcp_connect_timeout ensures this by holding it as a parameter.
  return [addresses, asked](std::string target) -> Awaitable<Result<std::vector<SocketAddr>>> {
    if (asked) asked->push_back(target);
    co_return addresses;
  };
}

// Passes no resolver, so the target goes through system_resolver(). The 5000 ms apply to each
// candidate.
Awaitable<Result<FramedStream>> connect(std::string target) {
  co_return co_await tcp_connect_timeout(std::move(target), std::nullopt, 5000);
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Fills in send_key alone, with a fixed pattern, so that a test can open the sealed bytes itself.
ChannelKeys mode0_keys() {
  ChannelKeys keys;
  std::array<uint8_t, 32> k;
  k.fill(0x21);
  keys.send_key = SecretKey(k);
  return keys;
}

TEST(FramedStream, FramesGoThroughAnEchoServerAndBack) {
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  asio::co_spawn(ctx, echo_server(acceptor), asio::detached);
  auto stream = run(ctx, connect(endpoint_text(acceptor)));
  ASSERT_TRUE(stream.ok()) << stream.error().text;
  EXPECT_FALSE(stream->local_addr().is_ipv6());

  // An empty message must come back as a frame of its own and not as an end of stream. The length
  // 100'000 is too large for a one-byte header, which holds the length shifted left by two.
  const std::vector<std::vector<uint8_t>> messages = {
      bytes_of("hello"), {}, std::vector<uint8_t>(100'000, 7)};
  // All messages go out before the first next(), so the echoes may arrive run together and the
  // decoder has to cut them apart again.
  for (const auto& m : messages) ASSERT_TRUE(run(ctx, stream->send(m)).ok());
  for (const auto& m : messages) {
    auto frame = run(ctx, stream->next());
    ASSERT_TRUE(frame && frame->ok());
    EXPECT_EQ(std::vector<uint8_t>((*frame)->begin(), (*frame)->end()), m);
  }
}

TEST(FramedStream, KeyedEmptyMessageIsOneSixteenByteFrameSealedWithNonceOne) {
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  auto received = std::make_shared<std::vector<uint8_t>>();
  asio::co_spawn(ctx, capture_server(acceptor, received), asio::detached);
  auto stream = run(ctx, connect(endpoint_text(acceptor)));
  ASSERT_TRUE(stream.ok());
  stream->keys() = mode0_keys();
  // A finished send only means that the kernel took the bytes. The capture server still has to
  // read them, hence the loop that follows.
  ASSERT_TRUE(run(ctx, stream->send({})).ok());
  while (received->size() < 17) ctx.run_one();

  // One header byte plus the 16-byte tag of the secretbox: an empty plaintext adds nothing, so the
  // sealed payload is the tag alone. The header is 16 << 2, or 64.
  ASSERT_EQ(received->size(), 17u);
  EXPECT_EQ((*received)[0], 16 << 2);  // one-byte header announcing 16
  auto nonce = frame_nonce(1);
  // The output may be null because the 16 bytes are all tag and the opened message has length 0. A
  // result of 0 means that the tag matched this nonce and key.
  EXPECT_EQ(crypto_secretbox_open_easy(nullptr, received->data() + 1, 16, nonce.data(),
                                       stream->keys()->send_key.data()),
            0);
}

TEST(FramedStream, KeyedStreamOpensEchoedFramesAndPassesOneByteFrames) {
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  asio::co_spawn(ctx, echo_server(acceptor), asio::detached);
  auto stream = run(ctx, connect(endpoint_text(acceptor)));
  ASSERT_TRUE(stream.ok());
  stream->keys() = mode0_keys();
  ASSERT_TRUE(run(ctx, stream->send({})).ok());
  auto echoed = run(ctx, stream->next());
  ASSERT_TRUE(echoed && echoed->ok());
  EXPECT_TRUE((*echoed)->empty());  // mode 0: one key both ways, so our own frame opens
  // The echoed frame was sealed with counter 1, so the receive side had to step from 0 to 1 to
  // open it.
  EXPECT_EQ(stream->keys()->receive_counter, 1u);

  // A 1-byte frame from the peer passes unopened and uncounted.
  auto acceptor2 = listen_on(ctx, "127.0.0.1");
  // The header 0x04 is 1 << 2, a payload of one byte. The literal is split because a hex escape
  // takes every hex digit that follows: written together, \x04A would be the single byte 0x4A.
  asio::co_spawn(ctx,
                 scripted_server(acceptor2, std::string("\x04"
                                                        "A",
                                                        2)),
                 asio::detached);
  auto second = run(ctx, connect(endpoint_text(acceptor2)));
  ASSERT_TRUE(second.ok());
  second->keys() = mode0_keys();
  auto frame = run(ctx, second->next());
  ASSERT_TRUE(frame && frame->ok());
  EXPECT_EQ((*frame)->view(), "A");
  EXPECT_EQ(second->keys()->receive_counter, 0u);
}

TEST(FramedStream, EndOfStreamInsideAFrameIsAnErrorOnce) {
  struct Case {
    const char* name;
    // What the server sends.
    std::string wire;
    // Payloads that must still be delivered before the end is judged.
    std::vector<std::string> frames;
    // Whether the end must be reported as an error instead of an empty optional.
    bool remaining;
  };
  // The header 0x0C is 3 << 2 and announces "abc"; 0x14 is 5 << 2, so "de" leaves three bytes
  // short. A lone 0x01 is the start of a longer header. The literals are split because a to e are
  // hex digits and would otherwise join the escape before them.
  const Case cases[] = {
      {"ends on a frame boundary",
       std::string("\x0C"
                   "abc",
                   4),
       {"abc"},
       false},
      {"ends inside a payload",
       std::string("\x0C"
                   "abc"
                   "\x14"
                   "de",
                   7),
       {"abc"},
       true},
      {"ends inside a header",
       std::string("\x0C"
                   "abc"
                   "\x01",
                   5),
       {"abc"},
       true},
      // A frame was announced and never came: that is a lost frame, not a
      // clean end, although no byte is left over.
      {"ends after a header alone",
       std::string("\x0C"
                   "abc"
                   "\x14",
                   5),
       {"abc"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    auto acceptor = listen_on(ctx, "127.0.0.1");
    asio::co_spawn(ctx, scripted_server(acceptor, c.wire), asio::detached);
    auto stream = run(ctx, connect(endpoint_text(acceptor)));
    ASSERT_TRUE(stream.ok());
    for (const auto& expected : c.frames) {
      auto frame = run(ctx, stream->next());
      ASSERT_TRUE(frame && frame->ok());
      EXPECT_EQ((*frame)->view(), expected);
    }
    auto end = run(ctx, stream->next());
    if (c.remaining) {
      ASSERT_TRUE(end.has_value());
      ASSERT_FALSE(end->ok());
      EXPECT_EQ(end->error(), zyk::make_error(zyk::ErrorKind::Other, "bytes remaining on stream"));
    } else {
      EXPECT_FALSE(end.has_value());
    }
    // Having reported the end or the error, next() has set ended_ and must not report it a second
    // time.
    EXPECT_FALSE(run(ctx, stream->next()).has_value());
  }
}

TEST(FramedStream, SendTimeLimitFailsAgainstAPeerThatStopsReading) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  install_timer_clock(clock);
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  // Shared slot for the accepted socket. Were that socket closed, the send would fail with an I/O
  // error instead of reaching its limit.
  auto keep = std::make_shared<std::optional<asio::ip::tcp::socket>>();
  asio::co_spawn(ctx, silent_server(acceptor, keep), asio::detached);
  auto stream = run_virtual(ctx, *clock, connect(endpoint_text(acceptor)));
  ASSERT_TRUE(stream.ok());
  // Limits sends only: next() starts no timer of its own.
  stream->set_send_timeout_ms(2000);

  std::vector<uint8_t> big(32u << 20, 1);  // far more than the socket buffers hold
  auto sent = run_virtual(ctx, *clock, stream->send(big));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), deadline_elapsed_error());
  // The last wait asked of the clock is the send's own 2000 ms, not the 5000 ms used for
  // connecting.
  EXPECT_EQ(clock->requested_waits().back(), 2000ms);
}

TEST(FramedStream, AFailedSendFailsEveryLaterSendAtOnceAndEndsTheInput) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  install_timer_clock(clock);
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  auto stream = run_virtual(ctx, *clock, connect(endpoint_text(acceptor)));
  ASSERT_TRUE(stream.ok());
  // The blocking accept returns at once, since the kernel completed the handshake when the client
  // connected. That is why no server coroutine is needed here.
  acceptor.accept().close();  // the peer leaves before reading anything

  // The stream has no send time limit of its own: the test bounds each
  // step so that one that never completes fails here instead of hanging.
  const std::vector<uint8_t> message(100, 1);
  auto bounded_send = [&] {
    return run_virtual(ctx, *clock, with_time_limit_ms(60'000, stream->send(message)));
  };
  // The kernel may take a frame or two before it learns of the close.
  std::optional<zyk::Error> first;
  for (int i = 0; i < 8 && !first; ++i) {
    if (auto r = bounded_send(); !r.ok()) first = r.error();
  }
  ASSERT_TRUE(first.has_value());
  // Running into the test's own bound would mean that a send hung. That path leaves write_error_
  // unset, so the checks below would prove nothing.
  ASSERT_NE(*first, deadline_elapsed_error());

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto again = bounded_send();
    ASSERT_FALSE(again.ok());
    // send() returns the stored error before it touches the transport, so the value is the very
    // same one.
    EXPECT_EQ(again.error(), *first);
  }
  // The outer optional tells whether next() finished before the deadline, the inner one whether
  // there was anything to deliver.
  auto end = run_virtual(ctx, *clock, race_deadline(deadline_after_ms(60'000), stream->next()));
  ASSERT_TRUE(end.has_value()) << "next() did not complete";
  EXPECT_FALSE(end->has_value());
}

TEST(TcpConnectTimeout, TriesEachCandidateInTurn) {
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  asio::co_spawn(ctx, echo_server(acceptor), asio::detached);
  auto asked = std::make_shared<std::vector<std::string>>();
  // The first address refuses, so only a loop that goes on to the second can succeed. The name
  // itself is never looked up.
  auto resolver = fixed_addresses({refusing_address(ctx), socket_addr(acceptor)}, asked);
  auto stream = run(ctx, tcp_connect_timeout("rs.example:21116", std::nullopt, 5000, resolver));
  ASSERT_TRUE(stream.ok()) << stream.error().text;
  // One entry: the resolver is asked once with the whole target, port included, and not again for
  // each candidate.
  EXPECT_EQ(*asked, std::vector<std::string>{"rs.example:21116"});
  ASSERT_TRUE(run(ctx, stream->send(bytes_of("x"))).ok());
  auto frame = run(ctx, stream->next());
  ASSERT_TRUE(frame && frame->ok());
  EXPECT_EQ((*frame)->view(), "x");
}

TEST(TcpConnectTimeout, FailsWithTheTargetWhenNoCandidateAnswers) {
  asio::io_context ctx;
  struct Case {
    const char* name;
    std::vector<SocketAddr> candidates;
  };
  const Case cases[] = {
      {"refused twice", {refusing_address(ctx), refusing_address(ctx)}},
      {"no candidates", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream =
        run(ctx, tcp_connect_timeout("rs.example:21116", std::nullopt, 5000, fixed_addresses(c.candidates)));
    ASSERT_FALSE(stream.ok());
    // The text names the target as the caller gave it, not the addresses that were tried. With an
    // empty list the loop body never runs and the same text results.
    EXPECT_EQ(stream.error().text, "Failed to connect to rs.example:21116");
  }
  // The same through the system resolver, with a literal address.
  auto refused = refusing_address(ctx).to_string();
  // The literal parses, so the list holds just this one address, and its refusal ends the loop.
  auto direct = run(ctx, connect(refused));
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().text, "Failed to connect to " + refused);
}

TEST(TcpConnectTimeout, ResolverErrorsAreReturnedAsTheyAre) {
  asio::io_context ctx;
  // Without a colon resolve_with_system gives up before any lookup, and its error must not be
  // replaced by the general connect failure.
  auto no_port = run(ctx, connect("no-port-here"));
  ASSERT_FALSE(no_port.ok());
  EXPECT_EQ(no_port.error().kind, zyk::ErrorKind::InvalidInput);
  Resolver failing = [](std::string) -> Awaitable<Result<std::vector<SocketAddr>>> {
    co_return zyk::make_error(zyk::ErrorKind::Other, "lookup failed");
  };
  auto r = run(ctx, tcp_connect_timeout("x:1", std::nullopt, 5000, failing));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "lookup failed");
}

TEST(TcpConnectTimeout, IPv6RemoteBindsTheIPv6UnspecifiedAddress) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no ::1";
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "::1");
  asio::co_spawn(ctx, echo_server(acceptor), asio::detached);
  auto stream = run(ctx, connect(endpoint_text(acceptor)));
  ASSERT_TRUE(stream.ok()) << stream.error().text;
  // Bound to [::]:0 before connecting; the kernel then picked ::1 and a port.
  EXPECT_TRUE(stream->local_addr().is_ipv6());
  EXPECT_EQ(stream->local_addr().ip_string(), "::1");
  EXPECT_NE(stream->local_addr().port(), 0);

  // An IPv4 local address cannot reach it: every candidate fails.
  auto v4_local = SocketAddr::parse("127.0.0.1:0");
  // The socket is bound to the IPv4 address while the candidate is IPv6, so the attempt fails and
  // the loop runs out of candidates.
  auto mixed = run(ctx, tcp_connect_timeout(endpoint_text(acceptor), v4_local, 5000));
  EXPECT_FALSE(mixed.ok());
}

TEST(TcpConnectTimeout, EachCandidateGetsItsOwnDeadlineAgainstAFullBacklog) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  install_timer_clock(clock);
  asio::io_context ctx;
  // Stands for a peer that neither accepts nor refuses, so that only the deadline can end an
  // attempt.
  FullBacklogListener full(ctx);
  auto target = socket_addr(full.acceptor);
  auto start = clock->now();
  auto stream = run_virtual(
      ctx, *clock,
      tcp_connect_timeout("rs.example:21116", std::nullopt, 3000, fixed_addresses({target, target})), 500ms);
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().text, "Failed to connect to rs.example:21116");
  // Two waits of the whole limit, one after the other.
  auto waits = clock->requested_waits();
  ASSERT_GE(waits.size(), 2u);
  // With one deadline shared by both candidates the second wait would be shorter than 3000 ms.
  EXPECT_EQ(waits[waits.size() - 2], 3000ms);
  EXPECT_EQ(waits.back(), 3000ms);
  EXPECT_GE(clock->now() - start, 6000ms);
}

}  // namespace
}  // namespace zyk_common::tcp
