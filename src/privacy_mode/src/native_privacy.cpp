/*
 * Turns the blackout and input block on and off as one state machine guarded by one mutex. Turning
 * on creates the event tap, registers for display notices, then saves and zeroes gamma tables;
 * turning off takes these down in the same order and writes the saved tables back. While the mode
 * is active, display notices either start a repeating check of the gamma tables or queue a
 * shutdown on the main queue. The tap callback stays outside the mutex and shares only an atomic
 * tap ID with the rest. Callbacks and queued tasks hold weak pointers, so none of them keeps the
 * object alive.
 */
#include <privacy_mode/native_privacy.hpp>

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/core.h>

#include <input/injector.hpp>
#include <service_context/service_context.hpp>

namespace libpallorin::privacy_mode {

namespace {

// A UUID is read as UTF-8 into a buffer of this many bytes, its terminator
// included; a longer one counts as none.
constexpr size_t kUuidBufferBytes = 128;
// Seconds from 1970-01-01 to the platform's reference date, 2001-01-01.
constexpr int64_t kReferenceDateOffsetMs = int64_t{978307200} * 1000;

// A table as saved: red, then green, then blue, n entries each (the
// shortest channel decides n).
std::vector<float> packed(const platform::GammaTable& table) {
  // Cutting every channel to the shortest keeps the three parts equal, which the restore relies on
  // when it divides by three. Channels of 256, 256 and 255 entries give n = 255 and 765 saved
  // values.
  size_t n = std::min({table.red.size(), table.green.size(), table.blue.size()});
  auto count = static_cast<ptrdiff_t>(n);
  std::vector<float> saved;
  saved.reserve(3 * n);
  saved.insert(saved.end(), table.red.begin(), table.red.begin() + count);
  saved.insert(saved.end(), table.green.begin(), table.green.begin() + count);
  saved.insert(saved.end(), table.blue.begin(), table.blue.begin() + count);
  return saved;
}

}  // namespace

NativePrivacyPorts NativePrivacyPorts::from(const zyk::ServiceContext& context) {
  // Positional initialization: the order here must follow the order in which NativePrivacyPorts
  // declares its members.
  return NativePrivacyPorts{context.main_queue,       context.display_port, context.event_tap_port,
                            context.display_reconfig, context.system_log,   context.clock};
}

std::shared_ptr<NativePrivacy> NativePrivacy::create(NativePrivacyPorts ports, int64_t injected_marker) {
  // The constructor is private, so make_shared can't reach it. A shared_ptr must own the object,
  // because weak_from_this() supplies the pointers for its callbacks.
  return std::shared_ptr<NativePrivacy>(new NativePrivacy(std::move(ports), injected_marker));
}

NativePrivacy::NativePrivacy(NativePrivacyPorts ports, int64_t injected_marker)
    : ports_(std::move(ports)), injected_marker_(injected_marker) {}

// Runs with the state lock held and also from the tap callback without it, so it must neither take
// the lock nor touch a guarded field.
void NativePrivacy::log(const std::string& line) { ports_.system_log->write(line); }

std::string NativePrivacy::uuid_of(platform::DisplayId display) {
  std::string uuid = ports_.displays->display_uuid(display);
  // The terminator needs one byte: 127 bytes of text still fit, 128 do not. Callers treat the
  // empty result as a display without a UUID.
  if (uuid.size() >= kUuidBufferBytes) return {};
  return uuid;
}

uint64_t NativePrivacy::now_reference_ms() {
  // Whole milliseconds since the reference date. A wall time of 978307201 seconds gives 1000; a
  // time before the reference date gives 0 instead of wrapping round in the unsigned result.
  int64_t ms = ports_.clock->wall_time_ns() / 1'000'000 - kReferenceDateOffsetMs;
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

bool NativePrivacy::set_privacy_mode(bool on) {
  // The lock is taken inside the task, not before it is handed over, so a thread waiting in sync()
  // doesn't hold it.
  auto run = [this, on] {
    std::lock_guard lock(mutex_);
    return on ? turn_on_locked() : turn_off_locked();
  };
  // On the main queue the task runs directly, since waiting there for the same queue would never
  // end.
  if (ports_.main_queue->on_main_queue()) return run();
  bool result = false;
  ports_.main_queue->sync([&] { result = run(); });
  return result;
}

bool NativePrivacy::create_event_tap_locked() {
  if (event_tap_) return true;
  platform::EventTapSpec spec;
  spec.location = platform::EventTapLocation::Hid;
  spec.placement = platform::EventTapPlacement::HeadInsert;
  spec.options = platform::EventTapOptions::Default;
  spec.event_mask = kPrivacyTapEventMask;
  // A weak pointer avoids a cycle through the tap's callback. Once the object is gone, events pass
  // through.
  std::weak_ptr<NativePrivacy> weak = weak_from_this();
  auto tap = ports_.event_taps->create_tap(spec, [weak](const platform::TapEvent& event) {
    auto self = weak.lock();
    return self ? self->event_tap_callback(event) : true;
  });
  if (!tap) {
    log("MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled.");
    return false;
  }
  event_tap_ = *tap;
  // The callback gets the tap's ID before the tap is enabled, so a notice that the system disabled
  // it finds something to re-enable.
  tap_for_callback_.store(*tap);
  run_loop_source_ = ports_.event_taps->add_run_loop_source(*tap);
  ports_.event_taps->set_tap_enabled(*tap, true);
  return true;
}

void NativePrivacy::remove_event_tap_locked() {
  if (!event_tap_) return;
  // Teardown runs backwards: the tap stops, its run loop source goes, and the tap itself is
  // released last.
  ports_.event_taps->set_tap_enabled(*event_tap_, false);
  if (run_loop_source_) ports_.event_taps->remove_run_loop_source(*run_loop_source_);
  // Cleared before the release, so a callback that reads the ID from here on doesn't re-enable the
  // tap.
  tap_for_callback_.store(0);
  ports_.event_taps->release_tap(*event_tap_);
  event_tap_.reset();
  run_loop_source_.reset();
}

void NativePrivacy::register_reconfig_locked() {
  std::weak_ptr<NativePrivacy> weak = weak_from_this();
  ports_.reconfig->register_callback([weak](platform::DisplayId display, uint32_t flags) {
    if (auto self = weak.lock()) self->display_reconfiguration(display, flags);
  });
}

bool NativePrivacy::turn_on_locked() {
  if (privacy_active_) return true;
  // The tap comes first because its failure needs no undo: no notice is registered and no display
  // is changed yet.
  if (!create_event_tap_locked()) return false;
  register_reconfig_locked();

  // A notice that arrives from here on waits for the lock and is then judged by the final value of
  // privacy_active_.
  std::vector<platform::DisplayId> displays = ports_.displays->online_displays();
  if (displays.empty()) {
    privacy_active_ = true;
    return true;
  }
  uint32_t attempted = 0;
  uint32_t succeeded = 0;
  for (platform::DisplayId display : displays) {
    std::string uuid = uuid_of(display);
    if (uuid.empty()) {
      log(fmt::format(
          "MacSetPrivacyMode: Failed to get UUID for display {}, privacy mode requires all displays",
          display));
      // Displays earlier in the loop may be black already, so even this early exit has to restore
      // them.
      undo_locked(false);
      return false;
    }
    // An existing entry is kept: after a blackout, a second read could put zeros in place of the
    // real table.
    if (!saved_gamma_.contains(uuid)) {
      uint32_t capacity = ports_.displays->gamma_capacity(display);
      if (capacity == 0) {
        log(fmt::format(
            "MacSetPrivacyMode: Display {} (UUID: {}) has zero gamma table capacity, not supported", display,
            uuid));
      } else if (auto table = ports_.displays->transfer_table(display, capacity)) {
        saved_gamma_[uuid] = packed(*table);
      } else {
        log(fmt::format("MacSetPrivacyMode: Failed to get gamma table for display {} (UUID: {})", display,
                        uuid));
      }
    }
    if (saved_gamma_.contains(uuid)) {
      uint32_t capacity = ports_.displays->gamma_capacity(display);
      if (capacity == 0) {
        log(fmt::format("MacSetPrivacyMode: Display {} (UUID: {}) has zero gamma table capacity for blackout",
                        display, uuid));
        continue;
      }
      // One zero buffer serves all three channels, sized to the display's own capacity.
      std::vector<float> zeros(capacity, 0.0f);
      ++attempted;
      int32_t error = ports_.displays->set_transfer_table(display, zeros, zeros, zeros);
      if (error == 0) {
        ++succeeded;
      } else {
        log(fmt::format("MacSetPrivacyMode: Failed to blackout display (ID: {}, UUID: {}, error: {})",
                        display, uuid, error));
      }
    }
  }
  // One failed write undoes the whole turn-on. With three attempts and two successes, the two
  // black displays are restored and the caller gets false.
  if (attempted != 0 && succeeded < attempted) {
    log(fmt::format("MacSetPrivacyMode: Failed to blackout all displays ({}/{} succeeded)", succeeded,
                    attempted));
    undo_locked(true);
    return false;
  }
  privacy_active_ = true;
  return true;
}

void NativePrivacy::undo_locked(bool after_partial_blackout) {
  // Leaves privacy_active_ alone, because turn_on_locked sets it only after the last step that can
  // fail. The system-wide color reset is the fallback for a table that can't be written back.
  ports_.reconfig->unregister_callback();
  remove_event_tap_locked();
  if (!restore_saved_gamma_locked()) {
    if (after_partial_blackout) {
      log("Some displays failed to restore gamma during cleanup, using CGDisplayRestoreColorSyncSettings as "
          "fallback");
    }
    ports_.displays->restore_color_sync_settings();
  }
  // The next turn-on must read the tables afresh, not reuse those of a failed attempt.
  saved_gamma_.clear();
}

bool NativePrivacy::turn_off_locked() {
  if (!privacy_active_) return true;
  ports_.reconfig->unregister_callback();
  remove_event_tap_locked();
  // The saved tables are written before the map is cleared. The result goes only to the caller:
  // the mode ends even if a table could not be restored.
  bool ok = restore_saved_gamma_locked();
  ports_.displays->restore_color_sync_settings();
  saved_gamma_.clear();
  privacy_active_ = false;
  // Clearing the request turns a shutdown task still in the queue into a no-op, so it can't end a
  // mode that is turned on again before it runs.
  shutdown_requested_ = false;
  monitor_start_ms_ = 0;
  monitor_scheduled_ = false;
  return ok;
}

bool NativePrivacy::restore_saved_gamma_locked() {
  bool ok = true;
  for (const auto& [uuid, saved] : saved_gamma_) {
    // Tables are matched by UUID, not by the display ID seen when saving, and 0 stands for not
    // found. A display that has gone offline is skipped and doesn't count as a failure.
    platform::DisplayId found = 0;
    for (platform::DisplayId display : ports_.displays->online_displays()) {
      if (uuid_of(display) == uuid) {
        found = display;
        break;
      }
    }
    if (found == 0) {
      log(fmt::format("Display with UUID {} no longer online, skipping gamma restore", uuid));
      continue;
    }
    // The inverse of packed(): 765 values give n = 255, with red at 0, green at 255 and blue at
    // 510.
    size_t n = saved.size() / 3;
    if (n == 0) continue;
    std::span<const float> all(saved);
    int32_t error = ports_.displays->set_transfer_table(found, all.subspan(0, n), all.subspan(n, n),
                                                        all.subspan(2 * n, n));
    if (error != 0) {
      log(fmt::format("Failed to restore gamma for display (ID: {}, UUID: {}, error: {})", found, uuid,
                      error));
      // Remembers the failure but goes on, so one bad display doesn't leave the others black.
      ok = false;
    }
  }
  return ok;
}

// False means that the display could not be blacked out. The caller decides what follows: a newly
// added display ends the mode, while the monitor ignores the result.
bool NativePrivacy::apply_blackout_locked(platform::DisplayId display) {
  uint32_t capacity = ports_.displays->gamma_capacity(display);
  if (capacity == 0) {
    log(fmt::format(
        "ApplyBlackoutToDisplay: Display {} has zero gamma table capacity, blackout not supported", display));
    return false;
  }
  std::vector<float> zeros(capacity, 0.0f);
  int32_t error = ports_.displays->set_transfer_table(display, zeros, zeros, zeros);
  if (error != 0) {
    log(fmt::format("ApplyBlackoutToDisplay: Failed to set gamma for display {} (error {})", display, error));
    return false;
  }
  return true;
}

bool NativePrivacy::event_tap_callback(const platform::TapEvent& event) {
  // The disable notices arrive through the same callback but are not input, so they are handled
  // before the event's source is looked at.
  if (event.type == kTapDisabledByUserInput || event.type == kTapDisabledByTimeout) {
    log(event.type == kTapDisabledByUserInput ? "EventTap was disabled by user input, re-enabling"
                                              : "EventTap was disabled by timeout, re-enabling");
    if (uint64_t tap = tap_for_callback_.load(); tap != 0) ports_.event_taps->set_tap_enabled(tap, true);
    return true;
  }
  // The marker is tested first, so an injected event passes even if it carries the hardware source
  // state. Of the rest, only events with source state 1 are dropped.
  if (event.source_user_data == injected_marker_) return true;
  return event.source_state_id != kHidSystemState;
}

void NativePrivacy::display_reconfiguration(platform::DisplayId display, uint32_t flags) {
  using Source = platform::DisplayReconfigSource;
  // The notice that a change is about to begin is ignored; only the later one, with the outcome,
  // is acted on.
  if (flags & Source::kBeginConfiguration) return;
  std::lock_guard lock(mutex_);
  if (!privacy_active_) return;
  // The flags are tested in order and one branch runs: a notice with both the add and the mode
  // flag is handled as an added display.
  if (flags & Source::kAdd) {
    log(fmt::format("Display {} added during privacy mode, applying blackout", display));
    std::string uuid = uuid_of(display);
    if (uuid.empty()) {
      log(fmt::format("Failed to get UUID for newly added display {}, exiting privacy mode", display));
      // The shutdown is queued, not run here: turning off unregisters the very callback this
      // notice came through, and the lock is already held.
      request_shutdown_locked("Failed to get UUID for newly added display");
      return;
    }
    // Removal doesn't erase a saved table, so a display that returns while the mode is on keeps
    // its original one.
    if (!saved_gamma_.contains(uuid)) {
      uint32_t capacity = ports_.displays->gamma_capacity(display);
      if (capacity == 0) {
        log(fmt::format(
            "DisplayReconfigurationCallback: Display {} (UUID: {}) has zero gamma table capacity, "
            "exiting privacy mode",
            display, uuid));
        request_shutdown_locked("Newly added display has zero gamma table capacity");
        return;
      }
      auto table = ports_.displays->transfer_table(display, capacity);
      if (!table) {
        log(fmt::format(
            "DisplayReconfigurationCallback: Failed to get gamma table for display {} (UUID: {}), "
            "exiting privacy mode",
            display, uuid));
        request_shutdown_locked("Failed to get gamma table for newly added display");
        return;
      }
      saved_gamma_[uuid] = packed(*table);
    }
    if (apply_blackout_locked(display)) {
      // The blackout just written may be overridden once the system finishes setting up the
      // display, so it is watched for a while.
      start_monitor_locked("after new display added");
    } else {
      log(fmt::format(
          "DisplayReconfigurationCallback: Failed to blackout display {} (UUID: {}), exiting privacy "
          "mode",
          display, uuid));
      request_shutdown_locked("Failed to blackout newly added display");
    }
  } else if (flags & Source::kRemove) {
    log(fmt::format("Display {} removed during privacy mode", display));
    start_monitor_locked("after display removal");
  } else if (flags & Source::kSetMode) {
    log(fmt::format("Display {} mode changed during privacy mode, reapplying blackout", display));
    // Nothing is written at this point; the first tick, 200 ms later, blacks the displays out
    // again if one is lit.
    start_monitor_locked("after display mode change");
  }
}

void NativePrivacy::start_monitor_locked(std::string_view reason) {
  // Set even when a tick is pending, which extends the window without adding a second chain of
  // ticks. A start at 1000 followed by one at 3000 moves the deadline from 6000 to 8000.
  monitor_start_ms_ = now_reference_ms();
  log(fmt::format("Starting blackout monitor: {}", reason));
  if (monitor_scheduled_) return;
  monitor_scheduled_ = true;
  std::weak_ptr<NativePrivacy> weak = weak_from_this();
  ports_.main_queue->after(std::chrono::milliseconds(kMonitorTickMs), [weak] {
    if (auto self = weak.lock()) self->monitor_tick();
  });
}

void NativePrivacy::monitor_tick() {
  std::lock_guard lock(mutex_);
  // Ends the chain when the mode was turned off while this tick was queued.
  if (!privacy_active_) {
    monitor_scheduled_ = false;
    return;
  }
  uint64_t now = now_reference_ms();
  uint64_t deadline = monitor_start_ms_ + kMonitorWindowMs;
  for (platform::DisplayId display : ports_.displays->online_displays()) {
    uint32_t capacity = ports_.displays->gamma_capacity(display);
    if (capacity == 0) continue;
    auto table = ports_.displays->transfer_table(display, capacity);
    if (!table) continue;
    auto lit = [](const std::vector<float>& channel) {
      // Values up to 0.01 still count as black, so a table that reads back as 0.005 triggers
      // nothing.
      return std::any_of(channel.begin(), channel.end(), [](float v) { return v > 0.01f; });
    };
    if (lit(table->red) || lit(table->green) || lit(table->blue)) {
      log("Gamma was restored by system, reapplying blackout");
      // One lit display is enough to black out all online displays again, which is why the search
      // stops afterwards.
      for (platform::DisplayId again : ports_.displays->online_displays()) apply_blackout_locked(again);
      break;
    }
  }
  // The check above runs before this test, so the last tick still repairs the gamma. With a start
  // at 1000, a tick at 5900 schedules another, and one at 6000 or later ends the chain.
  if (now < deadline) {
    std::weak_ptr<NativePrivacy> weak = weak_from_this();
    ports_.main_queue->after(std::chrono::milliseconds(kMonitorTickMs), [weak] {
      if (auto self = weak.lock()) self->monitor_tick();
    });
  } else {
    log("Blackout monitoring period ended");
    monitor_scheduled_ = false;
  }
}

void NativePrivacy::request_shutdown_locked(std::string_view reason) {
  // Several failing displays lead to one queued shutdown; later requests return here until the
  // flag is cleared.
  if (shutdown_requested_) return;
  shutdown_requested_ = true;
  log(fmt::format("Privacy mode shutdown requested: {}", reason));
  std::weak_ptr<NativePrivacy> weak = weak_from_this();
  ports_.main_queue->async([weak] {
    if (auto self = weak.lock()) self->deferred_shutdown();
  });
}

void NativePrivacy::deferred_shutdown() {
  std::lock_guard lock(mutex_);
  // Both flags are read again under the lock, because the mode may have been turned off since the
  // request.
  if (shutdown_requested_ && privacy_active_) {
    log("Executing deferred privacy mode shutdown");
    (void)turn_off_locked();
  }
  shutdown_requested_ = false;
}

NativePrivacy::Snapshot NativePrivacy::snapshot() const {
  // A single lock covers the whole copy, so the fields belong to the same moment.
  std::lock_guard lock(mutex_);
  Snapshot s;
  s.active = privacy_active_;
  s.shutdown_requested = shutdown_requested_;
  s.monitor_scheduled = monitor_scheduled_;
  s.monitor_start_ms = monitor_start_ms_;
  s.has_tap = event_tap_.has_value();
  s.saved_gamma = saved_gamma_;
  return s;
}

namespace {

// The mutex guards only the pointer; the object it points to has its own lock.
struct ProcessNative {
  std::mutex mutex;
  std::shared_ptr<NativePrivacy> native;
};

// Never destroyed: MacSetPrivacyMode may be called while statics are torn
// down (a backend released at exit).
ProcessNative& process_native() {
  static auto* process = new ProcessNative;
  return *process;
}

}  // namespace

void set_up_native_privacy(const zyk::ServiceContext& context) {
  // Built before the lock is taken, so the lock covers just the swap of the pointer.
  auto native = NativePrivacy::create(NativePrivacyPorts::from(context), input::INJECTED_EVENT_MARKER);
  ProcessNative& process = process_native();
  std::lock_guard lock(process.mutex);
  process.native = std::move(native);
}

std::shared_ptr<NativePrivacy> native_privacy() {
  ProcessNative& process = process_native();
  std::lock_guard lock(process.mutex);
  // The check and the creation share one lock, so concurrent first callers get the same instance.
  // It is kept until set_up_native_privacy replaces it.
  if (!process.native) {
    NativePrivacyPorts ports{std::make_shared<platform::SerialMainQueue>(),
                             std::make_shared<platform::UnavailableDisplayPort>(),
                             std::make_shared<platform::UnavailableEventTapPort>(),
                             std::make_shared<platform::UnavailableDisplayReconfigSource>(),
                             std::make_shared<platform::SyslogSystemLog>(),
                             std::make_shared<platform::SystemClock>()};
    process.native = NativePrivacy::create(std::move(ports), input::INJECTED_EVENT_MARKER);
  }
  return process.native;
}

}  // namespace libpallorin::privacy_mode

extern "C" bool MacSetPrivacyMode(bool on) {
  // The returned shared_ptr keeps the instance alive for the whole call, even if another is set up
  // meanwhile. The process mutex is already released, so it isn't held while waiting for the main
  // queue.
  return libpallorin::privacy_mode::native_privacy()->set_privacy_mode(on);
}
