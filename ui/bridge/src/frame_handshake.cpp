/*
 * Reads a frame from the core, lends it to a consumer as a view and then hands it back with
 * nextRgba. Both entry points begin with prepare, which either finishes the notice itself or
 * yields the view. The view is borrowed memory, so the hand-back comes after the consumer is done
 * with it.
 */
#include "bridge/frame_handshake.hpp"

#include "bridge/barrier.hpp"
#include "bridge/platform_ffi.hpp"

namespace bridge {

namespace {

// An error passed in wins over one from nextRgba. The step is kept in both cases, so a Consumed
// result can still carry a hand-back error.
FrameHandshake::Result handBack(PlatformFFI& ffi, const SessionId& session, int32_t display,
                                FrameHandshake::Step step, std::optional<BridgeError> error) {
  Outcome<void> back = ffi.nextRgba(session, display);
  if (!back && !error) error = back.error();
  return {step, std::move(error)};
}

}  // namespace

FrameHandshake::Result FrameHandshake::finish(int32_t display, Step step, std::optional<BridgeError> error) {
  return handBack(ffi_, session_, display, step, std::move(error));
}

// When done is set the notice is finished and the view is empty. A closed session or a failed size
// read returns without a hand-back; the other early exits make one.
FrameHandshake::Prelude FrameHandshake::prepare(int32_t display) {
  if (closed_) return {Result{Step::Ignored, std::nullopt}, {}};
  Outcome<uint64_t> size = ffi_.getRgbaSize(session_, display);
  if (!size) return {Result{Step::SizeFailed, size.error()}, {}};
  if (size.value() == 0) return {finish(display, Step::Empty, std::nullopt), {}};
  // The size is checked before the memory is asked for. A frame of exactly kMaxFrameBytes still
  // passes.
  if (size.value() > kMaxFrameBytes) return {finish(display, Step::Refused, std::nullopt), {}};
  std::span<const uint8_t> view = ffi_.getRgba(session_, display, static_cast<std::size_t>(size.value()));
  if (view.data() == nullptr) return {finish(display, Step::NoView, std::nullopt), {}};
  return {std::nullopt, view};
}

FrameHandshake::Result FrameHandshake::handle(int32_t display, const Consumer& consume) {
  Prelude p = prepare(display);
  if (p.done) return std::move(*p.done);
  // Starting from an error makes an empty consumer end as ConsumerFailed, with the frame still
  // handed back.
  Outcome<void> used = BridgeError::exception(QStringLiteral("no consumer"));
  if (consume) {
    if (auto failed = guarded([&] { used = consume(display, p.view); })) used = *failed;
  }
  if (!used) return finish(display, Step::ConsumerFailed, used.error());
  return finish(display, Step::Consumed, std::nullopt);
}

// The view must stay usable until the consumer's future settles, so the hand-back is made in that
// future's continuation.
Future<FrameHandshake::Result> FrameHandshake::handleAwaited(int32_t display,
                                                             const AwaitedConsumer& consume) {
  Prelude p = prepare(display);
  if (p.done) return Future<Result>::ready(std::move(*p.done));
  std::optional<Future<void>> used;
  if (consume) {
    if (auto failed = guarded([&] { used.emplace(consume(display, p.view)); })) {
      return Future<Result>::ready(finish(display, Step::ConsumerFailed, *failed));
    }
  }
  if (!used) {
    return Future<Result>::ready(
        finish(display, Step::ConsumerFailed, BridgeError::exception(QStringLiteral("no consumer"))));
  }
  Promise<Result> promise;
  Future<Result> out = promise.future();
  // The window's PlatformFFI outlives its sessions; this object need not
  // live until the consumer is done.
  used->then([ffi = &ffi_, session = session_, display, promise](Outcome<void> r) {
    promise.settle(r ? handBack(*ffi, session, display, Step::Consumed, std::nullopt)
                     : handBack(*ffi, session, display, Step::ConsumerFailed, r.error()));
  });
  return out;
}

}  // namespace bridge
