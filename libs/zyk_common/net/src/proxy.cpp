#include "zyk_common/proxy.hpp"

#include "zyk_common/config.hpp"

namespace zyk_common::proxy {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

Awaitable<Result<tcp::FramedStream>> connect_tcp_via_proxy(std::string target,
                                                           std::optional<SocketAddr> local, uint64_t limit_ms,
                                                           tcp::Resolver resolver) {
  if (config::get_socks()) {
    co_return make_error(
        ErrorKind::Other,
        "Connecting through a proxy is not supported yet; not connecting to " + target + " directly either");
  }
  co_return co_await tcp::tcp_connect_timeout(std::move(target), local, limit_ms, std::move(resolver));
}

}  // namespace zyk_common::proxy
