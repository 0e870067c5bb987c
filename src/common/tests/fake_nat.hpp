/*
 * Stands in for both ends of a NAT probe so a test can compare what each port saw. The constructor
 * binds the two listeners and spawns one coroutine per port on the caller's io_context, so nothing
 * is answered until that context runs. Each coroutine follows its own PortScript and writes to its
 * own Seen, which the test reads through main_seen() and below_seen().
 */
#pragma once

// Test-only: the NAT test's two server ports, P and P-1, on 127.0.0.1. Each
// answers a TestNatRequest by its script and records the source port it saw
// and the serial it was sent.

#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "wire_test_servers.hpp"
#include <zyk_common/framed_stream.hpp>
#include <zyk_common/rendezvous.hpp>

namespace nat_test_fake {

namespace asio = boost::asio;
namespace rv = zyk_common::rendezvous;

// The port and update go into a TestNatResponse, so they have no effect in the Close and
// OtherMessage modes.
struct PortScript {
  enum class Mode { Answer, Close, KeyExchangeFirst, TwoKeyExchanges, OtherMessage };
  Mode mode = Mode::Answer;
  int32_t port = 40000;
  std::optional<rv::ConfigUpdate> update;
};

// The first two members grow with every accepted connection. A serial is added only when a
// TestNatRequest was parsed, so that list can be shorter.
struct Seen {
  int connections = 0;
  std::vector<uint16_t> source_ports;
  std::vector<int32_t> serials;
};

class FakeNatServer {
 public:
  FakeNatServer(asio::io_context& ctx, PortScript main, PortScript below)
      : scripts_{std::move(main), std::move(below)},
        seen_{std::make_shared<Seen>(), std::make_shared<Seen>()} {
    // P and P-1 must both be free: take any port as P-1 and try the next.
    for (int tries = 0; tries < 100 && !main_; ++tries) {
      asio::ip::tcp::acceptor below_acc = wire_test::listen_on(ctx, "127.0.0.1");
      uint16_t p = static_cast<uint16_t>(below_acc.local_endpoint().port() + 1);
      asio::ip::tcp::acceptor main_acc(ctx);
      boost::system::error_code ec;
      main_acc.open(asio::ip::tcp::v4(), ec);
      main_acc.bind({asio::ip::make_address("127.0.0.1"), p}, ec);
      // Leaving the pass destroys both local acceptors, which frees the lower port before the next
      // try picks another.
      if (ec) continue;
      main_acc.listen(16, ec);
      if (ec) continue;
      main_.emplace(std::move(main_acc));
      below_.emplace(std::move(below_acc));
    }
    // The coroutines hold references to the acceptors inside this object, so it must stay in place
    // and alive for as long as the context runs them.
    asio::co_spawn(ctx, serve(*main_, scripts_[0], seen_[0]), asio::detached);
    asio::co_spawn(ctx, serve(*below_, scripts_[1], seen_[1]), asio::detached);
  }
  // "127.0.0.1:P"
  std::string address() const { return wire_test::endpoint_text(*main_); }
  const Seen& main_seen() const { return *seen_[0]; }
  const Seen& below_seen() const { return *seen_[1]; }

 private:
  // Serves one connection at a time: a second client is not accepted until the first has closed or
  // been dropped. Script and record are taken by value, with the record shared through its
  // pointer.
  static zyk_common::Awaitable<void> serve(asio::ip::tcp::acceptor& acceptor, PortScript script,
                                           std::shared_ptr<Seen> seen) {
    while (true) {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      seen->connections += 1;
      seen->source_ports.push_back(socket.remote_endpoint().port());
      zyk_common::tcp::FramedStream stream(zyk_common::tcp::make_tcp_transport(std::move(socket)),
                                           wire_test::socket_addr(acceptor));
      auto frame = co_await stream.next();
      // Dropping out of the pass destroys the stream and so closes the connection, with the
      // connection already counted.
      if (!frame || !frame->ok()) continue;
      auto msg = rv::parse_rendezvous_message(frame->value().span());
      if (msg.ok()) {
        if (auto* req = rv::get_body<rv::body_field::kTestNatRequest>(*msg))
          seen->serials.push_back(req->serial);
      }
      using Mode = PortScript::Mode;
      // Tested after the request is read, so a port that closes without answering still records
      // the serial it was sent.
      if (script.mode == Mode::Close) continue;
      // The lambda refers to this pass's stream, so each send has to be awaited before the pass
      // ends. A message that cannot be written is skipped.
      auto send = [&stream](const rv::RendezvousMessage& m) -> zyk_common::Awaitable<void> {
        auto bytes = rv::write_rendezvous_message(m);
        if (bytes.ok()) co_await stream.send(*bytes);
      };
      rv::RendezvousMessage kx;
      rv::set_body<rv::body_field::kKeyExchange>(kx).version = 1;
      // The key exchange messages come before the normal answer, so a client that copes with them
      // still finds its response on the same connection.
      if (script.mode == Mode::KeyExchangeFirst || script.mode == Mode::TwoKeyExchanges) co_await send(kx);
      if (script.mode == Mode::TwoKeyExchanges) co_await send(kx);
      rv::RendezvousMessage answer;
      if (script.mode == Mode::OtherMessage) {
        rv::set_body<rv::body_field::kTestNatRequest>(answer).serial = 1;
      } else {
        auto& r = rv::set_body<rv::body_field::kTestNatResponse>(answer);
        r.port = script.port;
        r.config_update = script.update;
      }
      co_await send(answer);
      // Hold until the client closes.
      co_await stream.next();
    }
  }

  PortScript scripts_[2];
  std::shared_ptr<Seen> seen_[2];
  std::optional<asio::ip::tcp::acceptor> main_;
  std::optional<asio::ip::tcp::acceptor> below_;
};

}  // namespace nat_test_fake
