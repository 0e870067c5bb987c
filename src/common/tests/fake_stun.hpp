/*
 * Builds a scripted STUN server for tests. Constructing the server binds its socket and starts a
 * receive loop that progresses while the io_context runs. The loop counts each datagram, applies
 * the script, and sends back to the sender what the answer builder makes from the request's own
 * header.
 */
#pragma once

// Test-only: a STUN responder on [::1] that answers Binding requests by its
// script: the mapped address as XOR-MAPPED-ADDRESS or MAPPED-ADDRESS, an
// IPv4 answer, another transaction's answer, nothing for the first N
// requests, or nothing at all.

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace stun_test {

namespace asio = boost::asio;
using asio::ip::udp;

struct StunScript {
  enum class Mode { XorMapped, Mapped, Ipv4, WrongTransaction, Silent };
  Mode mode = Mode::XorMapped;
  int drop_first = 0;
  std::string mapped_ip = "2001:db8::9";
  uint16_t mapped_port = 5000;
};

struct StunSeen {
  int requests = 0;
};

// A success response to `request` carrying the scripted address.
inline std::vector<uint8_t> stun_answer(const std::vector<uint8_t>& request, const StunScript& s) {
  bool xored = s.mode != StunScript::Mode::Mapped;
  bool v4 = s.mode == StunScript::Mode::Ipv4;
  size_t addr_len = v4 ? 4 : 16;
  // Message header, then 4 bytes of attribute header and 4 of family and port, then the address:
  // 44 bytes for IPv6, 32 for IPv4.
  std::vector<uint8_t> out(20 + 8 + addr_len, 0);
  out[0] = 0x01;
  out[1] = 0x01;
  size_t len = out.size() - 20;
  out[2] = static_cast<uint8_t>(len >> 8);
  out[3] = static_cast<uint8_t>(len);
  for (size_t i = 4; i < 20 && i < request.size(); ++i) out[i] = request[i];
  // Must precede the XOR below, which then masks an IPv6 address with the altered transaction id.
  if (s.mode == StunScript::Mode::WrongTransaction) out[19] ^= 0xFF;
  uint8_t addr[16] = {};
  ::inet_pton(v4 ? AF_INET : AF_INET6, v4 ? "192.0.2.1" : s.mapped_ip.c_str(), addr);
  uint16_t port = s.mapped_port;
  if (xored) {
    // The port is masked with the cookie's upper half: 5000 (0x1388) becomes 0x329A.
    port ^= 0x2112;
    for (size_t i = 0; i < addr_len; ++i) addr[i] ^= out[4 + i];
  }
  uint16_t attr = xored ? 0x0020 : 0x0001;
  out[20] = static_cast<uint8_t>(attr >> 8);
  out[21] = static_cast<uint8_t>(attr);
  out[22] = 0;
  // Excludes the attribute's own 4-byte header: 20 for IPv6, 8 for IPv4.
  out[23] = static_cast<uint8_t>(4 + addr_len);
  out[24] = 0;
  out[25] = v4 ? 1 : 2;
  out[26] = static_cast<uint8_t>(port >> 8);
  out[27] = static_cast<uint8_t>(port);
  for (size_t i = 0; i < addr_len; ++i) out[28 + i] = addr[i];
  return out;
}

class FakeStun {
 public:
  FakeStun(asio::io_context& ctx, StunScript script)
      : socket_(ctx, udp::endpoint(asio::ip::make_address("::1"), 0)),
        script_(script),
        seen_(std::make_shared<StunSeen>()) {
    // The loop reaches members through this, so the object must not be moved afterwards.
    asio::co_spawn(ctx, serve(), asio::detached);
  }
  std::string server() const { return "[::1]:" + std::to_string(socket_.local_endpoint().port()); }
  const StunSeen& seen() const { return *seen_; }

 private:
  asio::awaitable<void> serve() {
    std::vector<uint8_t> buf(2048);
    while (true) {
      udp::endpoint from;
      size_t n = co_await socket_.async_receive_from(asio::buffer(buf), from, asio::use_awaitable);
      // Counted before any filtering, so short and unanswered datagrams count too; with drop_first
      // 2, the third is the first that can be answered.
      seen_->requests += 1;
      if (n < 20 || script_.mode == StunScript::Mode::Silent) continue;
      if (seen_->requests <= script_.drop_first) continue;
      auto answer =
          stun_answer(std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<long>(n)), script_);
      co_await socket_.async_send_to(asio::buffer(answer), from, asio::use_awaitable);
    }
  }
  udp::socket socket_;
  StunScript script_;
  std::shared_ptr<StunSeen> seen_;
};

}  // namespace stun_test
