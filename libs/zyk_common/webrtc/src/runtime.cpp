#include "zyk_common/webrtc/runtime.hpp"

#include <pthread.h>

#include <exception>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <zyk_common/log.hpp>

namespace zyk_common::webrtc {

namespace {

const log::Target kRuntimeLog{"zyk_common::webrtc"};

// Never destroyed: its threads run until the process ends.
zyk::Result<boost::asio::any_io_executor> build_io_runtime() {
  try {
    // Kept reachable from a static, so leak checkers see what is meant to
    // live for the whole process.
    struct Kept {
      boost::asio::io_context ctx{2};
      boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ctx.get_executor()};
    };
    static Kept* kept = new Kept;
    auto* ctx = &kept->ctx;
    for (int i = 0; i < 2; ++i) {
      std::thread worker([ctx] {
        pthread_setname_np(pthread_self(), "webrtc-io");
        ctx->run();
      });
      worker.detach();
    }
    return boost::asio::any_io_executor(ctx->get_executor());
  } catch (const std::exception& e) {
    return zyk::make_error(zyk::ErrorKind::Other, e.what());
  }
}

}  // namespace

std::optional<boost::asio::any_io_executor> LazyRuntime::get() {
  std::call_once(once_, [this] {
    auto built = build_();
    if (built.ok()) {
      executor_ = std::move(built).value();
    } else {
      ZLOG_ERROR(kRuntimeLog, "failed to build the WebRTC I/O runtime: {}", built.error().text);
    }
  });
  return executor_;
}

LazyRuntime& webrtc_io_runtime() {
  static LazyRuntime* runtime = new LazyRuntime(build_io_runtime);
  return *runtime;
}

}  // namespace zyk_common::webrtc
