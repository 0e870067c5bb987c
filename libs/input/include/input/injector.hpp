#pragma once

// The input injector: posts synthetic keyboard events and releases keys
// that were left held down. One process-wide injector holds the simulator
// (event source, key-code tables, keyboard-layout maps) and the table of
// held keys with the time of each press.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <input/key.hpp>
#include <platform/clock.hpp>
#include <platform/double_click_interval.hpp>
#include <platform/event_poster.hpp>
#include <platform/keyboard_layout_source.hpp>
#include <platform/main_queue.hpp>

namespace zyk {
struct ServiceContext;
}  // namespace zyk

namespace input {

// Written into the source-user-data field (kCGEventSourceUserData) of every
// event the simulator posts; the privacy-mode input block lets events that
// carry it through while it drops real input. The bytes spell "TSLYINJ1":
// a value no other source of events writes there.
inline constexpr int64_t INJECTED_EVENT_MARKER = 0x54534C59494E4A31;

// No key code.
inline constexpr uint16_t kNoKeyCode = 0xFFFF;
// The virtual key code of F11, which keeps its own flags while the
// simulator's are 0.
inline constexpr uint16_t kF11KeyCode = 103;
// The key kind of a raw code that is a macOS virtual key code.
inline constexpr uint16_t kMacVirtualKeyKind = 4;
// A key held this long is released without force.
inline constexpr uint64_t kHeldKeyTimeoutMs = 360000;
// Numbered held keys from here up are this base plus a character.
inline constexpr uint64_t kFirstCharacterNumber = 9999;

// The fixed macOS virtual key code of a key without content; kNoKeyCode
// for the keys that have none, and for `Layout` and `Raw`.
uint16_t fixed_key_code(KeyKind kind);
// The key that types `c` on the US ANSI layout without modifiers; kNoKeyCode
// for any other character.
uint16_t us_ansi_key_code(char32_t c);
// The key of a control-key number (1 to 75); none for any other number.
std::optional<Key> control_key(uint64_t number);

// The flags of a raw-code key-up event, adjusted as posting wants them. The
// text of the debug line it asks for is put in `note` (empty for none).
uint64_t adjust_raw_key_flags(uint16_t code, uint64_t flags, std::string& note);

// A key of the held-key table.
struct RawCode {
  uint16_t kind = 0;  // 4: a macOS virtual key code, the only kind posted
  uint16_t code = 0;
  auto operator<=>(const RawCode&) const = default;
};
struct Numbered {
  uint64_t number = 0;  // below 9999 a control-key number, else 9999 + a character
  auto operator<=>(const Numbered&) const = default;
};
using HeldKey = std::variant<RawCode, Numbered>;

// What the injector reaches of the system.
struct InjectorPorts {
  std::shared_ptr<platform::MainQueue> main_queue;
  std::shared_ptr<platform::EventPoster> event_poster;
  std::shared_ptr<platform::KeyboardLayoutSource> keyboard_layouts;
  std::shared_ptr<platform::DoubleClickInterval> double_click_interval;
  std::shared_ptr<platform::Clock> clock;  // its monotonic time is the uptime clock

  static InjectorPorts from(const zyk::ServiceContext& context);
};

// The event source, the flags applied to posted events and the layout maps.
// Not synchronised itself: the injector holds it behind its mutex.
class InputSimulator {
 public:
  // Asks for the double-click interval and makes the event source.
  InputSimulator(std::shared_ptr<platform::EventPoster> poster,
                 std::shared_ptr<platform::KeyboardLayoutSource> layouts,
                 platform::DoubleClickInterval& interval);

  uint16_t key_code_of(const Key& key);
  uint16_t layout_key_code(char32_t c);
  // Applies the flags, marks and posts the event at the HID tap.
  void post_key_event(platform::KeyboardEvent event, uint16_t code);
  // A key-up event for `code` from the simulator's source, posted; nothing
  // without a source or when the event can't be made.
  void post_key_up(uint16_t code);

  bool has_source() const { return source_.has_value(); }
  uint32_t double_click_interval_ms() const { return double_click_interval_ms_; }
  void set_modifier_flags(uint64_t flags) { modifier_flags_ = flags; }
  void set_ignore_flags(bool ignore) { ignore_flags_ = ignore; }
  // Layout maps built so far, one per input-source ID.
  size_t cached_layouts() const { return layout_maps_.size(); }

 private:
  // Character to key code for one layout; ASCII in an array.
  struct LayoutMap {
    std::array<uint16_t, 128> ascii;
    std::unordered_map<char32_t, uint16_t> other;
    LayoutMap() { ascii.fill(kNoKeyCode); }
    uint16_t find(char32_t c) const;
    void set(char32_t c, uint16_t code);
  };
  LayoutMap build_layout_map(platform::KeyboardLayoutSource::LayoutId layout, const std::string& id);
  // The map of the current layout; null when the fixed table must serve.
  const LayoutMap* current_layout_map();
  // Reads the source's ID and finds or builds its map. Kept out of line:
  // the lookup of an unchanged layout stays small.
  [[gnu::noinline]] const LayoutMap* load_layout_map(platform::KeyboardLayoutSource::LayoutId layout);

  std::shared_ptr<platform::EventPoster> poster_;
  std::shared_ptr<platform::KeyboardLayoutSource> layouts_;
  std::optional<platform::EventPoster::SourceId> source_;
  std::optional<uint64_t> last_click_ns_;
  uint64_t click_count_ = 1;
  uint64_t modifier_flags_ = 0;
  uint32_t double_click_interval_ms_ = 500;
  bool ignore_flags_ = false;
  std::map<std::string, LayoutMap, std::less<>> layout_maps_;
  std::string id_buffer_;  // reused for every ID read
  // The source of the last map used, and the map: a lookup while the same
  // source is current skips the ID read, its check and the cache search.
  platform::KeyboardLayoutSource::LayoutId last_layout_ = 0;
  const LayoutMap* last_map_ = nullptr;
};

class Injector : public std::enable_shared_from_this<Injector> {
 public:
  static std::shared_ptr<Injector> create(InjectorPorts ports);

  // Records a press (with the current time) or forgets the key.
  void note_key_state(const HeldKey& key, bool held);
  // Releases every held key, or without force those held 360000 ms or
  // more: each is forgotten, and its release queued on the main queue.
  void release_held_keys(bool force);
  // Once per injector: releases every held key.
  void fix_key_down_timeout_at_exit();

  // Where raw codes are posted; none (the default) posts nothing. The raw
  // path makes its own event source when first configured.
  void configure_raw_posting(std::optional<platform::EventTapLocation> location);

  // Runs `f` with the simulator locked.
  void with_simulator(const std::function<void(InputSimulator&)>& f);
  size_t held_keys() const;

  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

 private:
  explicit Injector(InjectorPorts ports);
  void release_numbered(uint64_t number);
  void release_raw(RawCode key);

  const InjectorPorts ports_;
  std::mutex simulator_mutex_;
  std::unique_ptr<InputSimulator> simulator_;  // made at first use
  InputSimulator& simulator_locked();

  mutable std::mutex held_mutex_;
  std::map<HeldKey, int64_t> held_;  // press time, monotonic ns

  std::mutex raw_mutex_;  // the raw path's own lock; never held with the simulator's
  std::optional<platform::EventPoster::SourceId> raw_source_;
  std::optional<platform::EventTapLocation> raw_location_;

  std::atomic<bool> exiting_{false};
};

// The process-wide injector: the one set up from the daemon's context, or,
// when nothing was set up, one with no event source, no layout data, no
// NSEvent, its own main queue and the system clock.
void set_up_injector(const zyk::ServiceContext& context);
std::shared_ptr<Injector> injector();
// On the process-wide injector.
void fix_key_down_timeout_at_exit();

}  // namespace input
