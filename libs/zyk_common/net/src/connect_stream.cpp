/*
 * Opens a stream to a textual endpoint by picking one transport and handing it the time limit.
 * Connectors from the inputs get the first choice, by prefix; next come WebSocket URLs, given as
 * such or produced by websocket_url from a plain address; the rest goes over TCP, directly or
 * through the proxy. The choice is final: a transport's error is returned, and no other transport
 * is tried.
 */
#include "zyk_common/connect_stream.hpp"

#include <string>

#include "zyk_common/proxy.hpp"
#include "zyk_common/websocket.hpp"

namespace zyk_common::socket_client {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

namespace {

bool endpoint_has_prefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The scheme of "<scheme>://..." (a letter, then letters, digits, "+", "-"
// or "."), or nothing.
std::string_view endpoint_scheme(std::string_view endpoint) {
  size_t end = endpoint.find("://");
  if (end == std::string_view::npos || end == 0) return {};
  std::string_view scheme = endpoint.substr(0, end);
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(scheme[0])) return {};
  for (char c : scheme) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return scheme;
}

}  // namespace

Awaitable<Result<stream::Stream>> connect_stream(std::string_view endpoint, uint64_t limit_ms,
                                                 const ConnectStreamInputs& inputs) {
  for (const auto& connector : inputs.connectors) {
    if (endpoint_has_prefix(endpoint, connector.prefix))
      co_return co_await connector.connect(std::string(endpoint), limit_ms);
  }
  std::string_view scheme = endpoint_scheme(endpoint);
  if (!scheme.empty() && scheme != "ws" && scheme != "wss") {
    co_return make_error(ErrorKind::InvalidInput,
                         "no transport for " + std::string(scheme) + ":// endpoints here");
  }
  std::string url = websocket_url(endpoint, inputs.websocket);
  if (endpoint_has_prefix(url, "ws://") || endpoint_has_prefix(url, "wss://")) {
    auto ws = co_await websocket::WsStream::connect(std::move(url), limit_ms, inputs.trust);
    if (!ws) co_return std::move(ws).take_error();
    co_return stream::Stream(std::move(*ws));
  }
  // A named local: g++ 12 destroys a braced temporary inside a co_await
  // expression twice.
  proxy::ConnectInputs proxy_inputs{inputs.resolver, inputs.proxy_resolver, inputs.trust};
  auto framed = co_await proxy::connect_tcp_via_proxy(std::string(endpoint), std::nullopt, limit_ms,
                                                      std::move(proxy_inputs));
  if (!framed) co_return std::move(framed).take_error();
  co_return stream::Stream(std::move(*framed));
}

namespace detail {
// Taking the string by value keeps the text alive in this coroutine's frame while connect_stream,
// which holds only a view, is suspended. `inputs` remains a reference and must outlive the call.
Awaitable<Result<stream::Stream>> connect_stream_owned(std::string endpoint, uint64_t limit_ms,
                                                       const ConnectStreamInputs& inputs) {
  co_return co_await connect_stream(std::string_view(endpoint), limit_ms, inputs);
}
}  // namespace detail

}  // namespace zyk_common::socket_client
