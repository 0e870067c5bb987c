#include "zyk_common/stream.hpp"

#include <gtest/gtest.h>

#include <map>

#include "proxy_test_servers.hpp"
#include "wire_test_servers.hpp"
#include "zyk_common/config.hpp"
#include "zyk_common/connect_stream.hpp"

namespace zyk_common::stream {
namespace {

using namespace wire_test;
using socket_client::connect_stream;
using socket_client::ConnectStreamInputs;
using zyk::Result;

// Fills all 32 bytes with one value, so a test can recognise a key by its first byte.
tcp::SecretKey key_of(uint8_t fill) {
  std::array<uint8_t, 32> k;
  k.fill(fill);
  return tcp::SecretKey(k);
}

// The two public keys are fixed and differ from each other; set_stream_key chooses its branch by
// mode alone.
tcp::KeyExchangeTranscript transcript(uint32_t mode) {
  tcp::KeyExchangeTranscript t;
  t.first_public_key.assign(32, 1);
  t.second_public_key.assign(32, 2);
  t.version = mode;
  t.mode = mode;
  return t;
}

// Options not in the map read as empty, which leaves WebSocket off. Without a resolved list the
// default resolver stays in place.
ConnectStreamInputs stream_inputs(std::map<std::string, std::string> options,
                           std::shared_ptr<std::vector<std::string>> resolved = {}) {
  ConnectStreamInputs in;
  in.websocket.get_option = [options](const std::string& key) {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  };
  in.websocket.get_rendezvous_server = [] { return std::string("rs.example:21116"); };
  if (resolved) {
    // Logs the target before passing it on to the system resolver, so a failed lookup is recorded
    // too.
    in.resolver = [resolved](std::string target) -> Awaitable<Result<std::vector<SocketAddr>>> {
      resolved->push_back(target);
      co_return co_await tcp::system_resolver()(target);
    };
  }
  return in;
}

// A Stream connected to an echo server on 127.0.0.1.
struct EchoFixture {
  // Declared first and therefore destroyed last, after the acceptor and the stream that use it.
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor = listen_on(ctx, "127.0.0.1");
  std::optional<Stream> stream;

  EchoFixture() {
    asio::co_spawn(ctx, echo_server(acceptor), asio::detached);
    auto s = run(ctx, connect_stream(endpoint_text(acceptor), 5000, stream_inputs({})));
    // A constructor cannot use the fatal ASSERT macros, so a failed connection leaves stream empty
    // and each test asserts on it before going on.
    EXPECT_TRUE(s.ok());
    if (s.ok()) stream.emplace(std::move(s).value());
  }
};

rendezvous::RendezvousMessage nat_request(int32_t serial) {
  rendezvous::RendezvousMessage msg;
  rendezvous::set_body<rendezvous::body_field::kTestNatRequest>(msg).serial = serial;
  return msg;
}

// The echo server returns the frame unchanged, so parsing it back must give the same message body
// and serial.
TEST(Stream, SendsRendezvousMessagesAndReadsFrames) {
  EchoFixture f;
  ASSERT_TRUE(f.stream);
  EXPECT_EQ(f.stream->local_addr().ip_string(), "127.0.0.1");
  ASSERT_TRUE(run(f.ctx, f.stream->send(nat_request(5))).ok());
  auto frame = run(f.ctx, f.stream->next());
  // Two checks in one: the optional is empty if the stream ended, and the Result inside holds an
  // error if reading failed.
  ASSERT_TRUE(frame && frame->ok());
  auto msg = rendezvous::parse_rendezvous_message(std::move(**frame).freeze());
  ASSERT_TRUE(msg.ok());
  ASSERT_NE(rendezvous::get_body<rendezvous::body_field::kTestNatRequest>(*msg), nullptr);
  EXPECT_EQ(rendezvous::get_body<rendezvous::body_field::kTestNatRequest>(*msg)->serial, 5);
}

// Nothing has been sent yet, so no frame can arrive before the zero limit. The abandoned read must
// not cost the stream its next frame, which the second half checks.
TEST(Stream, NextTimeoutOfZeroReturnsNothingAndLeavesTheStreamUsable) {
  EchoFixture f;
  ASSERT_TRUE(f.stream);
  EXPECT_FALSE(run(f.ctx, f.stream->next_timeout(0)).has_value());
  ASSERT_TRUE(run(f.ctx, f.stream->send(nat_request(9))).ok());
  auto frame = run(f.ctx, f.stream->next_timeout(5000));
  ASSERT_TRUE(frame && frame->ok());
  EXPECT_FALSE((*frame)->empty());
}

TEST(Stream, UnsupportedModeFailsAndKeepsThePreviousKeys) {
  EchoFixture f;
  ASSERT_TRUE(f.stream);
  // Installs a known key first, so there is something to lose if the failing call below touched
  // the stream.
  ASSERT_TRUE(set_stream_key(*f.stream, key_of(3), true, transcript(0)).ok());
  tcp::SecretKey key = key_of(4);
  auto r = set_stream_key(*f.stream, std::move(key), true, transcript(2));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "unsupported key exchange version 2");
  EXPECT_TRUE(key.is_zero());  // NOLINT(bugprone-use-after-move): bound by reference, wiped by the call
  ASSERT_TRUE(f.stream->as_tcp()->keys().has_value());
  // The first byte is still 3, from the first key, and not 4 from the refused one.
  EXPECT_EQ(f.stream->as_tcp()->keys()->send_key.data()[0], 3);
}

// Follows one stream through modes 0, 1 and 0 again. Keys and counters must be replaced together,
// with nothing left over from the previous mode.
TEST(Stream, ReplacedKeysRestartBothCounters) {
  EchoFixture f;
  ASSERT_TRUE(f.stream);
  ASSERT_TRUE(set_stream_key(*f.stream, key_of(7), true, transcript(0)).ok());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run(f.ctx, f.stream->send(nat_request(i))).ok());
    auto frame = run(f.ctx, f.stream->next());
    ASSERT_TRUE(frame && frame->ok());  // mode 0: the echo opens under the same key
  }
  // Refers to the stream's own optional, not a copy. set_stream_key assigns into that same object,
  // so the checks below see each replacement.
  auto& keys = f.stream->as_tcp()->keys();
  // Two rounds of one send and one read leave each counter at 2.
  EXPECT_EQ(keys->send_counter, 2u);
  EXPECT_EQ(keys->receive_counter, 2u);

  // Mode 1 replaces them: fresh counters, two direction keys.
  tcp::SecretKey key = key_of(8);
  ASSERT_TRUE(set_stream_key(*f.stream, std::move(key), true, transcript(1)).ok());
  EXPECT_TRUE(key.is_zero());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(keys->send_counter, 0u);
  EXPECT_EQ(keys->receive_counter, 0u);
  ASSERT_TRUE(keys->receive_key.has_value());
  // Our own frame comes back sealed with our send key, which is not the
  // key we open with.
  ASSERT_TRUE(run(f.ctx, f.stream->send(nat_request(1))).ok());
  auto echoed = run(f.ctx, f.stream->next());
  // A frame that cannot be opened is reported as an error inside a present optional, not as the
  // end of the stream.
  ASSERT_TRUE(echoed && !echoed->ok());
  EXPECT_EQ(echoed->error().text, "decryption error");

  // Mode 0 again: the receive key is gone.
  ASSERT_TRUE(set_stream_key(*f.stream, key_of(9), true, transcript(0)).ok());
  EXPECT_FALSE(keys->receive_key.has_value());
  EXPECT_EQ(keys->send_counter, 0u);
}

// Once a send has failed, the stream must repeat that error and report the end of input without
// waiting. The manual clock lets the 60-second limits be tested without real waiting.
TEST(Stream, AfterAFailedSendSendsFailAtOnceAndNothingMoreArrives) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  install_timer_clock(clock);
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  auto connected = run_virtual(ctx, *clock, connect_stream(endpoint_text(acceptor), 5000, stream_inputs({})));
  ASSERT_TRUE(connected.ok()) << connected.error().text;
  Stream stream = std::move(connected).value();
  // Accepts the connection and closes it at once, leaving the stream with a peer that is gone.
  acceptor.accept().close();

  // Each step is bounded by the test: one that never completes fails it.
  auto bounded_send = [&] {
    return run_virtual(ctx, *clock, with_time_limit_ms(60'000, stream.send(nat_request(1))));
  };
  std::optional<zyk::Error> first;
  // The first writes after the peer closes may still succeed, because TCP reports the broken
  // connection only later. Hence several attempts, stopping at the first error.
  for (int i = 0; i < 8 && !first; ++i) {
    if (auto r = bounded_send(); !r.ok()) first = r.error();
  }
  ASSERT_TRUE(first.has_value());
  // Rules out the test's own limit as the cause: the error has to come from the stream.
  ASSERT_NE(*first, deadline_elapsed_error());
  auto again = bounded_send();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), *first);

  // The input ends at once, with or without a time limit of its own.
  auto end = run_virtual(ctx, *clock, race_deadline(deadline_after_ms(60'000), stream.next()));
  // The outer optional says whether next() finished before the deadline; the inner one, checked
  // next, is empty because the input has ended.
  ASSERT_TRUE(end.has_value()) << "next() did not complete";
  EXPECT_FALSE(end->has_value());
  // An empty result from next_timeout can mean the end or an expired limit, so the clock decides:
  // less than 60 seconds may have passed.
  auto before = clock->now();
  EXPECT_FALSE(run_virtual(ctx, *clock, stream.next_timeout(60'000)).has_value());
  EXPECT_LT(clock->now() - before, std::chrono::seconds(60));  // it ended; the limit did not pass
}

// A carrier that records what the stream hands it.
class RecordingCarrier final : public Carrier {
 public:
  // Kept apart from the carrier and shared with the test, because the stream takes sole ownership
  // of the carrier itself.
  struct Seen {
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint32_t> key_modes;
    std::vector<uint8_t> first_key_bytes;
    int nexts = 0;
  };
  explicit RecordingCarrier(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  Awaitable<Result<void>> send(Bytes frame) override {
    seen_->sent.emplace_back(frame.begin(), frame.end());
    co_return Result<void>{};
  }
  Awaitable<std::optional<Result<BytesMut>>> next() override {
    ++seen_->nexts;
    co_return std::optional<Result<BytesMut>>{};
  }
  Result<void> set_key(tcp::SecretKey&& key, uint32_t mode) override {
    seen_->key_modes.push_back(mode);
    // The byte must be read before the wipe below clears the key.
    seen_->first_key_bytes.push_back(key.data()[0]);
    key.wipe();
    // Refusing every mode but 0 lets a test see that the carrier's own answer comes back through
    // set_stream_key.
    if (mode != 0)
      return zyk::make_error(zyk::ErrorKind::Other, "carrier refuses mode " + std::to_string(mode));
    return {};
  }

 private:
  std::shared_ptr<Seen> seen_;
};

// Each operation on such a stream must reach the carrier and nothing else. The address is the
// default one, since a carrier has no socket address to report.
TEST(Stream, TheWebRtcAlternativeGoesThroughItsCarrier) {
  asio::io_context ctx;
  auto seen = std::make_shared<RecordingCarrier::Seen>();
  Stream stream(std::make_unique<RecordingCarrier>(seen));
  EXPECT_EQ(stream.kind(), Stream::Kind::WebRtc);
  EXPECT_NE(stream.as_carrier(), nullptr);
  EXPECT_EQ(stream.as_tcp(), nullptr);
  EXPECT_EQ(stream.local_addr(), SocketAddr());

  ASSERT_TRUE(run(ctx, stream.send(nat_request(5))).ok());
  // Serializes an equal message on its own, so the comparison shows that the carrier received
  // exactly the serialized bytes with no framing added.
  auto wire = rendezvous::write_rendezvous_message(nat_request(5));
  ASSERT_TRUE(wire.ok());
  ASSERT_EQ(seen->sent.size(), 1u);
  EXPECT_TRUE(std::equal(seen->sent[0].begin(), seen->sent[0].end(), wire->begin(), wire->end()));
  EXPECT_FALSE(run(ctx, stream.next()).has_value());
  EXPECT_EQ(seen->nexts, 1);

  // The carrier decides on the key, whatever the mode.
  for (uint32_t mode : {1u, 0u}) {
    // Gives each mode its own key byte, 8 for mode 1 and 7 for mode 0, so the recorded order can
    // be checked below.
    auto key = key_of(static_cast<uint8_t>(7 + mode));
    auto r = set_stream_key(stream, std::move(key), true, transcript(mode));
    EXPECT_EQ(r.ok(), mode == 0);
  }
  EXPECT_EQ(seen->key_modes, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(seen->first_key_bytes, (std::vector<uint8_t>{8, 7}));
}

// Each row fails on purpose, and the error text shows which path took the endpoint. That makes the
// choice visible without any working server.
TEST(ConnectStream, TakesThePathsInOrder) {
  struct Case {
    const char* name;
    std::string endpoint;
    std::map<std::string, std::string> options;
    const char* error;
  };
  const std::map<std::string, std::string> ws_on = {{"allow-websocket", "Y"}};
  asio::io_context refusing_ctx;
  const std::string refused = refusing_address(refusing_ctx).to_string();
  const Case cases[] = {
      {"a connector's prefix before WebSocket", "carried://x", ws_on, "carried: carried://x within 5000 ms"},
      {"the first connector that matches", "carried2://x", ws_on, "carried2: carried2://x"},
      {"a scheme no connector takes", "webrtc://eyJ0eXBlIjoib2ZmZXIifQ==", ws_on,
       "no transport for webrtc:// endpoints here"},
      {"a ws:// URL", "ws://" + refused + "/ws/id", ws_on, "WebSocket error: "},
      {"wss:// with WebSocket off", "wss://" + refused + "/ws/id", {}, "WebSocket error: "},
  };
  auto refusing_connector = [](std::string name) {
    return socket_client::EndpointConnector{
        name + "://", [name](std::string endpoint, uint64_t ms) -> Awaitable<Result<Stream>> {
          co_return zyk::make_error(zyk::ErrorKind::Other,
                                    name + ": " + endpoint + " within " + std::to_string(ms) + " ms");
        }};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    auto resolved = std::make_shared<std::vector<std::string>>();
    ConnectStreamInputs in = stream_inputs(c.options, resolved);
    // The connector for "carried" stands second, so its row also shows that a connector that does
    // not match is passed over.
    in.connectors = {refusing_connector("carried2"), refusing_connector("carried"),
                     refusing_connector("carried2")};
    auto s = run(ctx, connect_stream(c.endpoint, 5000, in));
    ASSERT_FALSE(s.ok());
    // Compares only the beginning, since the cause that follows "WebSocket error: " is not fixed
    // by the table.
    EXPECT_TRUE(s.error().text.starts_with(c.error)) << s.error().text;
    EXPECT_TRUE(resolved->empty());  // no silent TCP connection
  }
}

// The resolver log must hold the endpoint text unaltered, both with a port and without one.
TEST(ConnectStream, TcpPathGetsTheEndpointItself) {
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  asio::co_spawn(ctx, echo_server(acceptor), asio::detached);
  auto resolved = std::make_shared<std::vector<std::string>>();
  const std::string endpoint = endpoint_text(acceptor);
  auto s = run(ctx, connect_stream(endpoint, 5000, stream_inputs({{"allow-websocket", "N"}}, resolved)));
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(*resolved, std::vector<std::string>{endpoint});

  // No default port is added: a text without one reaches the resolver as is.
  resolved->clear();
  // Names under ".invalid" are reserved and do not resolve, so the connection must fail. WebSocket
  // is on here, but a text without a port gets no URL and still takes the TCP path.
  auto bare = run(ctx, connect_stream("no-port.invalid", 5000, stream_inputs({{"allow-websocket", "Y"}}, resolved)));
  EXPECT_FALSE(bare.ok());
  EXPECT_EQ(*resolved, std::vector<std::string>{"no-port.invalid"});
}

// An endpoint value whose text form is all it offers.
struct NamedEndpoint {
  std::string text;
  std::string to_string() const { return text; }
};

TEST(ConnectStream, AValueWithATextFormConnectsAsItsText) {
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  asio::co_spawn(ctx, echo_server(acceptor), asio::detached);
  auto resolved = std::make_shared<std::vector<std::string>>();
  const SocketAddr addr = socket_addr(acceptor);
  // Passes the address object instead of a text; the log below must show its to_string() form.
  auto s = run(ctx, connect_stream(addr, 5000, stream_inputs({{"allow-websocket", "N"}}, resolved)));
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(*resolved, std::vector<std::string>{addr.to_string()});
  ASSERT_TRUE(run(ctx, s->send(nat_request(3))).ok());
  auto frame = run(ctx, s->next());
  EXPECT_TRUE(frame && frame->ok());

  // The same path tests as for a text, on the value's text; the value is
  // gone before the task runs (the stream_inputs are not).
  resolved->clear();
  // A named object, because the task is created in one statement and run in a later one.
  const ConnectStreamInputs ws_on = stream_inputs({{"allow-websocket", "Y"}}, resolved);
  auto task = connect_stream(NamedEndpoint{"webrtc://abc"}, 5000, ws_on);
  auto webrtc = run(ctx, std::move(task));
  ASSERT_FALSE(webrtc.ok());
  EXPECT_EQ(webrtc.error().text, "no transport for webrtc:// endpoints here");
  EXPECT_TRUE(resolved->empty());
}

// With a proxy configured, the target may be reached only through it, whether the proxy works or
// not. The resolver log would show a direct attempt.
TEST(ConnectStream, AConfiguredProxyIsNeverBypassed) {
  asio::io_context ctx;
  auto proxy = listen_on(ctx, "127.0.0.1");
  Socks5Script script;
  asio::co_spawn(ctx, socks5_proxy_server(proxy, script), asio::detached);
  config::set_socks(config::Socks5Server{"socks5://" + endpoint_text(proxy), "user", "secret"});
  auto resolved = std::make_shared<std::vector<std::string>>();
  // The expected request ends with the address bytes and the port in network order: 0x52 * 256 +
  // 0x7c is 82 * 256 + 124 = 21116.
  auto s = run(ctx, connect_stream("192.0.2.10:21116", 5000, stream_inputs({}, resolved)));
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_TRUE(resolved->empty());  // nothing resolved or connected directly
  // The target went to the proxy, which echoes what the stream sends.
  EXPECT_EQ(*script.request, (std::vector<uint8_t>{5, 1, 0, 1, 192, 0, 2, 10, 0x52, 0x7c}));
  ASSERT_TRUE(run(ctx, s->send(nat_request(3))).ok());
  auto frame = run(ctx, s->next());
  EXPECT_TRUE(frame && frame->ok());

  // A proxy that is not there: its error, never a direct connection.
  config::set_socks(config::Socks5Server{"socks5://" + refusing_address(ctx).to_string(), "user", "secret"});
  auto refused = run(ctx, connect_stream("127.0.0.1:21116", 5000, stream_inputs({}, resolved)));
  ASSERT_FALSE(refused.ok());
  // The proxy's password must not appear in the error text.
  EXPECT_EQ(refused.error().text.find("secret"), std::string::npos);
  EXPECT_TRUE(resolved->empty());
}

}  // namespace
}  // namespace zyk_common::stream
