/*
 * Imitates event taps and their run loop sources in memory. A tap is created with a callback, gets
 * a source, is enabled and is finally released, while the query methods show what is live at each
 * point. Events come in through deliver, which calls a tap's callback directly on the calling
 * thread.
 */
#include <platform/fake/fake_event_tap_port.hpp>

namespace platform::fake {

void FakeEventTapPort::fail_creation(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

size_t FakeEventTapPort::live_taps() const {
  std::lock_guard lock(mutex_);
  return taps_.size();
}

std::vector<EventTapSpec> FakeEventTapPort::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

size_t FakeEventTapPort::sources_in_run_loop() const {
  std::lock_guard lock(mutex_);
  return sources_.size();
}

std::optional<EventTapPort::TapId> FakeEventTapPort::live_tap() const {
  std::lock_guard lock(mutex_);
  if (taps_.empty()) return std::nullopt;
  return taps_.begin()->first;
}

bool FakeEventTapPort::enabled(TapId tap) const {
  std::lock_guard lock(mutex_);
  auto it = taps_.find(tap);
  return it != taps_.end() && it->second.enabled;
}

size_t FakeEventTapPort::enable_calls(TapId tap) const {
  std::lock_guard lock(mutex_);
  auto it = taps_.find(tap);
  return it == taps_.end() ? 0 : it->second.enable_calls;
}

// Returns the callback's own answer, or nullopt when there is no tap. The callback is copied and
// runs without the lock, so it may call back into this port, for example to enable the tap again.
std::optional<bool> FakeEventTapPort::deliver(const TapEvent& event) {
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    if (taps_.empty()) return std::nullopt;
    callback = taps_.begin()->second.callback;
  }
  return callback(event);
}

std::optional<EventTapPort::TapId> FakeEventTapPort::create_tap(const EventTapSpec& spec, Callback callback) {
  std::lock_guard lock(mutex_);
  if (fail_) return std::nullopt;
  // Specs stay here after the tap is released; a refused creation is not listed.
  created_.push_back(spec);
  TapId id = next_id_++;
  taps_[id].callback = std::move(callback);
  return id;
}

std::optional<EventTapPort::SourceId> FakeEventTapPort::add_run_loop_source(TapId tap) {
  std::lock_guard lock(mutex_);
  if (!taps_.contains(tap)) return std::nullopt;
  // Taps and sources draw from one counter, so no tap shares its id with a source.
  SourceId id = next_id_++;
  sources_.insert(id);
  return id;
}

void FakeEventTapPort::remove_run_loop_source(SourceId source) {
  std::lock_guard lock(mutex_);
  sources_.erase(source);
}

void FakeEventTapPort::set_tap_enabled(TapId tap, bool enabled) {
  std::lock_guard lock(mutex_);
  auto it = taps_.find(tap);
  if (it == taps_.end()) return;
  it->second.enabled = enabled;
  // Only enabling is counted, and enabling an already enabled tap counts again.
  if (enabled) ++it->second.enable_calls;
}

void FakeEventTapPort::release_tap(TapId tap) {
  std::lock_guard lock(mutex_);
  // Sources are left alone; one that was not removed still counts in sources_in_run_loop.
  taps_.erase(tap);
}

}  // namespace platform::fake
