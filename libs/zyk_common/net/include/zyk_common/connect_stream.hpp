#pragma once

// Opening a Stream from an endpoint text. Asynchronous code only: this
// header brings in Boost.Asio.

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>

#include "zyk_common/framed_stream.hpp"
#include "zyk_common/lib_time.hpp"
#include "zyk_common/proxy_settings.hpp"
#include "zyk_common/socket_client.hpp"
#include "zyk_common/stream.hpp"
#include "zyk_common/verifier.hpp"

namespace zyk_common::socket_client {

// Opens the Stream of an endpoint that begins with `prefix` on a transport
// a module above this one carries ("webrtc://": with_webrtc() of
// zyk_common_stream_webrtc).
struct EndpointConnector {
  std::string prefix;
  std::function<Awaitable<zyk::Result<stream::Stream>>(std::string endpoint, uint64_t limit_ms)> connect;
};

// What connect_stream reads besides the endpoint.
struct ConnectStreamInputs {
  WebSocketUrlInputs websocket = store_websocket_url_inputs();
  tcp::Resolver resolver;                         // empty: the system resolver
  proxy::Proxy::BlockingResolver proxy_resolver;  // a proxy's host name; empty: the system's
  verifier::TlsTrust trust;                       // the roots of both TLS kinds; empty: the system's
  std::vector<EndpointConnector> connectors;      // none: TCP and WebSocket only
};

// Tests in this order: an endpoint that begins with the prefix of one of
// `inputs.connectors` takes that connector's path (the first that
// matches); else one of another scheme ("<scheme>://", other than ws and
// wss) fails with "no transport for <scheme>:// endpoints here"; else
// when websocket_url(endpoint) gives a "ws://" or "wss://" URL, the
// WebSocket path; else a TCP connection to the endpoint itself (not the
// URL) through connect_tcp_via_proxy, each step within `limit_ms`. Adds no
// default port; nothing falls back to another path.
Awaitable<zyk::Result<stream::Stream>> connect_stream(std::string_view endpoint, uint64_t limit_ms,
                                                      const ConnectStreamInputs& inputs);

// A value that is not text itself but has a text form: its `to_string()`
// (a SocketAddr, for one).
template <typename T>
concept HasTextForm = !std::convertible_to<const T&, std::string_view> && requires(const T& value) {
  { value.to_string() } -> std::convertible_to<std::string>;
};

namespace detail {
// connect_stream over a text that the task owns.
Awaitable<zyk::Result<stream::Stream>> connect_stream_owned(std::string endpoint, uint64_t limit_ms,
                                                            const ConnectStreamInputs& inputs);
}  // namespace detail

// connect_stream on `endpoint`'s text form, taken when this is called (the
// value need not outlive the call; `inputs` must outlive the task, as for
// the text form); behaves exactly as the text form.
template <HasTextForm T>
Awaitable<zyk::Result<stream::Stream>> connect_stream(const T& endpoint, uint64_t limit_ms,
                                                      const ConnectStreamInputs& inputs) {
  return detail::connect_stream_owned(std::string(endpoint.to_string()), limit_ms, inputs);
}

}  // namespace zyk_common::socket_client
