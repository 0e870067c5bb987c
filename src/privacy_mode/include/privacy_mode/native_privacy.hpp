#pragma once

// The native half of privacy mode: every online display is blacked out by
// an all-zero gamma table (each display's own table saved under its UUID
// first), and an event tap drops real keyboard and mouse input while letting
// injected events through. While the mode is on, added displays are blacked
// out too, mode changes and removals start a short monitor that re-applies
// the blackout when the system restores gamma, and a display that can't be
// blacked out ends the mode by itself. Lines go to the system log.
//
// Threads: the whole of a turn-on or turn-off runs as one task on the main
// queue; a caller on another thread waits for it holding no lock of ours.
// Reconfiguration notices (any thread), monitor ticks and the deferred
// shutdown take the state lock only for their own run and queue further work
// asynchronously, so no wait on the main queue ever happens under the lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/clock.hpp>
#include <platform/display_port.hpp>
#include <platform/display_reconfig_source.hpp>
#include <platform/event_tap_port.hpp>
#include <platform/main_queue.hpp>
#include <platform/system_log.hpp>

namespace zyk {
struct ServiceContext;
}  // namespace zyk

namespace libpallorin::privacy_mode {

// The events the input block sees: mouse buttons, moves and drags, keys and
// the scroll wheel (types 1-7, 10, 11, 22, 25-27); modifier changes (12) are
// not among them.
inline constexpr uint64_t kPrivacyTapEventMask = 0x0E400CFE;
// Tap callback types that tell that the system disabled the tap.
inline constexpr uint32_t kTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr uint32_t kTapDisabledByUserInput = 0xFFFFFFFF;
// The source state of input from the keyboard and mouse hardware.
inline constexpr int64_t kHidSystemState = 1;
// Between two monitor ticks, and how long after its latest start the monitor
// keeps ticking.
inline constexpr uint64_t kMonitorTickMs = 200;
inline constexpr uint64_t kMonitorWindowMs = 5000;

struct NativePrivacyPorts {
  std::shared_ptr<platform::MainQueue> main_queue;
  std::shared_ptr<platform::DisplayPort> displays;
  std::shared_ptr<platform::EventTapPort> event_taps;
  std::shared_ptr<platform::DisplayReconfigSource> reconfig;
  std::shared_ptr<platform::SystemLog> system_log;
  std::shared_ptr<platform::Clock> clock;

  // The members of the context of the same names.
  static NativePrivacyPorts from(const zyk::ServiceContext& context);
};

class NativePrivacy : public std::enable_shared_from_this<NativePrivacy> {
 public:
  // `injected_marker`: the source-user-data value of events the block lets
  // through.
  static std::shared_ptr<NativePrivacy> create(NativePrivacyPorts ports, int64_t injected_marker);

  // Turns the mode on or off. True when it was turned on or already on, was
  // already off, or was turned off with every saved table restored; false
  // when turning on failed (everything undone) or turning off failed to
  // restore a table (the mode is off all the same).
  bool set_privacy_mode(bool on);

  // A display reconfiguration notice; any thread.
  void display_reconfiguration(platform::DisplayId display, uint32_t flags);
  // The tap's callback: whether the event goes on. Takes no lock.
  bool event_tap_callback(const platform::TapEvent& event);

  // What a test inspects.
  struct Snapshot {
    bool active = false;
    bool shutdown_requested = false;
    bool monitor_scheduled = false;
    uint64_t monitor_start_ms = 0;
    bool has_tap = false;
    std::map<std::string, std::vector<float>> saved_gamma;
  };
  Snapshot snapshot() const;

  NativePrivacy(const NativePrivacy&) = delete;
  NativePrivacy& operator=(const NativePrivacy&) = delete;

 private:
  NativePrivacy(NativePrivacyPorts ports, int64_t injected_marker);

  // Each runs with `mutex_` held.
  bool turn_on_locked();
  bool turn_off_locked();
  void undo_locked(bool after_partial_blackout);
  bool create_event_tap_locked();
  void remove_event_tap_locked();
  bool apply_blackout_locked(platform::DisplayId display);
  bool restore_saved_gamma_locked();
  void start_monitor_locked(std::string_view reason);
  void request_shutdown_locked(std::string_view reason);
  void register_reconfig_locked();

  // Main-queue tasks; each takes the lock for its own run.
  void monitor_tick();
  void deferred_shutdown();

  std::string uuid_of(platform::DisplayId display);
  uint64_t now_reference_ms();
  void log(const std::string& line);

  const NativePrivacyPorts ports_;
  const int64_t injected_marker_;

  mutable std::mutex mutex_;  // guards every field below
  std::map<std::string, std::vector<float>> saved_gamma_;
  std::optional<platform::EventTapPort::TapId> event_tap_;
  std::optional<platform::EventTapPort::SourceId> run_loop_source_;
  bool privacy_active_ = false;
  bool shutdown_requested_ = false;
  uint64_t monitor_start_ms_ = 0;
  bool monitor_scheduled_ = false;
  // The tap as the lock-free callback reads it (0: none).
  std::atomic<uint64_t> tap_for_callback_{0};
};

// The process-wide native state: the one set up from the daemon's context,
// or, when nothing was set up, one bound to this system's unavailable
// displays and taps, its own main queue, syslog and the system clock.
void set_up_native_privacy(const zyk::ServiceContext& context);
std::shared_ptr<NativePrivacy> native_privacy();

}  // namespace libpallorin::privacy_mode

// The C entry of the native half, on the process-wide state.
extern "C" bool MacSetPrivacyMode(bool on);
