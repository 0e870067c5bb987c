#pragma once

// A stream of frames over one WebRTC data channel.
//
// Session: made by setup_webrtc_session() as the offerer (no endpoint, or
// "webrtc://" alone) or as the answerer (an endpoint holding the peer's
// offer). It returns at once, still connecting; the stream becomes usable
// when the session's ConnectionState turns Connected, and is dead once it
// turns Closed. Sessions are cached per context under "offer:" or
// "answer:" and their SDP fingerprint, so an answerer given the same offer
// again gets the live session instead of a new peer connection.
//
// Ownership: a WebRtcSession is a copyable handle; every copy works on the
// one session. The set-up's result sits in a HandoffGuard: released
// without anybody taking the stream, it closes the peer connection in the
// background (unless the cache handed the session out again meanwhile). A
// taken WebRtcStream is move-only and closes its peer connection in the
// background when released.
//
// Wire format: a frame travels as messages of one header byte (0 last
// chunk, 1 more chunks follow) and up to 60000 payload bytes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include <result/result.hpp>
#include <zyk_common/bytes.hpp>
#include <zyk_common/lib_time.hpp>
#include <zyk_common/tcp.hpp>

#include "zyk_common/webrtc/runtime.hpp"
#include "zyk_common/webrtc/stack.hpp"

namespace zyk_common::webrtc {

inline constexpr size_t kChunkPayload = 60000;
inline constexpr size_t kReadWindow = 65536;
inline constexpr size_t kReceiveBufferSize = 262144;
inline constexpr size_t kMaxFrameSize = 0x3FFFFFFF;
inline constexpr uint8_t kFragEnd = 0;
inline constexpr uint8_t kFragMore = 1;

struct ConnectionState {
  enum class Kind { Pending, Connected, Closed };
  Kind kind = Kind::Pending;
  std::string reason;  // "failed" or "closed" for Closed
};

struct Session;
class WebRtcPeerCache;

// What a set-up needs: the runtime it runs on, the stack and the option
// reader ("ice-servers", "allow-webrtc-congestion-control"). Holds the
// session cache; the process has one, tests make their own.
class WebRtcContext {
 public:
  using OptionReader = std::function<std::string(std::string_view)>;
  // `get_option` defaults to the configuration store's get_option.
  WebRtcContext(LazyRuntime& runtime, WebRtcStack& stack, OptionReader get_option = {});
  ~WebRtcContext();
  WebRtcContext(const WebRtcContext&) = delete;
  WebRtcContext& operator=(const WebRtcContext&) = delete;

  LazyRuntime& runtime() { return runtime_; }
  WebRtcStack& stack() { return stack_; }
  std::string option(std::string_view key) const { return get_option_(key); }
  // The session cache, made on the runtime at first use; null without one.
  std::shared_ptr<WebRtcPeerCache> cache();

 private:
  LazyRuntime& runtime_;
  WebRtcStack& stack_;
  OptionReader get_option_;
  std::mutex mutex_;
  std::shared_ptr<WebRtcPeerCache> cache_;
};

// The process's stack, made at the first call and kept for the life of the
// process. When the real stack cannot start, every new peer connection of
// the stack returned fails with "WebRTC stack unavailable: " and the reason.
WebRtcStack& process_webrtc_stack();

// The process's context: webrtc_io_runtime(), process_webrtc_stack() and the
// configuration store's options; kept for the life of the process.
WebRtcContext& process_webrtc_context();

// A handle on one session (the cached and handed-over record).
struct WebRtcSession {
  std::string key;  // the SDP fingerprint value
  std::shared_ptr<Session> session;
  uint64_t send_timeout = 0;
  bool relay_only = false;
};

class WebRtcStream;

// The set-up's result. The set-up counts one live guard for it.
class [[nodiscard]] HandoffGuard {
 public:
  HandoffGuard() = default;
  explicit HandoffGuard(WebRtcSession s) : handoff_(std::move(s)) {}
  HandoffGuard(HandoffGuard&& o) noexcept : handoff_(std::exchange(o.handoff_, std::nullopt)) {}
  HandoffGuard& operator=(HandoffGuard&& o) noexcept;
  ~HandoffGuard();

  bool holds() const { return handoff_.has_value(); }
  const WebRtcSession* get() const { return handoff_ ? &*handoff_ : nullptr; }
  // Marks the handoff taken, lowers the live-guard count once and gives the
  // stream to the caller; the guard is empty afterwards.
  WebRtcStream take();

 private:
  void release();
  std::optional<WebRtcSession> handoff_;
};

// The set-up task (runs on the context's runtime).
Awaitable<zyk::Result<HandoffGuard>> setup_webrtc_session(WebRtcContext& ctx, std::string endpoint,
                                                          bool relay_only, uint64_t send_timeout);

class WebRtcStream {
 public:
  WebRtcStream(WebRtcStream&& o) noexcept = default;
  WebRtcStream& operator=(WebRtcStream&& o) noexcept;
  WebRtcStream(const WebRtcStream&) = delete;
  WebRtcStream& operator=(const WebRtcStream&) = delete;
  ~WebRtcStream();

  // Runs the set-up on ctx's runtime and takes its result. `ms` bounds each
  // phase of every later send (0: none). Errors: "WebRTC I/O runtime
  // unavailable", "WebRTC setup task failed: ...", "WebRTC setup handoff
  // was empty", or the set-up's own.
  static Awaitable<zyk::Result<WebRtcStream>> connect(WebRtcContext& ctx, std::string endpoint, uint64_t ms,
                                                      bool relay_only);
  // connect() on the process's context (process_webrtc_context()).
  static Awaitable<zyk::Result<WebRtcStream>> connect(std::string endpoint, uint64_t ms, bool relay_only);

  // The next whole frame; nothing at the end of the stream.
  Awaitable<std::optional<zyk::Result<BytesMut>>> next();
  // Sends one frame, in chunks that never interleave with another send's.
  Awaitable<zyk::Result<void>> send(Bytes frame);

  // This side's endpoint, the text the peer needs to reach it.
  const std::string& local_endpoint() const;
  const std::string& key() const { return s_->key; }
  ConnectionState state() const;
  bool is_offerer() const;
  uint64_t bytes_received() const;
  void set_max_frame_size(size_t limit);

  // The session key of a finished key exchange. The data channel is
  // already encrypted by DTLS, so mode 0 only marks the stream secured and
  // frames stay as they are; mode 1 fails with "key exchange version 1 does
  // not apply to WebRTC", any other with "unsupported key exchange version
  // <n>". `key` is wiped in every case and the stream stays usable.
  zyk::Result<void> set_key(tcp::SecretKey&& key, uint32_t mode);
  bool secured() const;

  // Signalling (who carries the texts is the caller's business):
  // An offerer applies the peer's answer endpoint; an answerer, or a
  // description other than "answer" or "pranswer", is an InvalidInput error.
  Awaitable<zyk::Result<void>> apply_answer(std::string_view endpoint);
  // The local candidates queued so far, as LocalIceCandidate JSON texts, in order.
  std::vector<std::string> take_local_candidates();
  // Adds one of the peer's candidates, given in the LocalIceCandidate form.
  Awaitable<zyk::Result<void>> add_remote_candidate(std::string_view candidate_json);

 private:
  friend class HandoffGuard;
  explicit WebRtcStream(WebRtcSession s) : s_(std::make_unique<WebRtcSession>(std::move(s))) {}
  std::unique_ptr<WebRtcSession> s_;  // null once moved from
};

}  // namespace zyk_common::webrtc
