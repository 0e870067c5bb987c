#pragma once

// Every TCP connection to a server is opened here: directly, or through the
// configured HTTP, HTTPS or SOCKS5 proxy. Asynchronous code only: this
// header brings in Boost.Asio. OpenSSL stays in the sources.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <result/result.hpp>

#include "zyk_common/framed_stream.hpp"
#include "zyk_common/lib_time.hpp"
#include "zyk_common/net.hpp"
#include "zyk_common/proxy_settings.hpp"
#include "zyk_common/verifier.hpp"

namespace zyk_common::proxy {

// What a connection reads besides the target: the seams that keep DNS and
// the machine's trust stores out of tests. Empty members mean the system's.
struct ConnectInputs {
  tcp::Resolver resolver;                  // the direct path
  Proxy::BlockingResolver proxy_resolver;  // a proxy's host name
  verifier::TlsTrust trust;                // the roots of both TLS kinds (HTTPS proxies)
};

// Without a proxy record (config::get_socks) this is tcp_connect_timeout.
// With one, the connection runs through that proxy and only through it
// (nothing falls back to a direct connection): an HTTP proxy's CONNECT
// tunnel, an HTTPS proxy's CONNECT tunnel inside TLS (the in-process TLS
// first, the platform TLS once after it fails, unless a kind is
// remembered for the proxy), or a SOCKS5 tunnel. Each network step gets
// `limit_ms` of its own and fails with "deadline has elapsed". The
// record's user name and password replace the URL's credentials when both
// are non-empty. The FramedStream's local address is that of the TCP
// connection carrying the tunnel. Errors carry the ProxyError texts, with
// credentials redacted.
Awaitable<zyk::Result<tcp::FramedStream>> connect_tcp_via_proxy(std::string target,
                                                                std::optional<SocketAddr> local,
                                                                uint64_t limit_ms, ConnectInputs inputs = {});

// The steps of a proxied connection, over any Transport (tests and fuzz
// targets drive them over in-memory streams).
namespace detail {

// The largest CONNECT reply head read; one more byte is an error.
inline constexpr size_t kMaxReplyHead = 4096;

// Writes http_connect_request for `target` and reads the reply head. A 200
// gives the tunnel: `conn` with whatever the proxy sent after the head
// delivered first. Errors: the ProxyError texts ("The HTTP code is not
// equal 200: 407", "The end of file is reached", ...), "IO Error: write
// zero" for a write that takes nothing.
Awaitable<zyk::Result<std::unique_ptr<tcp::Transport>>> http_connect_exchange(
    std::unique_ptr<tcp::Transport> conn, const TargetAddr& target, const Proxy& proxy);

// Parses a complete reply head (ending in CR LF CR LF) as an HTTP/1.x
// response with 16 header slots: nothing for 200, else the ProxyError
// (HttpParseError, NoHttpCode, HttpCode200).
std::optional<ProxyError> check_connect_reply(std::string_view head);

// The SOCKS5 client (RFC 1928, with RFC 1929 user name and password): the
// greeting offers 0 alone, or 0 and 2 with credentials; a domain target
// goes as address type 3 and is never resolved here. On success `conn`
// carries the caller's bytes.
Awaitable<zyk::Result<void>> socks5_connect(tcp::Transport& conn, const TargetAddr& target,
                                            const std::optional<ProxyAuth>& auth);

}  // namespace detail

}  // namespace zyk_common::proxy
