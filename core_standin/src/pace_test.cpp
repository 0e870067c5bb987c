// Timed mode: the simulation stepping by itself at a frame rate, on the
// virtual time that tests move and on real time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bridge/frame_handshake.hpp"
#include "standin_test_support.hpp"

namespace bridge {
namespace {

using namespace standin_test;

constexpr int64_t kT0 = 1'765'843'200'000;  // 2025-12-16, any fixed point will do

// A remote-desktop window whose session hands every frame back as soon as
// it arrives, and keeps the names of what arrived.
struct Viewer {
  Window window{DesktopType::remote, "remote", 1};
  SessionId id = SessionId::createV4();
  FrameHandshake frames{window.ffi(), id};
  std::vector<std::string> seen;
  StreamSubscription sub;

  explicit Viewer(const char* peer) {
    PallorinImpl& core = window.core();
    EXPECT_EQ(core.sessionAddSync(id, QString::fromLatin1(peer), false, false, false, false, false, QString(),
                                  false, QString(), false, std::nullopt)
                  .value(),
              QString());
    sub = core.sessionStart(id, QString::fromLatin1(peer)).listen([this](EventToUI item) {
      Items one;
      one.items.push_back(item);
      seen.push_back(one.names().front());
      if (auto* r = std::get_if<EventToUI::Rgba>(&item.value)) {
        (void)frames.handle(r->field0, [](int32_t, std::span<const uint8_t>) { return Outcome<void>(); });
      }
    });
  }
  // What arrived since the last call.
  std::vector<std::string> fresh() {
    settle();
    std::vector<std::string> out(seen.begin() + static_cast<std::ptrdiff_t>(taken), seen.end());
    taken = seen.size();
    return out;
  }
  std::size_t taken = 0;
};

class Paced : public ::testing::Test {
 protected:
  void SetUp() override { StandIn::get().reset(); }
  void TearDown() override {
    STANDIN(standin_set_fps)(0, 0);
    StandIn::get().reset();
  }
  static void clock(int64_t ms) { STANDIN(standin_set_clock)(kT0 + ms); }
};

using Names = std::vector<std::string>;

TEST_F(Paced, VirtualTimeStepsAtTheFrameRateAndASessionKeepsItsOwnRate) {
  clock(0);
  ASSERT_EQ(STANDIN(standin_set_fps)(10, 1), 0);
  Viewer v("123456789");
  clock(99);
  EXPECT_EQ(v.fresh(), Names{});
  clock(100);
  EXPECT_EQ(v.fresh(), (Names{"connection_ready", "peer_info", "cursor", "cursor_id", "rgba 0"}));
  clock(150);
  EXPECT_EQ(v.fresh(), Names{});
  clock(200);
  EXPECT_EQ(v.fresh(), (Names{"rgba 0"}));

  // 2 frames a second for this session: the next frames 500 ms after the last.
  ASSERT_TRUE(await(v.window.core().sessionSetCustomFps(v.id, 2)).ok());
  clock(600);
  EXPECT_EQ(v.fresh(), Names{});
  clock(700);
  EXPECT_EQ(v.fresh(), (Names{"rgba 0"}));
  EXPECT_EQ(STANDIN(standin_handshake_violations)(), 0u);

  // Back in manual mode the clock moves nothing; a step still does.
  ASSERT_EQ(STANDIN(standin_set_fps)(0, 0), 0);
  clock(5000);
  EXPECT_EQ(v.fresh(), Names{});
  step();
  EXPECT_EQ(v.fresh(), (Names{"rgba 0"}));

  for (int bad : {-1, 241}) EXPECT_EQ(STANDIN(standin_set_fps)(bad, 1), -1) << bad;
}

// A clock moved back, or a mode set while the clock stands still, runs
// nothing until the clock passes the next step's time.
TEST_F(Paced, AClockMovedBackRunsNoStep) {
  clock(1000);
  ASSERT_EQ(STANDIN(standin_set_fps)(20, 1), 0);
  Viewer v("123456789");
  clock(0);
  clock(1049);
  EXPECT_EQ(v.fresh(), Names{});
  clock(1050);
  EXPECT_EQ(v.fresh().size(), 5u);
}

TEST_F(Paced, RealTimeModeFromTheEnvironmentMovesWithoutSteps) {
  setenv("CORE_STANDIN_FPS", "100", 1);
  StandIn::get().reset();
  unsetenv("CORE_STANDIN_FPS");
  Viewer v("123456789");
  std::size_t frames = 0;
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& n : v.fresh()) frames += n == "rgba 0";
    return frames >= 3;
  }));
  // The simulated clock follows the system clock.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto mouse = await(v.window.core().mainGetMouseTime());
  ASSERT_TRUE(mouse.ok());
  EXPECT_NEAR(mouse.value(), static_cast<double>(now), 60'000.0);
  EXPECT_EQ(STANDIN(standin_handshake_violations)(), 0u);
}

}  // namespace
}  // namespace bridge
