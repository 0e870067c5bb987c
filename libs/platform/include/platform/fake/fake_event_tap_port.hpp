#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <platform/event_tap_port.hpp>

namespace platform::fake {

// Taps kept in memory; deliver() hands an event to the live tap's callback.
class FakeEventTapPort final : public EventTapPort {
 public:
  void fail_creation(bool fail);

  // Taps made and not yet released.
  size_t live_taps() const;
  // Every tap ever made, with its spec.
  std::vector<EventTapSpec> created() const;
  // Sources in the run loop now.
  size_t sources_in_run_loop() const;
  std::optional<TapId> live_tap() const;
  bool enabled(TapId tap) const;
  // How often set_tap_enabled(…, true) was called for `tap`.
  size_t enable_calls(TapId tap) const;
  // Calls the live tap's callback; none when no tap lives.
  std::optional<bool> deliver(const TapEvent& event);

  std::optional<TapId> create_tap(const EventTapSpec& spec, Callback callback) override;
  std::optional<SourceId> add_run_loop_source(TapId tap) override;
  void remove_run_loop_source(SourceId source) override;
  void set_tap_enabled(TapId tap, bool enabled) override;
  void release_tap(TapId tap) override;

 private:
  struct Tap {
    Callback callback;
    bool enabled = false;
    size_t enable_calls = 0;
  };
  mutable std::mutex mutex_;
  bool fail_ = false;
  uint64_t next_id_ = 1;
  std::map<TapId, Tap> taps_;
  std::vector<EventTapSpec> created_;
  std::set<SourceId> sources_;
};

}  // namespace platform::fake
