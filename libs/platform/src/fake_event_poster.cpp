/*
 * Stands in for the system's keyboard event posting and records what callers do with it. A caller
 * makes a source, makes events from it and posts them; nothing reaches a real keyboard queue.
 * Sources and events can be refused separately, and refused requests leave no record.
 */
#include <platform/fake/fake_event_poster.hpp>

namespace platform::fake {

void RecordingEventPoster::refuse_sources(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_sources_ = refuse;
}

void RecordingEventPoster::refuse_events(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_events_ = refuse;
}

void RecordingEventPoster::set_creation_flags(uint16_t key_code, uint64_t flags) {
  std::lock_guard lock(mutex_);
  creation_flags_[key_code] = flags;
}

std::vector<RecordingEventPoster::Posted> RecordingEventPoster::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<int32_t> RecordingEventPoster::sources() const {
  std::lock_guard lock(mutex_);
  return sources_;
}

size_t RecordingEventPoster::events_made() const {
  std::lock_guard lock(mutex_);
  return events_made_;
}

std::optional<EventPoster::SourceId> RecordingEventPoster::create_source(int32_t state_id) {
  std::lock_guard lock(mutex_);
  if (refuse_sources_) return std::nullopt;
  sources_.push_back(state_id);
  // The id is the list size after the push, so ids start at 1 and id n belongs to sources_[n - 1].
  return sources_.size();
}

std::optional<KeyboardEvent> RecordingEventPoster::create_keyboard_event(SourceId source, uint16_t key_code,
                                                                         bool key_down) {
  std::lock_guard lock(mutex_);
  if (refuse_events_) return std::nullopt;
  ++events_made_;
  KeyboardEvent event;
  event.key_code = key_code;
  event.key_down = key_down;
  event.source = source;
  auto it = creation_flags_.find(key_code);
  // Flags preset for this key code are put on the new event; a key without a preset starts with 0.
  event.flags = it == creation_flags_.end() ? 0 : it->second;
  return event;
}

void RecordingEventPoster::post(const KeyboardEvent& event, EventTapLocation location) {
  std::lock_guard lock(mutex_);
  posted_.push_back({event, location});
}

}  // namespace platform::fake
