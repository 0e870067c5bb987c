/*
 * Wraps a WebRtcStream as a Carrier, so that a Stream can send, receive and set keys through it,
 * and offers the connector that opens such streams. Ownership runs one way: the connected object
 * moves to the heap, then into the carrier, then into the Stream.
 */
#include "zyk_common/stream_webrtc.hpp"

#include <string>
#include <utility>

#include <result/check.hpp>

#include "zyk_common/webrtc/webrtc_stream.hpp"

namespace zyk_common::stream {

namespace {

class WebRtcCarrier final : public Carrier {
 public:
  explicit WebRtcCarrier(std::unique_ptr<webrtc::WebRtcStream> rtc) : rtc_(std::move(rtc)) {
    // Checked once here because the methods below dereference `rtc_` without a test.
    ZYK_CHECK(rtc_ != nullptr, "a WebRtc stream needs its WebRtcStream");
  }
  Awaitable<zyk::Result<void>> send(Bytes frame) override { return rtc_->send(std::move(frame)); }
  Awaitable<std::optional<zyk::Result<BytesMut>>> next() override { return rtc_->next(); }
  zyk::Result<void> set_key(tcp::SecretKey&& key, uint32_t mode) override {
    return rtc_->set_key(std::move(key), mode);
  }
  webrtc::WebRtcStream* stream() { return rtc_.get(); }

 private:
  std::unique_ptr<webrtc::WebRtcStream> rtc_;
};

}  // namespace

Stream webrtc_stream(std::unique_ptr<webrtc::WebRtcStream> rtc) {
  return Stream(std::make_unique<WebRtcCarrier>(std::move(rtc)));
}

webrtc::WebRtcStream* as_webrtc(Stream& stream) {
  // The cast gives null for another kind of carrier and for a null one alike. The pointer returned
  // is borrowed and dies with the carrier.
  auto* carrier = dynamic_cast<WebRtcCarrier*>(stream.as_carrier());
  return carrier ? carrier->stream() : nullptr;
}

}  // namespace zyk_common::stream

namespace zyk_common::socket_client {

namespace {
Awaitable<zyk::Result<stream::Stream>> connect_webrtc(std::string endpoint, uint64_t limit_ms) {
  auto rtc = co_await webrtc::WebRtcStream::connect(std::move(endpoint), limit_ms, false);
  if (!rtc) co_return std::move(rtc).take_error();
  co_return stream::webrtc_stream(std::make_unique<webrtc::WebRtcStream>(std::move(*rtc)));
}
}  // namespace

EndpointConnector webrtc_connector() { return EndpointConnector{"webrtc://", connect_webrtc}; }

ConnectStreamInputs with_webrtc(ConnectStreamInputs inputs) {
  // Goes in front, ahead of connectors the caller already set; a second call would insert it
  // again.
  inputs.connectors.insert(inputs.connectors.begin(), webrtc_connector());
  return inputs;
}

}  // namespace zyk_common::socket_client
