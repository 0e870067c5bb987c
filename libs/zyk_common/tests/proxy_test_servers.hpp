#pragma once

// In-process proxies for the connection tests, on the test's io_context:
// an HTTP CONNECT proxy with scriptable replies and a SOCKS5 proxy with and
// without credentials. Past a successful exchange both echo what they
// receive, so a tunnel can be checked end to end without a target server.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/read.hpp>

#include "wire_test_servers.hpp"

namespace wire_test {

// Reads up to and including the first CR LF CR LF (at most 64 KiB).
inline zyk_common::Awaitable<std::string> read_request_head(tcp::socket& socket) {
  std::string head;
  char c = 0;
  while (head.size() < 65536 && !head.ends_with("\r\n\r\n")) {
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(&c, 1), kNoThrow);
    if (ec || n == 0) co_return head;
    head += c;
  }
  co_return head;
}

struct HttpProxyScript {
  // Sent whole once the request head is in; empty: never answer.
  std::string reply;
  // After the reply: echo (a tunnel) or close.
  bool tunnel = true;
  // Every request head received, one per connection.
  std::shared_ptr<std::vector<std::string>> heads = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<int> connections = std::make_shared<int>(0);
};

inline zyk_common::Awaitable<void> http_proxy_session(tcp::socket socket, HttpProxyScript script) {
  std::string head = co_await read_request_head(socket);
  script.heads->push_back(head);
  if (script.reply.empty()) {
    std::vector<uint8_t> sink(1024);
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kNoThrow);
      if (ec) co_return;
    }
  }
  auto [wec, written] = co_await asio::async_write(socket, asio::buffer(script.reply), kNoThrow);
  if (wec || !script.tunnel) co_return;
  co_await echo_session(std::move(socket));
}

inline zyk_common::Awaitable<void> http_proxy_server(tcp::acceptor& acceptor, HttpProxyScript script) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec) co_return;
    ++*script.connections;
    asio::co_spawn(acceptor.get_executor(), http_proxy_session(std::move(socket), script), asio::detached);
  }
}

struct Socks5Script {
  // The method the proxy selects; -1: 2 when credentials were offered
  // and 0 otherwise, as a real proxy would.
  int method = -1;
  uint8_t version = 5;
  uint8_t auth_status = 0;
  uint8_t reply_status = 0;
  uint8_t reply_address_type = 1;
  // What the client sent: the greeting, the RFC 1929 exchange (if any) and
  // the request.
  std::shared_ptr<std::vector<uint8_t>> greeting = std::make_shared<std::vector<uint8_t>>();
  std::shared_ptr<std::vector<uint8_t>> auth = std::make_shared<std::vector<uint8_t>>();
  std::shared_ptr<std::vector<uint8_t>> request = std::make_shared<std::vector<uint8_t>>();
};

inline zyk_common::Awaitable<void> socks5_proxy_session(tcp::socket socket, Socks5Script s) {
  auto read_n = [&socket](size_t n) -> zyk_common::Awaitable<std::vector<uint8_t>> {
    std::vector<uint8_t> out(n);
    auto [ec, got] = co_await asio::async_read(socket, asio::buffer(out), kNoThrow);
    if (ec) out.clear();
    co_return out;
  };
  auto append = [](std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
  };
  auto head = co_await read_n(2);
  if (head.size() != 2) co_return;
  append(*s.greeting, head);
  auto methods = co_await read_n(head[1]);
  append(*s.greeting, methods);
  uint8_t method = s.method >= 0 ? static_cast<uint8_t>(s.method) : (head[1] == 2 ? 2 : 0);
  uint8_t choice[2] = {s.version, method};
  co_await asio::async_write(socket, asio::buffer(choice), kNoThrow);
  if (s.version != 5 || method == 0xff) co_return;
  if (method == 2) {
    auto v_len = co_await read_n(2);
    if (v_len.size() != 2) co_return;
    append(*s.auth, v_len);
    auto user = co_await read_n(v_len[1]);
    append(*s.auth, user);
    auto p_len = co_await read_n(1);
    append(*s.auth, p_len);
    auto pass = co_await read_n(p_len.empty() ? 0 : p_len[0]);
    append(*s.auth, pass);
    uint8_t status[2] = {1, s.auth_status};
    co_await asio::async_write(socket, asio::buffer(status), kNoThrow);
    if (s.auth_status != 0) co_return;
  }
  auto req = co_await read_n(4);
  if (req.size() != 4) co_return;
  append(*s.request, req);
  size_t addr_len = req[3] == 1 ? 4 : req[3] == 4 ? 16 : 0;
  if (req[3] == 3) {
    auto len = co_await read_n(1);
    append(*s.request, len);
    addr_len = len.empty() ? 0 : len[0];
  }
  append(*s.request, co_await read_n(addr_len + 2));
  std::vector<uint8_t> reply{5, s.reply_status, 0, s.reply_address_type};
  if (s.reply_address_type == 1) reply.insert(reply.end(), {127, 0, 0, 1});
  if (s.reply_address_type == 3) reply.insert(reply.end(), {3, 'a', 'b', 'c'});
  reply.insert(reply.end(), {0x04, 0x38});
  co_await asio::async_write(socket, asio::buffer(reply), kNoThrow);
  if (s.reply_status != 0 || (s.reply_address_type != 1 && s.reply_address_type != 3)) co_return;
  co_await echo_session(std::move(socket));
}

inline zyk_common::Awaitable<void> socks5_proxy_server(tcp::acceptor& acceptor, Socks5Script script) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), socks5_proxy_session(std::move(socket), script), asio::detached);
  }
}

}  // namespace wire_test
