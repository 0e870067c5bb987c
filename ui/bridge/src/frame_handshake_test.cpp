#include "bridge/frame_handshake.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge/platform_ffi.hpp"
#include "bridge/window_context.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"

namespace bridge {
namespace {

using test::await;
using test::StandIn;
using Step = FrameHandshake::Step;

class Handshake : public ::testing::Test {
 public:
  void SetUp() override {
    standIn.reset();
    WindowContext::Options o;
    o.desktopType = DesktopType::remote;
    o.windowId = 1;
    o.lookup = standIn.lookup();
    window = std::make_unique<WindowContext>(std::move(o));
    ASSERT_TRUE(await(window->platformFFI().init(QStringLiteral("remote"))).ok());
    standIn.reset();  // forget the start-up calls
    standIn.addSession(id);
  }
  // Counts the hand-backs recorded since the last reset.
  std::size_t handBacks() const { return standIn.calls("session_next_rgba").size(); }

  const StandIn& standIn = StandIn::get();
  std::unique_ptr<WindowContext> window;
  const SessionId id = SessionId::createV4();
};

// Every way a notice can go: what the consumer sees, the step, and whether
// the frame is handed back (exactly once, or not at all after close and a
// failed size read).
TEST_F(Handshake, EachNoticeGetsExactlyOneHandBackUnlessClosedOrUnreadable) {
  struct Case {
    const char* name;
    std::function<void(Handshake&)> arrange;
    std::function<Outcome<void>(std::span<const uint8_t>)> consumer;
    bool close;
    Step step;
    bool consumerCalled;
    std::size_t handBacks;
  };
  auto ok = [](std::span<const uint8_t>) { return Outcome<void>(); };
  // A reported size of 64 with no frame set yields a null view, hence NoView. The size one above
  // kMaxFrameBytes pins the edge of the cap, and 2^40, or 1,099,511,627,776 bytes, lies far beyond
  // it. In both refused cases the consumer must not run, yet the frame goes back.
  const Case cases[] = {
      {"no frame: size 0", [](Handshake&) {}, ok, false, Step::Empty, false, 1},
      {"size without memory",
       [](Handshake& t) {
         t.standIn.setReply("session_get_rgba_size", {{"i64", 64}});
       },
       ok, false, Step::NoView, false, 1},
      {"2^40 bytes refused unread",
       [](Handshake& t) {
         t.standIn.setReply("session_get_rgba_size", {{"i64", int64_t{1} << 40}});
       },
       ok, false, Step::Refused, false, 1},
      {"one byte above the cap",
       [](Handshake& t) {
         t.standIn.setReply("session_get_rgba_size", {{"i64", FrameHandshake::kMaxFrameBytes + 1}});
       },
       ok, false, Step::Refused, false, 1},
      {"consumer refuses", [](Handshake& t) { t.standIn.setFrame(t.id.toText(), 0, 16); },
       [](std::span<const uint8_t>) { return Outcome<void>(BridgeError::type(QStringLiteral("bad size"))); },
       false, Step::ConsumerFailed, true, 1},
      {"consumer throws", [](Handshake& t) { t.standIn.setFrame(t.id.toText(), 0, 16); },
       [](std::span<const uint8_t>) -> Outcome<void> { throw std::runtime_error("decoder broke"); }, false,
       Step::ConsumerFailed, true, 1},
      {"closed session", [](Handshake& t) { t.standIn.setFrame(t.id.toText(), 0, 16); }, ok, true,
       Step::Ignored, false, 0},
      {"size read fails",
       [](Handshake& t) { t.standIn.setFault("session_get_rgba_size", STANDIN_FAULT_ERROR_REPLY); }, ok,
       false, Step::SizeFailed, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.reset();
    standIn.addSession(id);
    c.arrange(*this);
    FrameHandshake h(window->platformFFI(), id);
    if (c.close) h.markClosed();
    bool called = false;
    auto r = h.handle(0, [&](int32_t, std::span<const uint8_t> view) {
      // Noted before the case's consumer runs, so a consumer that throws still counts as called.
      called = true;
      return c.consumer(view);
    });
    EXPECT_EQ(r.step, c.step);
    EXPECT_EQ(called, c.consumerCalled);
    EXPECT_EQ(handBacks(), c.handBacks);
    // Empty, NoView and Refused are reported without an error; in this table just the two failure
    // steps carry one.
    EXPECT_EQ(r.error.has_value(), c.step == Step::ConsumerFailed || c.step == Step::SizeFailed);
  }
}

TEST_F(Handshake, AMisSizedFrameReachesTheConsumerWithExactlyItsSize) {
  const uint8_t* frame = standIn.setFrame(id.toText(), 1, 10);  // not width × height × 4 of anything
  FrameHandshake h(window->platformFFI(), id);
  // Kept past the call only to compare its address and length; the bytes are not read after the
  // hand-back. Equal addresses show that the consumer got the core's memory and no copy.
  std::span<const uint8_t> seen;
  auto r = h.handle(1, [&](int32_t display, std::span<const uint8_t> view) {
    EXPECT_EQ(display, 1);
    seen = view;
    return Outcome<void>();
  });
  EXPECT_EQ(r.step, Step::Consumed);
  EXPECT_EQ(seen.data(), frame);
  EXPECT_EQ(seen.size(), 10u);
  ASSERT_EQ(handBacks(), 1u);
  // The second argument of the hand-back must name the display that was handled, here 1.
  EXPECT_EQ(standIn.calls("session_next_rgba")[0]["args"][1]["value"], 1);
}

TEST_F(Handshake, AnAwaitedConsumerHandsBackOnlyWhenItIsDone) {
  standIn.setFrame(id.toText(), 0, 16);
  // Stands for a decoder still at work: the frame must not go back until this promise settles.
  Promise<void> decoding;
  std::optional<FrameHandshake::Result> result;
  {
    FrameHandshake h(window->platformFFI(), id);
    h.handleAwaited(0, [&](int32_t, std::span<const uint8_t>) {
       return decoding.future();
     }).then([&](Outcome<FrameHandshake::Result> r) { result = r.value(); });
  }  // the handshake may go before the consumer is done
  EXPECT_EQ(handBacks(), 0u);
  // Settling runs the continuation at once, so the result and the single hand-back can be checked
  // without turning the event loop. The failure also shows that a frame goes back when its
  // consumer fails late.
  decoding.settle(BridgeError::type(QStringLiteral("decode failed")));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->step, Step::ConsumerFailed);
  EXPECT_EQ(handBacks(), 1u);
}

}  // namespace
}  // namespace bridge
