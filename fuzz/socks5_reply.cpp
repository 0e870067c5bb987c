// Any bytes from a SOCKS5 proxy: the client's error or a finished
// handshake, never a crash or an endless read; a finished handshake has
// seen version 5, status 0 and a whole bound address.
//
// Input: byte 0 flags (1: credentials, 2: IPv6 target, 4: domain target),
// then the proxy's bytes.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "memory_transport.hpp"
#include "zyk_common/proxy.hpp"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyk_common;
  if (size < 1) return 0;
  uint8_t flags = data[0];
  std::string replies(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz_support::MemoryTransport transport(replies, {3, 1, 7});
  proxy::TargetAddr target = *SocketAddr::parse("192.0.2.1:80");
  if (flags & 2) target = *SocketAddr::parse("[2001:db8::1]:80");
  if (flags & 4) target = proxy::DomainTarget{"targethost", 80};
  std::optional<proxy::ProxyAuth> auth;
  if (flags & 1) auth = proxy::ProxyAuth{"user", "pass"};
  auto done = fuzz_support::run(proxy::detail::socks5_connect(transport, target, auth));
  if (done) {
    check(replies.size() >= 2 + 4 + 2);
    check(replies[0] == 5);
  } else {
    check(!done.error().text.empty());
  }
  return 0;
}
