/*
 * Drives NativePrivacy through fake ports and checks what turning the mode on and off does to the
 * gamma tables, the event tap, the reconfiguration callback and the log. The fixture wires a
 * NativePrivacy to fakes it keeps, so a test sets up displays or errors, calls set_privacy_mode or
 * fires a notice, then reads back the writes and log lines. Deferred work waits in a manual queue
 * until run_ready or advance runs it, which puts shutdowns and monitor ticks at chosen moments.
 * Several tests end in expect_fully_off, the shared check that nothing installed or saved is left
 * behind.
 */
#include <privacy_mode/native_privacy.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <input/injector.hpp>
#include <platform/fake/fake_display_port.hpp>
#include <platform/fake/fake_event_tap_port.hpp>
#include <platform/fake/fake_main_queue.hpp>
#include <platform/fake/fake_system_log.hpp>

namespace {

namespace fake = platform::fake;
using libpallorin::privacy_mode::NativePrivacy;
using Reconfig = platform::DisplayReconfigSource;
using namespace std::chrono_literals;

// A test may replace the fakes, but a NativePrivacy keeps the ports it was created with, so
// `native` has to be created again along with them.
class NativePrivacyTest : public ::testing::Test {
 protected:
  // The default capacity of 4 matches the ramp(4) tables that the checks expect back. An empty
  // uuid makes the lookup fail in the code under test, and a capacity of 0 makes the display one
  // that can't be blacked out.
  void add_display(platform::DisplayId id, std::string uuid, uint32_t capacity = 4) {
    fake::FakeDisplayPort::Display display;
    display.id = id;
    display.uuid = std::move(uuid);
    display.capacity = capacity;
    displays->add_display(display);
  }
  // The writes to `display` that were all zeros, and the others.
  size_t blackouts(platform::DisplayId display) const {
    size_t n = 0;
    // The comparison and the && are evaluated before +=, so a matching write adds true, that is 1.
    for (const auto& w : displays->writes()) n += w.display == display && w.all_zero;
    return n;
  }
  // Returns copies in the order of writing, so the result stays usable after clear_records. A
  // write counts as soon as it is not all zeros, whatever caused it.
  std::vector<fake::FakeDisplayPort::Write> restores(platform::DisplayId display) const {
    std::vector<fake::FakeDisplayPort::Write> out;
    for (const auto& w : displays->writes()) {
      if (w.display == display && !w.all_zero) out.push_back(w);
    }
    return out;
  }
  // Off: no tap, no source, no callback, nothing saved.
  void expect_fully_off() const {
    // The snapshot shows the state NativePrivacy keeps, the fakes show what is installed outside
    // it; one could be left behind without the other.
    auto s = native->snapshot();
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(s.has_tap);
    EXPECT_TRUE(s.saved_gamma.empty());
    EXPECT_EQ(taps->live_taps(), 0u);
    EXPECT_EQ(taps->sources_in_run_loop(), 0u);
    EXPECT_FALSE(reconfig->registered());
  }

  std::shared_ptr<fake::ManualClock> clock = std::make_shared<fake::ManualClock>();
  // Shares the clock that `native` is given, so delayed work and deadlines are measured on the
  // same time.
  std::shared_ptr<fake::ManualMainQueue> queue = std::make_shared<fake::ManualMainQueue>(clock);
  std::shared_ptr<fake::FakeDisplayPort> displays = std::make_shared<fake::FakeDisplayPort>();
  std::shared_ptr<fake::FakeEventTapPort> taps = std::make_shared<fake::FakeEventTapPort>();
  std::shared_ptr<fake::FakeDisplayReconfigSource> reconfig =
      std::make_shared<fake::FakeDisplayReconfigSource>();
  std::shared_ptr<fake::RecordingSystemLog> log = std::make_shared<fake::RecordingSystemLog>();
  // Declared last: members are initialised in declaration order, so the ports exist by now, and
  // `native` is released first, while the fixture still holds them.
  std::shared_ptr<NativePrivacy> native =
      NativePrivacy::create({queue, displays, taps, reconfig, log, clock}, input::INJECTED_EVENT_MARKER);
};

// The second turn-on has to answer true without doing anything: still one tap created and one
// blackout written.
TEST_F(NativePrivacyTest, TurningOnTwiceInstallsOneTapAtTheHeadOfTheHidLocationAndOffWhileOffIsTrue) {
  add_display(1, "UUID-1");
  EXPECT_TRUE(native->set_privacy_mode(false));
  EXPECT_TRUE(native->set_privacy_mode(true));
  EXPECT_TRUE(native->set_privacy_mode(true));
  ASSERT_EQ(taps->created().size(), 1u);
  const platform::EventTapSpec spec = taps->created()[0];
  // Bit n selects event type n: 0x0E400CFE has bits 1 to 7, 10, 11, 22, 25, 26 and 27 set. Bit 12
  // is clear, so modifier changes are not asked for.
  EXPECT_EQ(spec.event_mask, 0x0E400CFEu);
  EXPECT_EQ(spec.location, platform::EventTapLocation::Hid);
  EXPECT_EQ(spec.placement, platform::EventTapPlacement::HeadInsert);
  EXPECT_EQ(spec.options, platform::EventTapOptions::Default);
  EXPECT_TRUE(taps->enabled(*taps->live_tap()));
  EXPECT_EQ(taps->sources_in_run_loop(), 1u);
  EXPECT_TRUE(reconfig->registered());
  EXPECT_EQ(blackouts(1), 1u);
  // Called off the main queue, each call was handed to it whole.
  EXPECT_EQ(queue->sync_calls(), 3u);

  EXPECT_TRUE(native->set_privacy_mode(false));
  expect_fully_off();
  // The write holds the original ramp, so the second turn-on did not save the black table over it.
  ASSERT_EQ(restores(1).size(), 1u);
  EXPECT_EQ(restores(1)[0].table.red, fake::FakeDisplayPort::ramp(4).red);
  // An ordinary turn-off calls on ColorSync as well as writing the saved tables; the undo of a
  // failed turn-on does so only when a restore fails.
  EXPECT_EQ(displays->color_sync_restores(), 1u);
  EXPECT_TRUE(native->set_privacy_mode(false));
  EXPECT_TRUE(log->lines().empty());
}

// An empty display list is not a failure: no blackout was attempted, so none was refused, and the
// tap alone makes the mode active.
TEST_F(NativePrivacyTest, WithNoDisplayTurningOnOnlyBlocksInput) {
  EXPECT_TRUE(native->set_privacy_mode(true));
  EXPECT_TRUE(native->snapshot().active);
  EXPECT_EQ(taps->live_taps(), 1u);
  EXPECT_TRUE(displays->writes().empty());
}

TEST_F(NativePrivacyTest, ATapThatCannotBeCreatedFailsTheTurnOnAndChangesNothingElse) {
  add_display(1, "UUID-1");
  taps->fail_creation(true);
  EXPECT_FALSE(native->set_privacy_mode(true));
  // Comparing the whole list, rather than counting one line, also shows that nothing else was
  // logged.
  EXPECT_EQ(log->lines(), std::vector<std::string>{
                              "MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled."});
  expect_fully_off();
  EXPECT_TRUE(displays->writes().empty());
  // Tells "not registered at all" apart from "registered and removed again", which
  // expect_fully_off would accept.
  EXPECT_EQ(reconfig->registrations(), 0u);
}

// Displays 1 and 3 succeed and 2 refuses, hence 2/3 in the log. The blackout of both shows that
// one refusal does not stop the attempts on the others before the undo begins.
TEST_F(NativePrivacyTest, OneDisplayRefusingTheZeroTableUndoesTheWholeTurnOn) {
  add_display(1, "UUID-A");
  add_display(2, "UUID-B");
  add_display(3, "UUID-C");
  displays->set_blackout_error(2, 1001);
  EXPECT_FALSE(native->set_privacy_mode(true));
  EXPECT_EQ(log->count("MacSetPrivacyMode: Failed to blackout display (ID: 2, UUID: UUID-B, error: 1001)"),
            1u);
  EXPECT_EQ(log->count("MacSetPrivacyMode: Failed to blackout all displays (2/3 succeeded)"), 1u);
  // The two that went black got their own tables back; the restore of the
  // refusing one rewrote its unchanged table.
  for (platform::DisplayId id : {1u, 3u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(blackouts(id), 1u);
    ASSERT_EQ(restores(id).size(), 1u);
    EXPECT_EQ(displays->current_table(id)->red, fake::FakeDisplayPort::ramp(4).red);
  }
  // The undo's own restores succeeded, so the ColorSync fallback was not needed.
  EXPECT_EQ(displays->color_sync_restores(), 0u);
  expect_fully_off();
}

TEST_F(NativePrivacyTest, AFailedRestoreDuringTheUndoFallsBackToColorSync) {
  add_display(1, "UUID-A");
  add_display(2, "UUID-B");
  displays->set_blackout_error(2, 1001);
  // Display 1 goes black but then refuses its own table, which leaves the undo with a display it
  // can't put right by itself.
  displays->set_restore_error(1, 1004);
  EXPECT_FALSE(native->set_privacy_mode(true));
  EXPECT_EQ(log->count("Failed to restore gamma for display (ID: 1, UUID: UUID-A, error: 1004)"), 1u);
  EXPECT_EQ(log->count("Some displays failed to restore gamma during cleanup, using "
                       "CGDisplayRestoreColorSyncSettings as fallback"),
            1u);
  EXPECT_EQ(displays->color_sync_restores(), 1u);
  expect_fully_off();
}

// How one display, the second of two, fares at turn-on.
TEST_F(NativePrivacyTest, TurnOnCasesOfASecondDisplay) {
  struct Case {
    const char* name;
    std::string uuid;
    uint32_t capacity;
    bool readable;
    bool result;
    const char* line;  // the one line written, if any
    size_t blackouts_of_second;
  };
  // The first two rows fail the whole turn-on; a uuid of 128 characters is treated like a missing
  // one. The next two only leave the second display out: one line is logged, it is not blacked
  // out, and the mode still goes on.
  const Case cases[] = {
      {"no uuid", "", 4, true, false,
       "MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires all displays", 0},
      {"uuid too long for its buffer", std::string(128, 'u'), 4, true, false,
       "MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires all displays", 0},
      {"zero capacity", "UUID-B", 0, true, true,
       "MacSetPrivacyMode: Display 2 (UUID: UUID-B) has zero gamma table capacity, not supported", 0},
      {"unreadable table", "UUID-B", 4, false, true,
       "MacSetPrivacyMode: Failed to get gamma table for display 2 (UUID: UUID-B)", 0},
      {"a good one", "UUID-B", 4, true, true, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fakes let a row count its writes and log lines from zero. The queue, the clock and the
    // reconfiguration source are shared by the rows.
    displays = std::make_shared<fake::FakeDisplayPort>();
    taps = std::make_shared<fake::FakeEventTapPort>();
    log = std::make_shared<fake::RecordingSystemLog>();
    // Created before the displays are added, which works because they are looked up at turn-on.
    native =
        NativePrivacy::create({queue, displays, taps, reconfig, log, clock}, input::INJECTED_EVENT_MARKER);
    add_display(1, "UUID-A");
    fake::FakeDisplayPort::Display second;
    second.id = 2;
    second.uuid = c.uuid;
    second.capacity = c.capacity;
    second.table = fake::FakeDisplayPort::ramp(4);
    second.table_readable = c.readable;
    displays->add_display(second);

    EXPECT_EQ(native->set_privacy_mode(true), c.result);
    EXPECT_EQ(log->lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    EXPECT_EQ(blackouts(2), c.blackouts_of_second);
    if (c.result) {
      // The first display is saved in these rows, the second only if it went black: 1 + 0 = 1 for
      // the skipped ones, 1 + 1 = 2 for the good one.
      EXPECT_EQ(native->snapshot().saved_gamma.size(), 1u + c.blackouts_of_second);
    } else {
      // Everything undone, the first display's blackout included.
      expect_fully_off();
      EXPECT_EQ(displays->current_table(1)->red, fake::FakeDisplayPort::ramp(4).red);
      EXPECT_EQ(displays->color_sync_restores(), 0u);
    }
  }
}

TEST_F(NativePrivacyTest, TheTapDropsHardwareInputAndLetsInjectedAndOtherSourcesThrough) {
  ASSERT_TRUE(native->set_privacy_mode(true));
  struct Case {
    const char* name;
    // Braced as event type, marker and source state.
    platform::TapEvent event;
    bool passes;
  };
  // Dropping takes both a source state of 1 and no marker. The third row has state 1 but carries
  // the marker, and the rows after it have state 0 or -1, so these pass.
  const Case cases[] = {
      {"hardware key down", {10, 0, 1}, false},
      {"hardware mouse move", {5, 0, 1}, false},
      {"injected key down from the hardware state", {10, input::INJECTED_EVENT_MARKER, 1}, true},
      {"a key down of a private source", {10, 0, 0}, true},
      {"a key down of the session state", {10, 0, -1}, true},
      // Type 12 is not in the mask; the callback does not look at it.
      {"modifier change of another source", {12, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(taps->deliver(c.event), std::optional<bool>(c.passes));
  }
  EXPECT_TRUE(log->lines().empty());

  auto tap = *taps->live_tap();
  // Disabled by hand first, so that enabled() afterwards can only be true through the callback's
  // own re-enabling.
  taps->set_tap_enabled(tap, false);
  // This type and the one below report that the tap was disabled; they are not input. They pass
  // even with state 1 and no marker, which would drop a key event, and unless the callback enabled
  // the tap again, input would no longer be blocked.
  EXPECT_EQ(taps->deliver({0xFFFFFFFF, 0, 1}), std::optional<bool>(true));
  EXPECT_TRUE(taps->enabled(tap));
  taps->set_tap_enabled(tap, false);
  EXPECT_EQ(taps->deliver({0xFFFFFFFE, 0, 1}), std::optional<bool>(true));
  EXPECT_TRUE(taps->enabled(tap));
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"EventTap was disabled by user input, re-enabling",
                                                    "EventTap was disabled by timeout, re-enabling"}));
}

TEST_F(NativePrivacyTest, ReconfigurationNoticesWhileOn) {
  add_display(1, "UUID-A");
  ASSERT_TRUE(native->set_privacy_mode(true));
  log->clear();

  // The begin bit is ignored whatever comes with it.
  displays->take_offline(1);
  reconfig->fire(1, Reconfig::kBeginConfiguration | Reconfig::kRemove);
  EXPECT_TRUE(log->lines().empty());

  // A removal keeps the saved table and starts the monitor.
  reconfig->fire(1, Reconfig::kRemove);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"Display 1 removed during privacy mode",
                                                    "Starting blackout monitor: after display removal"}));
  EXPECT_EQ(native->snapshot().saved_gamma.count("UUID-A"), 1u);
  EXPECT_TRUE(native->snapshot().monitor_scheduled);
  log->clear();

  // The display comes back, with the system's gamma: blacked out again
  // without its table being read; the table saved at turn-on stays.
  size_t reads = displays->table_reads(1);
  add_display(1, "UUID-A");
  displays->set_table(1, fake::FakeDisplayPort::ramp(4));
  reconfig->fire(1, Reconfig::kAdd);
  EXPECT_EQ(displays->table_reads(1), reads);
  // One blackout from the turn-on and one from the return.
  EXPECT_EQ(blackouts(1), 2u);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"Display 1 added during privacy mode, applying blackout",
                                                    "Starting blackout monitor: after new display added"}));
  log->clear();

  // A new display: its table is read and saved, then it goes black.
  add_display(2, "UUID-B");
  reconfig->fire(2, Reconfig::kAdd);
  EXPECT_EQ(displays->table_reads(2), 1u);
  EXPECT_EQ(blackouts(2), 1u);
  // Red, green and blue lie one after another in a single vector of 3 * 4 = 12 values; ramp(4)
  // gives i / 3 for i from 0 to 3.
  EXPECT_EQ(native->snapshot().saved_gamma.at("UUID-B"),
            std::vector<float>({0, 1.f / 3, 2.f / 3, 1, 0, 1.f / 3, 2.f / 3, 1, 0, 1.f / 3, 2.f / 3, 1}));
  log->clear();

  reconfig->fire(2, Reconfig::kSetMode);
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"Display 2 mode changed during privacy mode, reapplying blackout",
                                      "Starting blackout monitor: after display mode change"}));
  // One tick chain however often the monitor was started.
  EXPECT_EQ(queue->pending(), 1u);

  // Turning off restores the saved tables, the one of turn-on for display 1.
  displays->clear_records();
  // With the records cleared, the counts below cover this turn-off alone.
  EXPECT_TRUE(native->set_privacy_mode(false));
  EXPECT_EQ(restores(1).size(), 1u);
  EXPECT_EQ(restores(2).size(), 1u);
}

TEST_F(NativePrivacyTest, NoticesWhileOffDoNothing) {
  add_display(1, "UUID-A");
  // While off, NativePrivacy has no callback registered, so the test registers one that forwards
  // to it; otherwise the notice would not reach the code that has to ignore it.
  reconfig->register_callback(
      [this](platform::DisplayId d, uint32_t f) { native->display_reconfiguration(d, f); });
  reconfig->fire(1, Reconfig::kAdd);
  EXPECT_TRUE(log->lines().empty());
  EXPECT_TRUE(displays->writes().empty());
}

TEST_F(NativePrivacyTest, AddedDisplaysThatFailRequestOneShutdownWhichLeavesTheModeOff) {
  add_display(1, "UUID-A");
  ASSERT_TRUE(native->set_privacy_mode(true));
  log->clear();
  add_display(2, "");
  reconfig->fire(2, Reconfig::kAdd);
  add_display(3, "UUID-C", 0);
  reconfig->fire(3, Reconfig::kAdd);
  // Display 3 logs its own failure but no second request line, because the request made for
  // display 2 is still pending.
  EXPECT_EQ(
      log->lines(),
      (std::vector<std::string>{
          "Display 2 added during privacy mode, applying blackout",
          "Failed to get UUID for newly added display 2, exiting privacy mode",
          "Privacy mode shutdown requested: Failed to get UUID for newly added display",
          "Display 3 added during privacy mode, applying blackout",
          "DisplayReconfigurationCallback: Display 3 (UUID: UUID-C) has zero gamma table capacity, exiting "
          "privacy mode",
      }));
  EXPECT_TRUE(native->snapshot().shutdown_requested);
  // The notices only queue the shutdown. One job for two failures shows that the second was folded
  // into the first.
  EXPECT_EQ(queue->run_ready(), 1u);
  EXPECT_EQ(log->count("Executing deferred privacy mode shutdown"), 1u);
  expect_fully_off();
  // The flag has to be cleared with the rest, or a failure in a later session could not request a
  // shutdown.
  EXPECT_FALSE(native->snapshot().shutdown_requested);
  EXPECT_EQ(restores(1).size(), 1u);
}

TEST_F(NativePrivacyTest, OtherFailuresOfAnAddedDisplayEachRequestTheShutdown) {
  struct Case {
    const char* name;
    bool readable;
    int32_t blackout_error;
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"unreadable table", false, 0,
       "DisplayReconfigurationCallback: Failed to get gamma table for display 2 (UUID: UUID-B), exiting "
       "privacy "
       "mode",
       "Failed to get gamma table for newly added display"},
      {"refused blackout", true, 1001,
       "DisplayReconfigurationCallback: Failed to blackout display 2 (UUID: UUID-B), exiting privacy mode",
       "Failed to blackout newly added display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Turned on while display 2 is offline, so that it counts as newly added. The same `native`
    // serves both rows, which also shows that the mode can be turned on again after a deferred
    // shutdown.
    ASSERT_TRUE(native->set_privacy_mode(true));
    log->clear();
    fake::FakeDisplayPort::Display display;
    display.id = 2;
    display.uuid = "UUID-B";
    display.table_readable = c.readable;
    display.blackout_error = c.blackout_error;
    displays->add_display(display);
    reconfig->fire(2, Reconfig::kAdd);
    EXPECT_EQ(log->count(c.line), 1u);
    EXPECT_EQ(log->count(std::string("Privacy mode shutdown requested: ") + c.reason), 1u);
    queue->run_ready();
    expect_fully_off();
    // Otherwise display 2 would be online at the next turn-on and no longer be a new one.
    displays->take_offline(2);
  }
}

TEST_F(NativePrivacyTest, TheMonitorReappliesTheBlackoutAndEndsFiveSecondsAfterItsLatestStart) {
  add_display(1, "UUID-A");
  ASSERT_TRUE(native->set_privacy_mode(true));
  // Starts the window at 0 ms, to end at 5000 ms unless it is started again.
  reconfig->fire(1, Reconfig::kSetMode);
  log->clear();

  // The tick at 200 ms finds the table still black and logs nothing.
  queue->advance(200ms);
  EXPECT_TRUE(log->lines().empty());
  // The system puts the gamma back; the next tick catches it.
  displays->set_table(1, fake::FakeDisplayPort::ramp(4));
  queue->advance(200ms);
  EXPECT_EQ(log->count("Gamma was restored by system, reapplying blackout"), 1u);
  EXPECT_EQ(displays->current_table(1)->red, std::vector<float>(4, 0.0f));

  // A start 1000 ms in moves the end of the window to 6000 ms.
  queue->advance(600ms);
  reconfig->fire(1, Reconfig::kSetMode);
  // Runs to 5800 ms, past the first end of 5000 ms, and the monitor has still not stopped.
  queue->advance(4800ms);
  EXPECT_EQ(log->count("Blackout monitoring period ended"), 0u);
  queue->advance(200ms);
  EXPECT_EQ(log->count("Blackout monitoring period ended"), 1u);
  EXPECT_FALSE(native->snapshot().monitor_scheduled);
  EXPECT_EQ(queue->pending(), 0u);
  for (auto delay : queue->requested_delays()) EXPECT_EQ(delay, 200ms);
  // Ticks run from 200 to 6000 ms, 30 in all. The first start requested one delay and each tick
  // but the last requested the next, 1 + 29 = 30; the second start added none.
  EXPECT_EQ(queue->requested_delays().size(), 30u);
}

TEST_F(NativePrivacyTest, TurningOffWithAVanishedDisplayOrAFailedRestore) {
  add_display(1, "UUID-A");
  add_display(2, "UUID-B");
  ASSERT_TRUE(native->set_privacy_mode(true));
  displays->take_offline(2);
  // A display that has gone does not make the turn-off fail: its table is skipped and the answer
  // stays true.
  EXPECT_TRUE(native->set_privacy_mode(false));
  EXPECT_EQ(log->count("Display with UUID UUID-B no longer online, skipping gamma restore"), 1u);
  EXPECT_EQ(displays->color_sync_restores(), 1u);

  add_display(2, "UUID-B");
  ASSERT_TRUE(native->set_privacy_mode(true));
  displays->set_restore_error(1, 1004);
  // A refused restore makes the answer false, yet the mode ends up off: false speaks of the gamma,
  // not of input still being blocked.
  EXPECT_FALSE(native->set_privacy_mode(false));
  EXPECT_EQ(log->count("Failed to restore gamma for display (ID: 1, UUID: UUID-A, error: 1004)"), 1u);
  EXPECT_EQ(displays->color_sync_restores(), 2u);
  // The records were not cleared, so a single write also shows that the first turn-off wrote no
  // table to the absent display 2.
  EXPECT_EQ(restores(2).size(), 1u);  // the other one was still restored
  expect_fully_off();
}

TEST_F(NativePrivacyTest, OnTheMainQueueTheWorkRunsInPlace) {
  bool result = false;
  // A job that waits on its own serial queue never returns, so set_privacy_mode has to notice that
  // it is already on the main queue and skip the hand-over.
  queue->async([&] { result = native->set_privacy_mode(true); });
  queue->run_ready();
  EXPECT_TRUE(result);
  EXPECT_EQ(queue->sync_calls(), 0u);
}

}  // namespace
