#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <platform/double_click_interval.hpp>
#include <platform/event_poster.hpp>

namespace platform::fake {

// Records every posted event with its location.
class RecordingEventPoster final : public EventPoster {
 public:
  struct Posted {
    KeyboardEvent event;
    EventTapLocation location = EventTapLocation::Hid;
  };

  void refuse_sources(bool refuse);
  void refuse_events(bool refuse);
  // The flags a new event for `key_code` is made with (0 unless set).
  void set_creation_flags(uint16_t key_code, uint64_t flags);

  std::vector<Posted> posted() const;
  // State IDs of the sources made so far.
  std::vector<int32_t> sources() const;
  size_t events_made() const;

  std::optional<SourceId> create_source(int32_t state_id) override;
  std::optional<KeyboardEvent> create_keyboard_event(SourceId source, uint16_t key_code,
                                                     bool key_down) override;
  void post(const KeyboardEvent& event, EventTapLocation location) override;

 private:
  mutable std::mutex mutex_;
  bool refuse_sources_ = false;
  bool refuse_events_ = false;
  std::map<uint16_t, uint64_t> creation_flags_;
  std::vector<int32_t> sources_;
  size_t events_made_ = 0;
  std::vector<Posted> posted_;
};

class FakeDoubleClickInterval final : public DoubleClickInterval {
 public:
  explicit FakeDoubleClickInterval(std::optional<double> seconds) : seconds_(seconds) {}
  std::optional<double> seconds() override { return seconds_; }

 private:
  std::optional<double> seconds_;
};

}  // namespace platform::fake
