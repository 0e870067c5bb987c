#pragma once
// FrameHandshake: what a session does with each rgba notice of its stream.
//
// Per notice of display d: read the frame's size; 0 → hand it back at once.
// Otherwise read the frame in place (PlatformFFI::getRgba); no view → hand
// it back. A size above kMaxFrameBytes is refused without a view. Else the
// consumer gets the view, and when it is done (successful or not) the frame
// is handed back (session_next_rgba). So every notice handled gets exactly
// one session_next_rgba, and the core may reuse the frame's memory only
// after it.
//
// The consumer judges the bytes (width × height × 4 against the display it
// knows); this class refuses only what it can judge alone. The view it gets
// is valid until the consumer returns (or, for an awaited consumer, until
// its future settles); it must not be kept beyond that.
//
// After markClosed() (the session's "close" event or its close), notices
// are ignored and get no session_next_rgba: the core has ended the session.
// A failing session_get_rgba_size ends the handling of that notice without a
// session_next_rgba, as a sync failure of the frame path does.
//
// Used on the window thread only. handle() makes no heap allocation.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "bridge/future.hpp"
#include "bridge/types.hpp"

namespace bridge {

class PlatformFFI;

class FrameHandshake {
 public:
  // 16384 × 16384 pixels of 4 bytes: larger frames are refused unread.
  static constexpr uint64_t kMaxFrameBytes = 16384ull * 16384ull * 4ull;

  enum class Step {
    Consumed,        // the consumer took the frame
    ConsumerFailed,  // the consumer refused or failed
    Empty,           // size 0
    NoView,          // the core gave no frame memory
    Refused,         // size above kMaxFrameBytes
    SizeFailed,      // session_get_rgba_size failed: no session_next_rgba
    Ignored,         // after markClosed(): no session_next_rgba
  };

  struct Result {
    Step step = Step::Ignored;
    // The consumer's, the size read's or the hand-back's error, if any.
    std::optional<BridgeError> error;
  };

  using Consumer = std::function<Outcome<void>(int32_t display, std::span<const uint8_t> frame)>;
  using AwaitedConsumer = std::function<Future<void>(int32_t display, std::span<const uint8_t> frame)>;

  FrameHandshake(PlatformFFI& ffi, SessionId session) : ffi_(ffi), session_(session) {}

  // With a consumer that finishes with the view before it returns.
  Result handle(int32_t display, const Consumer& consume);
  // With a consumer whose future settles when it is done with the view.
  Future<Result> handleAwaited(int32_t display, const AwaitedConsumer& consume);

  void markClosed() { closed_ = true; }
  bool closed() const { return closed_; }
  const SessionId& session() const { return session_; }

 private:
  struct Prelude {
    std::optional<Result> done;  // handled without the consumer
    std::span<const uint8_t> view;
  };
  Prelude prepare(int32_t display);
  Result finish(int32_t display, Step step, std::optional<BridgeError> error);

  PlatformFFI& ffi_;
  SessionId session_;
  bool closed_ = false;
};

}  // namespace bridge
