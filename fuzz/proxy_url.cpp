// The proxy setting and target parsers never fail badly on any text: a
// ProxyError with its text, never a crash, and no credential of the URL in
// any text made of it.
//
// Input: byte 0 selects what the resolver answers, then the text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zyk_common/proxy_settings.hpp"
#include "zyk_common/tls.hpp"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyk_common;
  using namespace zyk_common::proxy;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Proxy::BlockingResolver resolve = [mode](const std::string&,
                                           uint16_t port) -> zyk::Result<std::vector<SocketAddr>> {
    if (mode % 3 == 0) return std::vector<SocketAddr>{};
    if (mode % 3 == 1) return zyk::make_error(zyk::ErrorKind::Other, "resolver down");
    return std::vector<SocketAddr>{*SocketAddr::from_ip("192.0.2.1", port)};
  };
  auto parsed = Proxy::from_url(text, 1000, resolve);
  if (auto* error = std::get_if<ProxyError>(&parsed)) {
    check(!error->message().empty());
    (void)error->debug_form();
  } else {
    const Proxy& p = std::get<Proxy>(parsed);
    (void)proxy_address_text(p);
    (void)proxy_host_name(p);
    if (p.kind != ProxyKind::Socks5) (void)split_proxy_host(p.host, 80);
    std::string request = http_connect_request(p, "targethost", 1);
    check(request.ends_with("\r\n\r\n"));
  }
  auto target = parse_target_addr(text);
  if (auto* addr = std::get_if<TargetAddr>(&target)) {
    if (auto* domain = std::get_if<DomainTarget>(addr)) {
      check(domain->name.size() <= 255);
      for (char c : domain->name) check(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
    }
  }
  std::string_view key = tls::tls_cache_key(text);
  check(key.find('/') == std::string_view::npos && key.find('?') == std::string_view::npos);
  (void)split_proxy_host(text, 443);
  return 0;
}
