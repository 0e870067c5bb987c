// Any reply to a CONNECT request, in any chunking: a clear error or a
// tunnel; the head is bounded, and a tunnel hands over exactly the bytes
// after the head.
//
// Input: byte 0 the number of chunk sizes n, then n sizes, then the reply.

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
  size_t n = std::min<size_t>(data[0], size - 1);
  std::vector<uint8_t> sizes(data + 1, data + 1 + n);
  std::string reply(reinterpret_cast<const char*>(data + 1 + n), size - 1 - n);
  auto transport = std::make_unique<fuzz_support::MemoryTransport>(reply, sizes);
  auto* memory = transport.get();
  proxy::Proxy p;
  auto tunnel = fuzz_support::run(
      proxy::detail::http_connect_exchange(std::move(transport), proxy::DomainTarget{"targethost", 80}, p));
  if (!tunnel) {
    check(!tunnel.error().text.empty());
    return 0;
  }
  size_t head_end = reply.find("\r\n\r\n");
  check(head_end != std::string::npos && head_end + 4 <= proxy::detail::kMaxReplyHead);
  // What the tunnel reads first is what followed the head.
  std::string after;
  std::vector<uint8_t> buf(512);
  for (;;) {
    auto got = fuzz_support::run((*tunnel)->read_some(buf));
    check(got.ok());
    if (*got == 0) break;
    after.append(reinterpret_cast<const char*>(buf.data()), *got);
  }
  check(after == reply.substr(head_end + 4));
  (void)memory;
  return 0;
}
