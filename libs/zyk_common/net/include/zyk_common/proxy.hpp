#pragma once

// Every TCP connection to a server is opened here: directly, or through the
// configured proxy. Asynchronous code only: this header brings in
// Boost.Asio.

#include <cstdint>
#include <optional>
#include <string>

#include <result/result.hpp>

#include "zyk_common/framed_stream.hpp"
#include "zyk_common/lib_time.hpp"
#include "zyk_common/net.hpp"

namespace zyk_common::proxy {

// Without a proxy record (config::get_socks) this is tcp_connect_timeout.
// With one it fails with a clear error: connections through a proxy are not
// built yet, and a silent direct connection would bypass the user's proxy.
Awaitable<zyk::Result<tcp::FramedStream>> connect_tcp_via_proxy(std::string target,
                                                                std::optional<SocketAddr> local,
                                                                uint64_t limit_ms,
                                                                tcp::Resolver resolver = {});

}  // namespace zyk_common::proxy
