/*
 * Maps keys to macOS key codes and posts synthetic key-up events for keys noted as pressed and not
 * yet released. A noted press waits in the held table until `release_held_keys` takes it out and
 * queues a task on the main queue. That task either resolves the key through the simulator and
 * posts at the HID tap, or posts a raw code at the configured location. The simulator is built at
 * first use and used under its mutex; the held table and the raw path have their own locks. Raw
 * releases post nothing until `configure_raw_posting` has set a location.
 */
#include <input/injector.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

#include <service_context/service_context.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/utf8.hpp>

namespace input {

namespace {

const zyk_common::log::Target kSimulatorLog{"input::injector"};
const zyk_common::log::Target kInjectorLog{"libpallorin::server::input_service"};

// The longest input-source ID read, in bytes.
constexpr size_t kMaxInputSourceIdBytes = 254;
// The state of the simulator's event source: the combined session state.
constexpr int32_t kCombinedSessionState = 0;

// Characters that always take the main-keyboard keys of the fixed table.
bool skips_layout(char32_t c) {
  // The layout map keeps the highest code for a character, so one that is also on the keypad could
  // otherwise resolve to the keypad key.
  return (c >= U'0' && c <= U'9') || c == U'-' || c == U'.' || c == U'/' || c == U'=';
}

// The first character of a translated text; none for text that is empty,
// longer than the platform hands back, or not valid UTF-16.
std::optional<char32_t> first_character(const std::u16string& text) {
  if (text.empty() || text.size() > platform::KeyboardLayoutSource::kMaxTranslatedUnits) return std::nullopt;
  std::optional<char32_t> first;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    char32_t c = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    // The loop goes on after the first character, so a broken surrogate later in the text still
    // rejects all of it.
    if (!first) first = c;
  }
  return first;
}

bool is_scalar_value(uint64_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

}  // namespace

InjectorPorts InjectorPorts::from(const zyk::ServiceContext& context) {
  return InjectorPorts{context.main_queue, context.event_poster, context.keyboard_layouts,
                       context.double_click_interval, context.clock};
}

uint16_t InputSimulator::LayoutMap::find(char32_t c) const {
  if (c < ascii.size()) return ascii[c];
  auto it = other.find(c);
  return it == other.end() ? kNoKeyCode : it->second;
}

void InputSimulator::LayoutMap::set(char32_t c, uint16_t code) {
  if (c < ascii.size()) {
    ascii[c] = code;
  } else {
    other[c] = code;
  }
}

InputSimulator::InputSimulator(std::shared_ptr<platform::EventPoster> poster,
                               std::shared_ptr<platform::KeyboardLayoutSource> layouts,
                               platform::DoubleClickInterval& interval)
    : poster_(std::move(poster)), layouts_(std::move(layouts)) {
  // A missing, zero or negative interval keeps the default of 500 ms. The clamp comes before the
  // cast because converting a double outside the range of uint32_t is undefined.
  if (std::optional<double> seconds = interval.seconds(); seconds && *seconds > 0) {
    double ms = std::clamp(*seconds * 1000.0, 0.0, 4294967295.0);
    double_click_interval_ms_ = static_cast<uint32_t>(ms);
    ZLOG_INFO(kSimulatorLog, "double click interval: {}ms", double_click_interval_ms_);
  }
  source_ = poster_->create_source(kCombinedSessionState);
}

uint16_t InputSimulator::key_code_of(const Key& key) {
  switch (key.kind()) {
    case KeyKind::Layout:
      return layout_key_code(key.character());
    case KeyKind::Raw:
      return key.code();
    default:
      return fixed_key_code(key.kind());
  }
}

InputSimulator::LayoutMap InputSimulator::build_layout_map(platform::KeyboardLayoutSource::LayoutId layout,
                                                           const std::string& id) {
  ZLOG_INFO(kSimulatorLog, "Create keyboard map for {}", id);
  LayoutMap map;
  uint32_t keyboard_type = layouts_->keyboard_type();
  uint32_t dead_key_state = 0;
  // Codes run upwards and `set` overwrites, so when two keys give the same character the higher
  // code wins. Keys without a usable translation add no entry.
  for (uint16_t code = 0; code < 128; ++code) {
    std::optional<std::u16string> text = layouts_->translate(layout, code, keyboard_type, dead_key_state);
    if (!text) continue;
    if (std::optional<char32_t> c = first_character(*text)) map.set(*c, code);
  }
  return map;
}

const InputSimulator::LayoutMap* InputSimulator::current_layout_map() {
  using Choice = platform::KeyboardLayoutSource::Choice;
  std::optional<platform::KeyboardLayoutSource::LayoutId> layout;
  // The first choice that yields a layout wins; if none does, the caller falls back to the US ANSI
  // table.
  for (Choice choice :
       {Choice::CurrentKeyboard, Choice::CurrentKeyboardLayout, Choice::CurrentAsciiCapableKeyboardLayout}) {
    layout = layouts_->layout_of(choice);
    if (layout) break;
  }
  if (!layout) return nullptr;
  // A handle names one source, whose ID never changes: the same source as
  // last time needs no ID read.
  if (last_map_ && *layout == last_layout_) return last_map_;
  return load_layout_map(*layout);
}

const InputSimulator::LayoutMap* InputSimulator::load_layout_map(
    platform::KeyboardLayoutSource::LayoutId layout) {
  // A failure below leaves no map remembered, so the next lookup reads the ID again.
  last_map_ = nullptr;
  if (!layouts_->input_source_id(layout, id_buffer_)) return nullptr;
  if (id_buffer_.size() > kMaxInputSourceIdBytes || !zyk_common::is_valid_utf8(id_buffer_)) return nullptr;
  auto it = layout_maps_.find(id_buffer_);
  if (it == layout_maps_.end()) {
    // The cache is keyed by ID, so a different handle with a known ID reuses its map. Nodes of a
    // std::map don't move on insertion, which keeps `last_map_` valid as more layouts are added.
    it = layout_maps_.emplace(id_buffer_, build_layout_map(layout, id_buffer_)).first;
  }
  last_layout_ = layout;
  last_map_ = &it->second;
  return last_map_;
}

uint16_t InputSimulator::layout_key_code(char32_t c) {
  if (!skips_layout(c)) {
    if (const LayoutMap* map = current_layout_map()) {
      // A character the layout lacks isn't final: it still gets a try in the US ANSI table below.
      if (uint16_t code = map->find(c); code != kNoKeyCode) return code;
    }
  }
  return us_ansi_key_code(c);
}

void InputSimulator::post_key_event(platform::KeyboardEvent event, uint16_t code) {
  // Zero flags are written too, clearing whatever the event was created with. Only F11 with zero
  // simulator flags, or any key while `ignore_flags_` is set, keeps the event's own flags.
  if (!ignore_flags_ && (code != kF11KeyCode || modifier_flags_ != 0)) event.flags = modifier_flags_;
  event.source_user_data = INJECTED_EVENT_MARKER;
  poster_->post(event, platform::EventTapLocation::Hid);
}

void InputSimulator::post_key_up(uint16_t code) {
  if (!source_) return;
  if (std::optional<platform::KeyboardEvent> event = poster_->create_keyboard_event(*source_, code, false)) {
    post_key_event(*event, code);
  }
}

std::shared_ptr<Injector> Injector::create(InjectorPorts ports) {
  // The constructor is private, so make_shared can't reach it. A shared_ptr has to own the
  // injector, or `weak_from_this` in `release_held_keys` would give an empty pointer.
  return std::shared_ptr<Injector>(new Injector(std::move(ports)));
}

Injector::Injector(InjectorPorts ports) : ports_(std::move(ports)) {}

InputSimulator& Injector::simulator_locked() {
  // The caller must hold `simulator_mutex_`, which guards both the creation and the returned
  // reference.
  if (!simulator_) {
    simulator_ = std::make_unique<InputSimulator>(ports_.event_poster, ports_.keyboard_layouts,
                                                  *ports_.double_click_interval);
  }
  return *simulator_;
}

void Injector::with_simulator(const std::function<void(InputSimulator&)>& f) {
  std::lock_guard lock(simulator_mutex_);
  // `f` runs under a non-recursive mutex, so it must not call `with_simulator` on the same
  // injector or keep the reference after it returns.
  f(simulator_locked());
}

void Injector::note_key_state(const HeldKey& key, bool held) {
  std::lock_guard lock(held_mutex_);
  if (held) {
    // A repeated press restarts the key's time.
    held_[key] = ports_.clock->monotonic_ns();
  } else {
    held_.erase(key);
  }
}

size_t Injector::held_keys() const {
  std::lock_guard lock(held_mutex_);
  return held_.size();
}

void Injector::release_held_keys(bool force) {
  std::map<HeldKey, int64_t> copy;
  {
    std::lock_guard lock(held_mutex_);
    if (held_.empty()) return;
    // The loop works on a copy because `note_key_state` takes `held_mutex_` again for each key.
    copy = held_;
  }
  int64_t now = ports_.clock->monotonic_ns();
  std::weak_ptr<Injector> weak = weak_from_this();
  for (const auto& [key, pressed] : copy) {
    if (!force) {
      // Without the floor at 0, a negative difference would turn into a huge unsigned number and
      // count as timed out. Whole milliseconds are compared: 359999.9 ms truncates to 359999 and
      // the key stays held.
      int64_t held_ns = std::max<int64_t>(0, now - pressed);
      if (static_cast<uint64_t>(held_ns / 1'000'000) < kHeldKeyTimeoutMs) continue;
    }
    // Forgetting the key before its task runs keeps a second call from queueing the same release
    // again.
    note_key_state(key, false);
    // The task owns a copy of the key, since the local map is gone by the time it may run, and
    // holds the injector weakly, so a pending release doesn't keep it alive.
    ports_.main_queue->async([weak, key = key] {
      auto self = weak.lock();
      if (!self) return;
      if (const auto* numbered = std::get_if<Numbered>(&key)) {
        self->release_numbered(numbered->number);
      } else {
        self->release_raw(std::get<RawCode>(key));
      }
    });
  }
}

void Injector::release_numbered(uint64_t number) {
  Key key;
  if (number < kFirstCharacterNumber) {
    std::optional<Key> control = control_key(number);
    if (!control) return;
    key = *control;
  } else {
    uint64_t value = number - kFirstCharacterNumber;
    // For example, 10096 - 9999 = 97 is `a`. The check is made on the 64-bit value, so a large
    // number can't be narrowed into a valid character; it becomes U+0000 instead.
    key = Key::layout(is_scalar_value(value) ? static_cast<char32_t>(value) : U'\0');
  }
  {
    // One lock covers lookup and posting, so the simulator's flags and layout cache can't change
    // in between.
    std::lock_guard lock(simulator_mutex_);
    InputSimulator& simulator = simulator_locked();
    simulator.post_key_up(simulator.key_code_of(key));
  }
  ZLOG_DEBUG(kInjectorLog, "Fixed {} timeout", key);
}

void Injector::configure_raw_posting(std::optional<platform::EventTapLocation> location) {
  std::lock_guard lock(raw_mutex_);
  raw_location_ = location;
  // Passing none stops posting but keeps the source for later. If creation failed, the next call
  // with a location tries again.
  if (location && !raw_source_) raw_source_ = ports_.event_poster->create_source(kCombinedSessionState);
}

void Injector::release_raw(RawCode key) {
  std::lock_guard lock(raw_mutex_);
  // The location is read when the task runs, so a change made after queueing applies.
  if (!raw_location_) return;
  // Another kind, no source or no event: the release fails quietly.
  if (key.kind != kMacVirtualKeyKind || !raw_source_) return;
  std::optional<platform::KeyboardEvent> event =
      ports_.event_poster->create_keyboard_event(*raw_source_, key.code, false);
  if (!event) return;
  std::string note;
  event->flags = adjust_raw_key_flags(key.code, event->flags, note);
  if (!note.empty()) ZLOG_DEBUG(kSimulatorLog, "{}", note);
  ports_.event_poster->post(*event, *raw_location_);
}

void Injector::fix_key_down_timeout_at_exit() {
  // The exchange lets just one caller through, even when several arrive at once.
  if (exiting_.exchange(true)) return;
  // This only queues the releases; the main queue must still run its tasks for the events to go
  // out.
  release_held_keys(true);
  ZLOG_INFO(kInjectorLog, "fix_key_down_timeout_at_exit");
}

namespace {

// The mutex guards the pointer, not the injector. Callers get their own shared_ptr, so an injector
// that is replaced lives on while they use it.
struct ProcessInjector {
  std::mutex mutex;
  std::shared_ptr<Injector> injector;
};

// Never destroyed: release tasks may still run while statics are torn down.
ProcessInjector& process_injector() {
  static auto* process = new ProcessInjector;
  return *process;
}

}  // namespace

void set_up_injector(const zyk::ServiceContext& context) {
  auto made = Injector::create(InjectorPorts::from(context));
  ProcessInjector& process = process_injector();
  std::lock_guard lock(process.mutex);
  // Held keys aren't carried over: they stay in the table of the injector being replaced.
  process.injector = std::move(made);
}

std::shared_ptr<Injector> injector() {
  ProcessInjector& process = process_injector();
  std::lock_guard lock(process.mutex);
  // The fallback is stored, so later calls share it until `set_up_injector` replaces it.
  if (!process.injector) {
    process.injector = Injector::create(InjectorPorts{
        std::make_shared<platform::SerialMainQueue>(), std::make_shared<platform::UnavailableEventPoster>(),
        std::make_shared<platform::UnavailableKeyboardLayoutSource>(),
        std::make_shared<platform::UnavailableDoubleClickInterval>(),
        std::make_shared<platform::SystemClock>()});
  }
  return process.injector;
}

void fix_key_down_timeout_at_exit() { injector()->fix_key_down_timeout_at_exit(); }

}  // namespace input
