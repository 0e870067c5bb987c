#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// Where an event is posted or a tap sits (CGEventTapLocation).
enum class EventTapLocation : uint32_t { Hid = 0, Session = 1, AnnotatedSession = 2 };
// Where a new tap goes among the taps at its location.
enum class EventTapPlacement : uint32_t { HeadInsert = 0, TailAppend = 1 };
// Whether the tap may drop or change events (0) or only listens (1).
enum class EventTapOptions : uint32_t { Default = 0, ListenOnly = 1 };

struct EventTapSpec {
  EventTapLocation location = EventTapLocation::Hid;
  EventTapPlacement placement = EventTapPlacement::HeadInsert;
  EventTapOptions options = EventTapOptions::Default;
  uint64_t event_mask = 0;
};

// What a tap's callback sees of one event.
struct TapEvent {
  // The event type; 0xFFFFFFFE and 0xFFFFFFFF tell that the system disabled
  // the tap (timeout, user input).
  uint32_t type = 0;
  int64_t source_user_data = 0;  // kCGEventSourceUserData
  int64_t source_state_id = 0;   // kCGEventSourceStateID; 1 is the HID system state
};

// Event taps (CGEventTapCreate and its run-loop source). Every call but
// the callback itself belongs on the main queue.
class EventTapPort {
 public:
  using TapId = uint64_t;
  using SourceId = uint64_t;
  // Answers whether the event goes on (true) or is dropped (false).
  using Callback = std::function<bool(const TapEvent& event)>;

  virtual ~EventTapPort() = default;
  // None when the system refuses the tap (no accessibility permission).
  virtual std::optional<TapId> create_tap(const EventTapSpec& spec, Callback callback) = 0;
  // Makes the tap's run-loop source and adds it to the main run loop in the
  // common modes.
  virtual std::optional<SourceId> add_run_loop_source(TapId tap) = 0;
  // Removes the source from the main run loop and releases it.
  virtual void remove_run_loop_source(SourceId source) = 0;
  virtual void set_tap_enabled(TapId tap, bool enabled) = 0;
  // Releases the tap's port; its callback is not called afterwards.
  virtual void release_tap(TapId tap) = 0;
};

// Refuses every tap.
class UnavailableEventTapPort final : public EventTapPort {
 public:
  std::optional<TapId> create_tap(const EventTapSpec&, Callback) override { return std::nullopt; }
  std::optional<SourceId> add_run_loop_source(TapId) override { return std::nullopt; }
  void remove_run_loop_source(SourceId) override {}
  void set_tap_enabled(TapId, bool) override {}
  void release_tap(TapId) override {}
};

}  // namespace platform
