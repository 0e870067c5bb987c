#pragma once

// The WebRTC runtime: every piece of WebRTC work (set-ups, handlers, reads,
// sends, background closes) runs on it. The process-wide one is an Asio
// io_context run by two threads named "webrtc-io", made at the first
// request and kept for the life of the process; when it cannot be made,
// that is logged once and every later request sees no runtime.

#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include <result/result.hpp>

namespace zyk_common::webrtc {

class LazyRuntime {
 public:
  using Builder = std::function<zyk::Result<boost::asio::any_io_executor>()>;

  // `build` runs once, at the first get(); what it makes must outlive this.
  explicit LazyRuntime(Builder build) : build_(std::move(build)) {}
  LazyRuntime(const LazyRuntime&) = delete;
  LazyRuntime& operator=(const LazyRuntime&) = delete;

  // The runtime's executor, or nothing when it could not be made.
  // Concurrent first calls wait for the one creation.
  std::optional<boost::asio::any_io_executor> get();

 private:
  Builder build_;
  std::once_flag once_;
  std::optional<boost::asio::any_io_executor> executor_;
};

// The process-wide runtime (two threads named "webrtc-io").
LazyRuntime& webrtc_io_runtime();

}  // namespace zyk_common::webrtc
