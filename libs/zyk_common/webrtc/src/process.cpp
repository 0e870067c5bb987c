// The process-wide stack and context.

#include <zyk_common/log.hpp>

#include "zyk_common/webrtc/native_stack.hpp"
#include "zyk_common/webrtc/webrtc_stream.hpp"

namespace zyk_common::webrtc {

namespace {

// Stands in for a stack that could not start: nothing connects, and every
// attempt says why.
class UnavailableStack final : public WebRtcStack {
 public:
  explicit UnavailableStack(std::string reason) : reason_(std::move(reason)) {}
  void set_congestion_control_off(bool) override {}
  zyk::Result<std::shared_ptr<PeerConnection>> new_peer_connection(const StackSettings&,
                                                                   const PeerConfig&) override {
    return zyk::make_error(zyk::ErrorKind::Other, "WebRTC stack unavailable: " + reason_);
  }
  // Callers get null here, so the result has to be checked before it is dereferenced.
  std::shared_ptr<DataChannel> placeholder_channel() override { return nullptr; }

 private:
  std::string reason_;
};

}  // namespace

WebRtcStack& process_webrtc_stack() {
  // The initializer runs once, even when several threads arrive together, and its outcome stays
  // for the life of the process. A failed start is therefore not retried; later callers get the
  // same UnavailableStack. The object is never deleted, so no destructor runs at exit while the
  // detached I/O threads may still be working.
  static WebRtcStack* stack = []() -> WebRtcStack* {
    auto ex = webrtc_io_runtime().get();
    if (!ex) return new UnavailableStack("WebRTC I/O runtime unavailable");
    auto made = make_native_stack(*ex);
    if (!made.ok()) return new UnavailableStack(made.error().text);
    return std::move(made).value().release();
  }();
  return *stack;
}

WebRtcContext& process_webrtc_context() {
  // Building the context also forces the stack to be built, which in turn starts the I/O runtime
  // on first use.
  static WebRtcContext* context = new WebRtcContext(webrtc_io_runtime(), process_webrtc_stack());
  return *context;
}

Awaitable<zyk::Result<WebRtcStream>> WebRtcStream::connect(std::string endpoint, uint64_t ms,
                                                           bool relay_only) {
  return connect(process_webrtc_context(), std::move(endpoint), ms, relay_only);
}

}  // namespace zyk_common::webrtc
