#include <privacy_mode/native_privacy.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <input/injector.hpp>
#include <platform/fake/fake_display_port.hpp>
#include <platform/fake/fake_event_tap_port.hpp>
#include <platform/fake/fake_system_log.hpp>

namespace {

namespace fake = platform::fake;
using libpallorin::privacy_mode::NativePrivacy;
using Reconfig = platform::DisplayReconfigSource;

// Threads toggle the mode while reconfiguration notices arrive on other
// threads and the queue runs monitor ticks, deferred shutdowns and tap
// events. Holding the state lock while waiting for the main queue would
// deadlock here as soon as queued work wants the lock.
TEST(NativePrivacyConcurrency, TogglingWhileNoticesAndTicksFireCompletes) {
  auto queue = std::make_shared<platform::SerialMainQueue>();
  auto displays = std::make_shared<fake::FakeDisplayPort>();
  auto taps = std::make_shared<fake::FakeEventTapPort>();
  auto reconfig = std::make_shared<fake::FakeDisplayReconfigSource>();
  auto log = std::make_shared<fake::RecordingSystemLog>();
  for (platform::DisplayId id : {1u, 2u, 3u}) {
    fake::FakeDisplayPort::Display display;
    display.id = id;
    display.uuid = "UUID-" + std::to_string(id);
    displays->add_display(display);
  }
  auto native =
      NativePrivacy::create({queue, displays, taps, reconfig, log, std::make_shared<platform::SystemClock>()},
                            input::INJECTED_EVENT_MARKER);

  auto run = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 150; ++i) (void)native->set_privacy_mode((i + t) % 2 == 0);
      });
    }
    threads.emplace_back([&] {
      const uint32_t flags[] = {Reconfig::kSetMode, Reconfig::kRemove, Reconfig::kAdd,
                                Reconfig::kBeginConfiguration | Reconfig::kAdd};
      for (int i = 0; i < 600; ++i) {
        platform::DisplayId display = 1 + static_cast<platform::DisplayId>(i % 4);  // 4 has no UUID
        native->display_reconfiguration(display, flags[i % 4]);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        queue->async([&] { (void)taps->deliver({10, 0, 1}); });
        if (i % 50 == 0) queue->sync([] {});
      }
    });
    for (auto& thread : threads) thread.join();
    return native->set_privacy_mode(false);
  });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "privacy mode deadlocked\n");
    std::_Exit(1);  // the stuck threads can't be joined
  }
  run.get();
  auto s = native->snapshot();
  EXPECT_FALSE(s.active);
  EXPECT_FALSE(s.has_tap);
  EXPECT_TRUE(s.saved_gamma.empty());
  EXPECT_EQ(taps->live_taps(), 0u);
  EXPECT_FALSE(reconfig->registered());
}

}  // namespace
