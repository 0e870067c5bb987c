/*
 * Runs WebSocket client streams against two kinds of peer: scripted servers that live on the
 * test's own io_context, and a Python process using the websockets library. The in-process tests
 * share one loop, so client and server move forward together while a test drives the context.
 * Where time limits matter, a manual clock goes in before the connection is made and virtual time
 * replaces waiting. The TLS tests steer the outcome by choosing which of two fake root stores
 * holds the test CA, then read back the remembered TLS kind and the number of connections the
 * server saw.
 */
#include "zyk_common/websocket.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <platform/fake/fake_tls_trust.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>

#include "real_servers.hpp"
#include "websocket_test_servers.hpp"
#include "zyk_common/config.hpp"
#include "zyk_common/connect_stream.hpp"
#include "zyk_common/stream.hpp"

namespace zyk_common::websocket {
namespace {

using namespace wire_test;
using platform::fake::FakeRootCertificates;
using tls::TlsType;
using zyk::Result;

// Runs during static initialization, so before any test body. OpenSSL takes its default verify
// paths from these two variables, and a value set on the developer's machine could change which
// certificates a test accepts.
const bool kCertEnvironmentCleared = [] {
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  return true;
}();

// Copies the bytes out, so the string stays valid after the frame's buffer is gone.
std::string text_of(const BytesMut& b) { return std::string(b.span().begin(), b.span().end()); }
std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Assigns nothing but the sending key and leaves the rest of ChannelKeys at its defaults. The echo
// tests count on this: a frame sealed by such keys comes back unchanged and has to open with the
// same ones.
tcp::ChannelKeys keys_of(uint8_t fill) {
  std::array<uint8_t, 32> k;
  k.fill(fill);
  tcp::ChannelKeys keys;
  keys.send_key = tcp::SecretKey(k);
  return keys;
}

struct WsFixture {
  asio::io_context ctx;
  TestPki pki;
  asio::ip::tcp::acceptor acceptor = listen_on(ctx, "127.0.0.1");
  WsServerScript script;
  std::shared_ptr<FakeRootCertificates> settings = std::make_shared<FakeRootCertificates>();
  std::shared_ptr<FakeRootCertificates> store = std::make_shared<FakeRootCertificates>();

  // `secure`: wss:// with the test-CA certificate, or a self-signed one.
  explicit WsFixture(WsServerScript s = {}, bool secure = false, bool self_signed = false)
      : script(std::move(s)), secure_(secure) {
    std::shared_ptr<asio::ssl::context> tls;
    if (secure) tls = server_context(self_signed ? pki.self_signed : pki.server);
    asio::co_spawn(ctx, ws_server(acceptor, tls, script), asio::detached);
  }
  // Reads the port from the bound socket, as none is chosen here. The tests also use this text to
  // look up what the TLS cache remembers, so it has to be the same for connecting and for the
  // lookup.
  std::string url() const {
    return std::string(secure_ ? "wss" : "ws") +
           "://127.0.0.1:" + std::to_string(socket_addr(acceptor).port()) + "/ws/id";
  }
  // The order counts: roots in the first slot serve the in-process TLS, roots in the second the
  // platform TLS.
  verifier::TlsTrust trust() const { return {settings, store}; }
  // Blocks until the connection is made or refused, running the server on the same loop meanwhile.
  Result<WsStream> connect(uint64_t ms = 5000) { return run(ctx, WsStream::connect(url(), ms, trust())); }

 private:
  bool secure_;
};

TEST(WsStream, CarriesOneFramePerBinaryMessage) {
  // The server sends these two on its own before it starts echoing, so the ping lies between the
  // text message and the first echo.
  WsFixture f({{{WsMessage::Kind::Text, "text first"}, {WsMessage::Kind::Ping, ""}}});
  auto s = f.connect();
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(s->peer_addr(), socket_addr(f.acceptor));
  auto text = run(f.ctx, s->next());
  ASSERT_TRUE(text && text->ok());
  EXPECT_EQ(text_of(text->value()), "text first");  // before keys, a text message is a frame
  // The empty payload shows that a message without bytes is still a frame and not the end of the
  // stream. 70000 is above 65535, the largest length the 16-bit field of a WebSocket frame header
  // can hold, so a single frame of that size needs the 64-bit form.
  for (std::string payload : {std::string("one"), std::string(), std::string(70000, 'x')}) {
    ASSERT_TRUE(run(f.ctx, s->send_bytes(bytes_of(payload))).ok());
    auto echoed = run(f.ctx, s->next());  // the ping never shows
    ASSERT_TRUE(echoed && echoed->ok());
    EXPECT_EQ(text_of(echoed->value()), payload);
  }
  // A plain connection is recorded in the cache too, under its URL.
  EXPECT_EQ(TlsType::Plain, tls::get_cached_tls_type(f.url()));
  EXPECT_EQ(*f.script.connections, 1);
}

TEST(WsStream, WithKeys) {
  // The server sends, unsealed: a text message, then 0- and 1-byte binary
  // messages, then echoes what it gets.
  WsFixture f({{{WsMessage::Kind::Text, "late text"},
                {WsMessage::Kind::Binary, ""},
                {WsMessage::Kind::Binary, "z"}}});
  auto s = f.connect();
  ASSERT_TRUE(s.ok()) << s.error().text;
  // Keys are set after the handshake, directly on the stream, so the messages the script sends
  // unsealed now meet a stream that expects sealed ones.
  s->keys() = keys_of(7);
  auto text = run(f.ctx, s->next());
  // The outer optional holds a value and the inner result holds the error: a refused frame is
  // reported without ending the stream.
  ASSERT_TRUE(text && !text->ok());
  EXPECT_EQ(text->error().text, "WebSocket text frame received after encryption was enabled");
  EXPECT_EQ(text->error().kind, zyk::ErrorKind::InvalidData);
  // Both messages are shorter than the 16 bytes that sealing adds, so neither can be a sealed
  // frame. They are handed over as they came instead of failing to open.
  for (std::string expected : {std::string(), std::string("z")}) {
    auto frame = run(f.ctx, s->next());  // the stream reads on
    ASSERT_TRUE(frame && frame->ok());
    EXPECT_EQ(text_of(frame->value()), expected);
  }
  // A sealed frame goes out 16 bytes longer and comes back opened: both
  // ends share the key (mode 0).
  ASSERT_TRUE(run(f.ctx, s->send_bytes(bytes_of("sealed"))).ok());
  auto echoed = run(f.ctx, s->next());
  ASSERT_TRUE(echoed && echoed->ok()) << (echoed ? echoed->error().text : "end");
  EXPECT_EQ(text_of(echoed->value()), "sealed");
}

TEST(WsStream, CloseAndProtocolErrorsEndTheStream) {
  {
    WsFixture f({{{WsMessage::Kind::Binary, "last"}, {WsMessage::Kind::Close, ""}}});
    auto s = f.connect();
    ASSERT_TRUE(s.ok());
    auto last = run(f.ctx, s->next());
    ASSERT_TRUE(last && last->ok());
    EXPECT_FALSE(run(f.ctx, s->next()).has_value());
    // Read a second time to show that the end is lasting: a closed stream keeps answering with an
    // empty optional.
    EXPECT_FALSE(run(f.ctx, s->next()).has_value());
  }
  {
    test_support::LogCapture log;
    // A frame with reserved bits set.
    WsFixture f({{{WsMessage::Kind::Raw, std::string("\xF2\x00", 2)}}});
    auto s = f.connect();
    ASSERT_TRUE(s.ok());
    auto bad = run(f.ctx, s->next());
    ASSERT_TRUE(bad && !bad->ok());
    EXPECT_TRUE(bad->error().text.starts_with("WebSocket protocol error: ")) << bad->error().text;
    EXPECT_FALSE(run(f.ctx, s->next()).has_value());
    // The stream was read twice after the bad frame arrived, yet the error is logged once.
    EXPECT_EQ(log.count_containing("WebSocket protocol error: "), 1u);
  }
}

TEST(WsStream, TimeLimitsOnVirtualTime) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  // Installed before the connection exists, so the timers made for it follow the manual clock.
  install_timer_clock(clock);
  WsServerScript stalled;
  // The server completes the upgrade but then leaves incoming data unread, so what the client
  // sends piles up in the socket buffers.
  stalled.read = false;
  WsFixture f(stalled);
  auto s = run(f.ctx, WsStream::connect(f.url(), 1000, f.trust()));
  ASSERT_TRUE(s.ok()) << s.error().text;
  // From here the connection belongs to the wrapper, and the pointer taken from it below is valid
  // only as long as the wrapper lives.
  stream::Stream stream(std::move(*s));
  // Nothing arrives: end of stream at the limit, and the stream stays usable.
  EXPECT_FALSE(run_virtual(f.ctx, *clock, stream.next_timeout(500)).has_value());
  EXPECT_FALSE(run_virtual(f.ctx, *clock, stream.next_timeout(500)).has_value());
  // A peer that never reads: a big enough send stalls and runs out of time.
  auto* ws = stream.as_websocket();
  ASSERT_NE(ws, nullptr);
  // 8 MiB has to be more than the socket buffers on both sides take in. A smaller payload could be
  // swallowed whole by the kernel, and the send would then succeed without a reader.
  std::vector<uint8_t> big(8 * 1024 * 1024, 1);
  auto sent = run_virtual(f.ctx, *clock, ws->send_bytes(big));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text, "deadline has elapsed");
}

TEST(WsStream, ALostRaceLeavesTheMessageForTheNextRead) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  install_timer_clock(clock);
  WsFixture f;
  auto s = run(f.ctx, WsStream::connect(f.url(), 1000, f.trust()));
  ASSERT_TRUE(s.ok()) << s.error().text;
  stream::Stream stream(std::move(*s));
  // The limit wins the race here and may leave a read under way on the socket. The message sent
  // next must still reach the following read and not vanish into the abandoned one.
  EXPECT_FALSE(run_virtual(f.ctx, *clock, stream.next_timeout(200)).has_value());
  ASSERT_TRUE(run(f.ctx, stream.as_websocket()->send_bytes(bytes_of("on its way"))).ok());
  auto frame = run(f.ctx, stream.next());
  ASSERT_TRUE(frame && frame->ok());
  EXPECT_EQ(text_of(frame->value()), "on its way");
  EXPECT_EQ(stream.local_addr(), socket_addr(f.acceptor));  // the peer's address
}

TEST(WsStream, SetStreamKeyModes) {
  WsFixture f;
  auto s = f.connect();
  ASSERT_TRUE(s.ok());
  stream::Stream stream(std::move(*s));
  tcp::KeyExchangeTranscript t;
  // The two public keys differ, so the transcript does not describe two ends with the same key.
  t.first_public_key.assign(32, 1);
  t.second_public_key.assign(32, 2);
  for (uint32_t mode : {0u, 1u}) {
    t.mode = mode;
    // The key is built again from its bytes on each pass. The temporary that owns the span lives
    // until the end of the full expression, so the span stays valid for the whole call.
    ASSERT_TRUE(stream::set_stream_key(stream, tcp::SecretKey(keys_of(3).send_key.span()), true, t).ok());
    EXPECT_TRUE(stream.as_websocket()->keys().has_value());
  }
  // The mode is the one thing changed from the passes that succeeded, so the refusal can come from
  // nothing else. The number appears in the error text.
  t.mode = 2;
  auto refused = stream::set_stream_key(stream, tcp::SecretKey(keys_of(3).send_key.span()), true, t);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "unsupported key exchange version 2");
}

// --- connect_websocket ---

TEST(ConnectWebsocket, TheInProcessTlsIsRememberedWhenItWorks) {
  WsFixture f({}, /*secure=*/true);
  // With the CA in the first store the in-process TLS verifies at its first try. The single
  // connection counted below shows that no second kind was attempted.
  f.settings->set_pem(f.pki.ca.cert_pem());
  auto s = f.connect();
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(tls::get_cached_tls_type(f.url()), TlsType::BuiltinTls);
  EXPECT_EQ(*f.script.connections, 1);
}

TEST(ConnectWebsocket, FallsBackToThePlatformTlsOnceAndRemembersIt) {
  test_support::LogCapture log;
  WsFixture f({}, true);
  // Only the platform store knows the CA, so the in-process attempt fails verification and the
  // platform attempt succeeds: two connections for one call.
  f.store->set_pem(f.pki.ca.cert_pem());
  auto s = f.connect();
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(tls::get_cached_tls_type(f.url()), TlsType::NativeTls);
  // Warnings about the failed handshake are taken off, which leaves the one that announces the
  // fallback. The sum holds as long as each line taken off is a warning and matches just one of
  // the three texts; a line matching two would be subtracted twice.
  EXPECT_EQ(log.messages(log::Level::Warn).size() - log.count_containing("certificate verify error") -
                log.count_containing("TLS alert") - log.count_containing("TLS handshake with"),
            1u);
  EXPECT_EQ(*f.script.connections, 2);
  auto again = f.connect();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*f.script.connections, 3);  // a single platform-TLS attempt
}

TEST(ConnectWebsocket, BothTlsKindsFailing) {
  test_support::LogCapture log;
  WsFixture f({}, true);  // nobody trusts the test CA
  auto s = f.connect();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().text.starts_with("WebSocket error: ")) << s.error().text;
  // Two attempts fail but one error is logged, and it names the kind tried last. The cache check
  // below shows that a failure is not remembered as a choice.
  auto errors = log.messages(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("WebSocket connection failed with tls_type NativeTls: " + f.url() + ", "))
      << errors[0];
  EXPECT_EQ(tls::get_cached_tls_type(f.url()), std::nullopt);
}

TEST(ConnectWebsocket, ASelfSignedCertificateOnlyUnderTheOptIn) {
  test_support::LogCapture log;
  WsFixture f({}, true, /*self_signed=*/true);
  ASSERT_FALSE(f.connect().ok());
  config::set_option("allow-insecure-tls-fallback", "Y");
  // Forgets whatever the refused attempt left in the cache, so the second connect starts afresh
  // and its result depends on the option alone.
  tls::reset_tls_cache();
  auto s = f.connect();
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(log.count_containing("Accepting an invalid TLS certificate from 127.0.0.1:"), 1u);
  EXPECT_EQ(tls::get_cached_accept_invalid_cert(f.url()), true);
}

TEST(ConnectWebsocket, UpgradeAnswersAndSilence) {
  // An empty suffix matches any text, so the 404 case checks just the start of the message.
  struct Case {
    const char* name;
    std::string reply;
    const char* prefix;
    const char* suffix;
  };
  const Case cases[] = {
      {"301", "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
       "WebSocket connection failed (", "). The server may not support WebSocket."},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "WebSocket error: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    auto acceptor = listen_on(ctx, "127.0.0.1");
    // The proxy server serves here as a plain HTTP server: it answers the upgrade request with the
    // canned reply, and the handshake fails on the status.
    HttpProxyScript script{c.reply, false};
    asio::co_spawn(ctx, http_proxy_server(acceptor, script), asio::detached);
    auto s = run(ctx, WsStream::connect("ws://" + endpoint_text(acceptor) + "/", 5000));
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().text.starts_with(c.prefix)) << s.error().text;
    EXPECT_TRUE(s.error().text.ends_with(c.suffix)) << s.error().text;
    EXPECT_EQ(*script.connections, 1);  // ws:// is tried once
  }
}

TEST(ConnectWebsocket, AServerThatNeverAnswersRunsOutOfTimeWithoutFallback) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  install_timer_clock(clock);
  test_support::LogCapture log;
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  // With an empty reply the server accepts the connection and stays silent, so the TLS handshake
  // never gets an answer.
  HttpProxyScript script{"", false};
  asio::co_spawn(ctx, http_proxy_server(acceptor, script), asio::detached);
  auto s = run_virtual(ctx, *clock, WsStream::connect("wss://" + endpoint_text(acceptor) + "/", 3000));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "deadline has elapsed");
  // Running out of time is not taken as a sign that the TLS kind was wrong. A fallback would have
  // shown up here as a second connection.
  EXPECT_EQ(*script.connections, 1);
  EXPECT_TRUE(log.messages(log::Level::Error).empty());
}

TEST(ConnectStream, OpensAWebSocketWhenAllowed) {
  WsFixture f;
  socket_client::ConnectStreamInputs in;
  // Answers a single option and returns an empty string for the others, so the choice of a
  // WebSocket rests on this one setting.
  in.websocket.get_option = [](const std::string& key) {
    return key == "allow-websocket" ? std::string("Y") : std::string();
  };
  in.websocket.get_rendezvous_server = [] { return std::string("rs.example:21116"); };
  auto s = run(f.ctx, socket_client::connect_stream(f.url(), 5000, in));
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(s->kind(), stream::Stream::Kind::WebSocket);
}

// --- Against a server nobody here wrote ---

TEST(RealWebSocket, PythonWebsocketsEcho) {
  std::string python = find_program({"/usr/bin/python3"});
  if (python.empty()) GTEST_SKIP() << "python3 is not installed (scripts/deps installs it)";
  TestPki pki;
  std::string dir = test_support::test_home();
  // Each ofstream is a temporary that closes at the end of its statement, so the files are
  // complete on disk before the server starts. In the script, the path parameter has a default
  // because library versions differ in whether they pass it to the handler.
  std::ofstream(dir + "/server.pem") << pki.server.cert_pem();
  std::ofstream(dir + "/server.key") << pki.server.key_pem();
  std::ofstream(dir + "/echo.py") << R"py(
import asyncio, ssl, sys
import websockets
async def echo(ws, path=None):
    async for message in ws:
        await ws.send(message)
async def main():
    context = None
    if sys.argv[2] == "wss":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    async with websockets.serve(echo, "127.0.0.1", int(sys.argv[1]), ssl=context):
        await asyncio.Future()
asyncio.run(main())
)py";
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    uint16_t port = free_loopback_port();
    // The arguments follow the script's order: port, scheme, certificate, key. The last two are
    // passed for ws as well, where the script does not read them.
    ExternalServer server({python, dir + "/echo.py", std::to_string(port), secure ? "wss" : "ws",
                           dir + "/server.pem", dir + "/server.key"},
                          dir + "/echo.log");
    if (!server.wait_for_port(port)) {
      GTEST_SKIP() << "python3-websockets is not installed (scripts/deps installs it)";
    }
    asio::io_context ctx;
    auto settings = std::make_shared<FakeRootCertificates>();
    settings->set_pem(pki.ca.cert_pem());
    std::string url = std::string(secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port) + "/";
    auto s = run(ctx, WsStream::connect(url, 5000, {settings, std::make_shared<FakeRootCertificates>()}));
    ASSERT_TRUE(s.ok()) << s.error().text;
    // The Python side knows nothing of the keys and echoes the sealed bytes as they are, so the
    // client opens its own frames.
    s->keys() = keys_of(9);
    for (std::string payload : {std::string("hello"), std::string(100000, 'q'), std::string("a")}) {
      ASSERT_TRUE(run(ctx, s->send_bytes(bytes_of(payload))).ok());
      auto echoed = run(ctx, s->next());
      ASSERT_TRUE(echoed && echoed->ok());
      EXPECT_EQ(text_of(echoed->value()), payload);
    }
    if (secure) {
      EXPECT_EQ(tls::get_cached_tls_type(url), TlsType::BuiltinTls);
    }
  }
}

TEST(ConnectStream, BadPortsAreErrorsNotExceptions) {
  asio::io_context ctx;
  socket_client::ConnectStreamInputs in;
  in.websocket.get_option = [](const std::string& key) {
    return key == "allow-websocket" ? std::string("Y") : std::string();
  };
  in.websocket.get_rendezvous_server = [] { return std::string("rs.example:21116"); };
  // 99999999999999999999 is too large even for 64 bits. 65537 and 70000 would turn into ports 1
  // and 4464 if cut to 16 bits, and the last has a letter after a valid number. The first two go
  // in as WebSocket URLs, the others as plain host and port.
  for (const char* endpoint : {"ws://127.0.0.1:99999999999999999999/", "ws://127.0.0.1:65537/",
                               "127.0.0.1:99999999999999999999", "127.0.0.1:70000", "127.0.0.1:65535x"}) {
    SCOPED_TRACE(endpoint);
    auto s = run(ctx, socket_client::connect_stream(endpoint, 5000, in));
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(s.error().text.empty());
  }
}

// --- Against a peer nobody here wrote: python3-websockets ---

// Paths: "/report" sends, as text, the close code that the server saw on
// the oldest echoing connection that ended and was not yet reported,
// waiting for one; "/stall" never reads (the server's queue takes one
// message and holds a second one back); any other path echoes.
constexpr const char* kPythonPeerScript = R"py(
import asyncio, os, ssl, sys
import websockets

async def main():
    port_file, scheme = sys.argv[1], sys.argv[2]
    context = None
    if scheme == "wss":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    codes = asyncio.Queue()

    async def handler(ws, path=None):
        path = ws.path if path is None else path
        if path == "/report":
            await ws.send(str(await codes.get()))
            return
        if path == "/stall":
            await ws.wait_closed()
            return
        try:
            async for message in ws:
                await ws.send(message)
        except websockets.ConnectionClosed:
            pass
        await ws.wait_closed()
        codes.put_nowait(ws.close_code)

    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, ping_interval=None,
                                max_size=None, max_queue=1) as server:
        port = server.sockets[0].getsockname()[1]
        with open(port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.rename(port_file + ".tmp", port_file)
        await asyncio.Future()

asyncio.run(main())
)py";

// The peer above on 127.0.0.1, ws:// or wss:// (the test PKI's server
// certificate), on a port the kernel picked: it writes the port to a file
// once it listens.
class PythonPeer {
 public:
  // Ends in one of three states: a port, a reason to skip, or a failure text. They are stored
  // because a GoogleTest skip or assertion works by returning from the function it stands in,
  // which here would be the constructor and not the test.
  explicit PythonPeer(bool secure) : secure_(secure) {
    std::string python = find_program({"/usr/bin/python3"});
    if (python.empty()) {
      skip_reason_ = "python3 is not installed (scripts/deps installs it)";
      return;
    }
    const std::string dir = test_support::test_home();
    const std::string name = secure ? "wss" : "ws";
    std::ofstream(dir + "/peer.pem") << pki_.server.cert_pem();
    std::ofstream(dir + "/peer.key") << pki_.server.key_pem();
    std::ofstream(dir + "/peer.py") << kPythonPeerScript;
    // The scheme is part of the name, so a ws and a wss peer started one after the other in a test
    // do not read each other's port.
    const std::string port_file = dir + "/peer-" + name + ".port";
    const std::string log_file = dir + "/peer-" + name + ".log";
    server_ = std::make_unique<ExternalServer>(
        std::vector<std::string>{python, dir + "/peer.py", port_file, name, dir + "/peer.pem", dir + "/peer.key"},
        log_file);
    // Python starts slowly on a loaded machine: up to 30 s, looking every
    // 10 ms for the port or for the peer's own failure.
    for (int i = 0; i < 3000 && port_ == 0; ++i) {
      // While the file is missing the extraction fails before it touches port_, which stays 0. The
      // script writes to a temporary name and renames it when finished, so half a number is never
      // read.
      std::ifstream(port_file) >> port_;
      if (port_ != 0) break;
      std::stringstream log;
      // Inserting an empty or missing file sets the failure bit on this stream, which does no harm
      // as a new one is made on each pass.
      log << std::ifstream(log_file).rdbuf();
      // Has to come before the check for a traceback: a failed import prints one too, and a
      // missing package would then count as a failure instead of a skip.
      if (log.str().find("No module named 'websockets'") != std::string::npos) {
        skip_reason_ = "python3-websockets is not installed (scripts/deps installs it)";
        return;
      }
      if (log.str().find("Traceback") != std::string::npos) {
        // The whole log is kept, so the assertion in START_PEER prints what Python said.
        failure_ = log.str();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port_ == 0) failure_ = "the peer did not listen within 30 s";
  }

  // Empty when the peer listens.
  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& failure() const { return failure_; }
  uint16_t port() const { return port_; }
  // The path is appended as given and has to start with a slash.
  std::string url(std::string_view path) const {
    return std::string(secure_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Trusts the test CA through the in-process TLS settings.
  verifier::TlsTrust trust() const {
    auto settings = std::make_shared<FakeRootCertificates>();
    settings->set_pem(pki_.ca.cert_pem());
    return {settings, std::make_shared<FakeRootCertificates>()};
  }

 private:
  bool secure_;
  TestPki pki_;
  // Stays null when python3 is not found, since the constructor returns before starting anything.
  std::unique_ptr<ExternalServer> server_;
  uint16_t port_ = 0;
  std::string skip_reason_;
  std::string failure_;
};

// A macro because the skip and the assertion must return from the test itself; in a helper
// function they would leave only the helper. It expands to two statements, so it cannot be the
// body of an if or a loop without braces.
#define START_PEER(peer)                                   \
  if (!(peer).skip_reason().empty()) GTEST_SKIP() << (peer).skip_reason(); \
  ASSERT_EQ((peer).failure(), "")

TEST(RealWebSocket, APortIsDecimalFrom1To65535OrAnError) {
  PythonPeer peer(false);
  START_PEER(peer);
  const std::string port = std::to_string(peer.port());
  struct Case {
    std::string port;
    const char* error;  // nullptr: the peer answers
  };
  // Leading zeros are fine because the value counts, not the number of digits. 4294967296 is 2 to
  // the 32nd: with a five-digit port such as 40000 appended it becomes 429496729640000, which is 2
  // to the 32nd times 100000 plus 40000, and cutting it to 32 bits would give 40000 again. For a
  // sign or a letter only the start of the error text is checked.
  const Case cases[] = {
      {port, nullptr},
      {"000" + port, nullptr},
      // 65536 above the peer's port names the peer's port once cut to 16 bits.
      {std::to_string(peer.port() + 65536), "URL error: invalid port"},
      {"0", "URL error: invalid port"},
      {"65536", "URL error: invalid port"},
      {"99999999999999999999", "URL error: invalid port"},
      {"4294967296" + port, "URL error: invalid port"},
      {"-1", "URL error: "},
      {"+80", "URL error: "},
      {port + "a", "URL error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("port text " + c.port);
    asio::io_context ctx;
    auto s = run(ctx, WsStream::connect("ws://127.0.0.1:" + c.port + "/echo", 10000));
    if (!c.error) {
      ASSERT_TRUE(s.ok()) << s.error().text;
      ASSERT_TRUE(run(ctx, s->send_bytes(bytes_of("here"))).ok());
      auto echoed = run(ctx, s->next());
      ASSERT_TRUE(echoed && echoed->ok());
      EXPECT_EQ(text_of(echoed->value()), "here");
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, zyk::ErrorKind::Other);
    EXPECT_TRUE(s.error().text.starts_with(c.error)) << s.error().text;
  }
}

TEST(RealWebSocket, ADroppedStreamClosesWithNormalClosure) {
  // Idle; with a read on its way (what a lost race against a time limit
  // leaves behind); replaced by another stream through assignment.
  enum class Drop { Idle, Reading, Replaced };
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    PythonPeer peer(secure);
    START_PEER(peer);
    // Each pass drops one echo connection and reads one code, so the peer's queue is empty again
    // for the next. The report connection adds none, as its handler returns before the line that
    // stores a code.
    for (Drop drop : {Drop::Idle, Drop::Reading, Drop::Replaced}) {
      SCOPED_TRACE(drop == Drop::Idle ? "idle" : drop == Drop::Reading ? "a read on its way" : "replaced");
      asio::io_context ctx;
      // Waits for the code of the connection dropped below.
      auto report = run(ctx, WsStream::connect(peer.url("/report"), 10000, peer.trust()));
      ASSERT_TRUE(report.ok()) << report.error().text;
      auto s = run(ctx, WsStream::connect(peer.url("/echo"), 10000, peer.trust()));
      ASSERT_TRUE(s.ok()) << s.error().text;
      ASSERT_TRUE(run(ctx, s->send_bytes(bytes_of("before"))).ok());
      auto echoed = run(ctx, s->next());
      ASSERT_TRUE(echoed && echoed->ok());
      if (drop == Drop::Reading) {
        asio::cancellation_signal cancel;
        bool left = false;
        // The lambda captures nothing and takes the stream as a parameter. The lambda object is a
        // temporary that is gone before the coroutine resumes, so a capture would dangle, while
        // the reference in the parameter stays good as long as s does.
        asio::co_spawn(ctx, [](WsStream& ws) -> Awaitable<void> { (void)co_await ws.next(); }(*s),
                       asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { left = true; }));
        // A context that has stopped runs nothing until it is restarted. The first poll starts the
        // read without blocking, and the second, after the cancellation, lets the coroutine
        // finish.
        ctx.restart();
        ctx.poll();
        cancel.emit(asio::cancellation_type::terminal);
        ctx.restart();
        ctx.poll();
        ASSERT_TRUE(left);
      }
      std::optional<WsStream> reader;
      if (drop == Drop::Replaced) {
        *s = std::move(*report);
        reader.emplace(std::move(*s));
      } else {
        reader.emplace(std::move(*report));
        // Destroyed at the closing brace, and that drops the echo connection.
        std::optional<WsStream> dropped(std::move(*s));
      }  // the close runs on `ctx` from here on
      // The result has three layers: no value if the deadline won, an empty optional if the stream
      // ended, then the frame or an error. They are checked in that order below.
      auto code = run(ctx, race_deadline(deadline_after_ms(30000), reader->next()));
      ASSERT_TRUE(code.has_value()) << "no close code reported within 30 s";
      ASSERT_TRUE(code->has_value() && (*code)->ok());
      // 1000 is the WebSocket code for normal closure. A connection cut without a close frame
      // would be reported by the library as 1006.
      EXPECT_EQ(text_of((*code)->value()), "1000");
    }
  }
}

TEST(RealWebSocket, ASendCutOffByItsTimeLimitClosesTheStream) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  install_timer_clock(clock);
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    PythonPeer peer(secure);
    START_PEER(peer);
    // Made anew for each scheme, so the count at the end covers one connection only.
    test_support::LogCapture log;
    asio::io_context ctx;
    auto s = run(ctx, WsStream::connect(peer.url("/stall"), 2000, peer.trust()));
    ASSERT_TRUE(s.ok()) << s.error().text;
    // The peer takes these two in, then reads no further.
    for (const char* fill : {"one", "two"}) ASSERT_TRUE(run(ctx, s->send_bytes(bytes_of(fill))).ok());
    // 12 MiB has to exceed what the socket buffers hold, so part of the message leaves and the
    // rest cannot.
    std::vector<uint8_t> big(12 * 1024 * 1024, 1);
    auto sent = run_virtual(ctx, *clock, s->send_bytes(big));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().text, "deadline has elapsed");
    // Half a message went out: the connection is closed, and reads end as
    // at end of input, quietly.
    EXPECT_FALSE(run(ctx, s->next()).has_value());
    EXPECT_FALSE(run(ctx, s->next()).has_value());
    // A later send must fail: bytes written after half a message would be taken by the peer as the
    // rest of that message.
    EXPECT_FALSE(run(ctx, s->send_bytes(bytes_of("after"))).ok());
    EXPECT_EQ(log.count_containing("WebSocket protocol error"), 0u);
  }
}

}  // namespace
}  // namespace zyk_common::websocket
