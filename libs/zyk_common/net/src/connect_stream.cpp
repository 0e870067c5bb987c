#include "zyk_common/connect_stream.hpp"

#include <string>

#include "zyk_common/proxy.hpp"
#include "zyk_common/websocket.hpp"
#include "zyk_common/webrtc/webrtc_stream.hpp"

namespace zyk_common::socket_client {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

namespace {
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
}  // namespace

Awaitable<Result<stream::Stream>> connect_stream(std::string_view endpoint, uint64_t limit_ms,
                                                 const ConnectStreamInputs& inputs) {
  if (starts_with(endpoint, "webrtc://")) {
    auto rtc = co_await webrtc::WebRtcStream::connect(std::string(endpoint), limit_ms, false);
    if (!rtc) co_return std::move(rtc).take_error();
    co_return stream::Stream(std::make_unique<webrtc::WebRtcStream>(std::move(*rtc)));
  }
  std::string url = websocket_url(endpoint, inputs.websocket);
  if (starts_with(url, "ws://") || starts_with(url, "wss://")) {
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
Awaitable<Result<stream::Stream>> connect_stream_owned(std::string endpoint, uint64_t limit_ms,
                                                       const ConnectStreamInputs& inputs) {
  co_return co_await connect_stream(std::string_view(endpoint), limit_ms, inputs);
}
}  // namespace detail

}  // namespace zyk_common::socket_client
