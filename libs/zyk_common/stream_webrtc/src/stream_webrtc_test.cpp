#include "zyk_common/stream_webrtc.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wire_test_servers.hpp"

namespace zyk_common::socket_client {
namespace {

using namespace wire_test;

// Inputs with WebSocket on and a resolver that records every name it is
// asked for, so that a test sees when a path fell through to TCP.
ConnectStreamInputs recording_inputs(std::shared_ptr<std::vector<std::string>> resolved) {
  ConnectStreamInputs in;
  in.websocket.get_option = [](const std::string& key) {
    return key == "allow-websocket" ? std::string("Y") : std::string();
  };
  in.websocket.get_rendezvous_server = [] { return std::string("rs.example:21116"); };
  in.resolver = [resolved](std::string target) -> Awaitable<zyk::Result<std::vector<SocketAddr>>> {
    resolved->push_back(target);
    co_return co_await tcp::system_resolver()(target);
  };
  return in;
}

// An endpoint value whose text form is all it offers.
struct NamedEndpoint {
  std::string text;
  std::string to_string() const { return text; }
};

TEST(ConnectStreamWithWebRtc, WebRtcEndpointsTakeTheWebRtcPathBeforeWebSocket) {
  struct Case {
    const char* name;
    std::string endpoint;
    const char* error;
  };
  const Case cases[] = {
      {"an offer without sdp",
       "webrtc://eyJ0eXBlIjoib2ZmZXIifQ==", "SessionDescription JSON: missing field `sdp`"},
      {"bad Base64", "webrtc://abc", "Failed to decode Base64 SDP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    auto resolved = std::make_shared<std::vector<std::string>>();
    const ConnectStreamInputs inputs = with_webrtc(recording_inputs(resolved));
    auto s = run(ctx, connect_stream(c.endpoint, 5000, inputs));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, c.error);
    EXPECT_TRUE(resolved->empty());  // no silent TCP connection

    // A value with a text form takes the same path.
    auto named = run(ctx, connect_stream(NamedEndpoint{c.endpoint}, 5000, inputs));
    ASSERT_FALSE(named.ok());
    EXPECT_EQ(named.error().text, c.error);
    EXPECT_TRUE(resolved->empty());
  }
}

TEST(ConnectStreamWithWebRtc, OtherEndpointsKeepTheirPaths) {
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  asio::co_spawn(ctx, echo_server(acceptor), asio::detached);
  auto resolved = std::make_shared<std::vector<std::string>>();
  ConnectStreamInputs inputs = with_webrtc(recording_inputs(resolved));
  inputs.websocket.get_option = [](const std::string&) { return std::string(); };
  const std::string endpoint = endpoint_text(acceptor);
  auto s = run(ctx, connect_stream(endpoint, 5000, inputs));
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(s->kind(), stream::Stream::Kind::Tcp);
  EXPECT_EQ(stream::as_webrtc(*s), nullptr);
  EXPECT_EQ(*resolved, std::vector<std::string>{endpoint});
}

}  // namespace
}  // namespace zyk_common::socket_client
