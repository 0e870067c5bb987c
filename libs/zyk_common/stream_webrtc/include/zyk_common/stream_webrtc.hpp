#pragma once

// Stream's WebRtc alternative and connect_stream's "webrtc://" path: what
// joins zyk_common_net's Stream to zyk_common_webrtc's WebRtcStream. A
// program links this module when it opens WebRTC streams; without it the
// transport loads nothing of the WebRTC stack, and a "webrtc://" endpoint
// fails in connect_stream. Asynchronous code only: this header brings in
// Boost.Asio.

#include <memory>

#include "zyk_common/connect_stream.hpp"
#include "zyk_common/stream.hpp"

namespace zyk_common::webrtc {
class WebRtcStream;
}  // namespace zyk_common::webrtc

namespace zyk_common::stream {

// A Stream of the WebRtc kind over `rtc` (not null), which it owns: frames
// go through the data channel as they are, and set_stream_key follows
// WebRtcStream::set_key (mode 0 only marks it secured; mode 1 fails with
// "key exchange version 1 does not apply to WebRTC").
Stream webrtc_stream(std::unique_ptr<webrtc::WebRtcStream> rtc);

// The WebRtcStream of a stream that webrtc_stream made, else nullptr.
webrtc::WebRtcStream* as_webrtc(Stream& stream);

}  // namespace zyk_common::stream

namespace zyk_common::socket_client {

// The path of "webrtc://" endpoints: WebRtcStream::connect on the process's
// context within the time limit, never relay-only.
EndpointConnector webrtc_connector();

// `inputs` whose connectors begin with webrtc_connector(), so that
// connect_stream tests "webrtc://" first.
ConnectStreamInputs with_webrtc(ConnectStreamInputs inputs = {});

}  // namespace zyk_common::socket_client
