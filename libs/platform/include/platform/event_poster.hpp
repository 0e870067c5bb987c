#pragma once

#include <cstdint>
#include <optional>

#include <platform/event_tap_port.hpp>

namespace platform {

// A keyboard event made by an event source, before it is posted.
struct KeyboardEvent {
  uint16_t key_code = 0;
  bool key_down = false;
  uint64_t flags = 0;            // the event-flag bits it was made with, or set since
  int64_t source_user_data = 0;  // kCGEventSourceUserData
  uint64_t source = 0;           // the source that made it
};

// Posting synthetic keyboard events (CGEventSource and CGEventPost).
class EventPoster {
 public:
  using SourceId = uint64_t;
  virtual ~EventPoster() = default;
  // An event source with the given state ID (-1 private, 0 the combined
  // session state, 1 the HID system state); none when
  // the system refuses one.
  virtual std::optional<SourceId> create_source(int32_t state_id) = 0;
  // A key-down or key-up event for `key_code`, with the flags the source
  // gives it; none when it can't be made.
  virtual std::optional<KeyboardEvent> create_keyboard_event(SourceId source, uint16_t key_code,
                                                             bool key_down) = 0;
  // Posts the event at `location`; the event is spent afterwards.
  virtual void post(const KeyboardEvent& event, EventTapLocation location) = 0;
};

// No event source: nothing is ever posted.
class UnavailableEventPoster final : public EventPoster {
 public:
  std::optional<SourceId> create_source(int32_t) override { return std::nullopt; }
  std::optional<KeyboardEvent> create_keyboard_event(SourceId, uint16_t, bool) override {
    return std::nullopt;
  }
  void post(const KeyboardEvent&, EventTapLocation) override {}
};

}  // namespace platform
