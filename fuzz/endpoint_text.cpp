// The endpoint functions never fail and never overflow on any text or
// offset. Build with UBSan (scripts/fuzz does) to catch signed overflow.
//
// Input: bytes 0..3 the offset (little-endian), byte 4 option flags, then
// the endpoint text, a NUL, and the rendezvous server text.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zyk_common/socket_client.hpp"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyk_common::socket_client;
  if (size < 5) return 0;
  uint32_t raw = 0;
  std::memcpy(&raw, data, 4);
  int32_t amount = static_cast<int32_t>(raw);
  uint8_t flags = data[4];
  std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
  size_t nul = rest.find('\0');
  std::string endpoint(rest.substr(0, nul));
  std::string server(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1));

  auto parts = split_host_port(endpoint);
  if (parts) check(parts->port > 0);
  std::string moved = offset_port(endpoint, amount);
  if (!parts) check(moved == endpoint);
  std::string with_port = add_default_port(endpoint, kRendezvousPort);
  check(!with_port.empty());

  WebSocketUrlInputs inputs;
  inputs.get_option = [flags](const std::string& key) -> std::string {
    if (key == "allow-websocket") return (flags & 1) ? "Y" : "N";
    if (key == "api-server") return (flags & 2) ? "https://api.example" : "";
    return "";
  };
  inputs.get_rendezvous_server = [&server] { return server; };
  std::string url = websocket_url(endpoint, inputs);
  if (!(flags & 1)) check(url == endpoint);
  return 0;
}
