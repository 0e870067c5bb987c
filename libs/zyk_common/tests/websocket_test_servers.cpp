/*
 * Serves scripted WebSocket sessions over plain TCP or TLS. ws_server accepts connections and
 * spawns a ws_session for each, which builds the matching stream, completes TLS first where
 * needed, and hands it to ws_serve for the upgrade, the script and the echo. An error ends only
 * its own session.
 */
#include "websocket_test_servers.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace wire_test {

namespace beast = boost::beast;

namespace {

template <typename Next>
zyk_common::Awaitable<void> ws_serve(beast::websocket::stream<Next>& ws, WsServerScript script) {
  auto [aec] = co_await ws.async_accept(kNoThrow);
  if (aec) co_return;
  for (const auto& m : script.first) {
    boost::system::error_code ec;
    switch (m.kind) {
      case WsMessage::Kind::Binary:
      case WsMessage::Kind::Text: {
        // The text flag stays set on the stream until changed, so it is chosen before each write.
        ws.text(m.kind == WsMessage::Kind::Text);
        std::tie(ec, std::ignore) = co_await ws.async_write(asio::buffer(m.data), kNoThrow);
        break;
      }
      case WsMessage::Kind::Ping:
        std::tie(ec) = co_await ws.async_ping({}, kNoThrow);
        break;
      case WsMessage::Kind::Close:
        std::tie(ec) = co_await ws.async_close(beast::websocket::close_code::normal, kNoThrow);
        co_return;
      case WsMessage::Kind::Raw:
        std::tie(ec, std::ignore) =
            co_await asio::async_write(ws.next_layer(), asio::buffer(m.data), kNoThrow);
        break;
    }
    if (ec) co_return;
  }
  if (!script.read) {
    // Holds the connection open; Beast answers pings only during a read, so they go unanswered
    // too.
    co_await asio::steady_timer(ws.get_executor(), std::chrono::hours(1)).async_wait(kNoThrow);
    co_return;
  }
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, kNoThrow);
    if (ec) co_return;
    ws.text(ws.got_text());
    auto [wec, w] = co_await ws.async_write(buffer.data(), kNoThrow);
    if (wec) co_return;
    // async_read appends to the buffer, so without this the next echo would repeat earlier
    // messages.
    buffer.consume(buffer.size());
  }
}

zyk_common::Awaitable<void> ws_session(tcp::socket socket, std::shared_ptr<asio::ssl::context> tls,
                                              WsServerScript script) {
  if (!tls) {
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    co_await ws_serve(ws, script);
    co_return;
  }
  beast::websocket::stream<SslSocket> ws(std::move(socket), *tls);
  auto [hec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, kNoThrow);
  if (hec) co_return;
  co_await ws_serve(ws, script);
}

}  // namespace

zyk_common::Awaitable<void> ws_server(tcp::acceptor& acceptor, std::shared_ptr<asio::ssl::context> tls,
                                      WsServerScript script) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec) co_return;
    ++*script.connections;
    asio::co_spawn(acceptor.get_executor(), ws_session(std::move(socket), tls, script), asio::detached);
  }
}

}  // namespace wire_test
