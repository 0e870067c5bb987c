#pragma once

// An in-process WebSocket server (Beast), ws:// or wss://: on each
// connection it sends the scripted messages, then echoes every message it
// receives (binary as binary, text as text). Scriptable upgrade answers
// (301, 404, none) come from the scripted HTTP server of
// proxy_test_servers.hpp.

#include <memory>
#include <string>
#include <vector>

#include "tls_test_servers.hpp"

namespace wire_test {

struct WsMessage {
  enum class Kind { Binary, Text, Ping, Close, Raw } kind = Kind::Binary;
  std::string data;  // Raw: bytes written to the connection under the WebSocket
};

struct WsServerScript {
  std::vector<WsMessage> first;
  bool read = true;  // false: never read (a stalled peer)
  std::shared_ptr<int> connections = std::make_shared<int>(0);
};

// `tls` null: ws://. Compiled once (websocket_test_servers.cpp): the Beast
// stream instantiations are the slowest code of the test servers to build.
zyk_common::Awaitable<void> ws_server(tcp::acceptor& acceptor, std::shared_ptr<asio::ssl::context> tls,
                                      WsServerScript script);

}  // namespace wire_test
