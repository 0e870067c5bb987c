/*
 * Simulates displays with gamma tables in memory, and a source of display reconfiguration events.
 * Setters arrange displays, capacities and error codes; the port methods then answer from that
 * state and record table reads, table writes and color sync restores for later checks. A
 * successful write replaces the stored table, so a later read returns it. Known displays and
 * online displays are kept apart, which lets a display go offline without losing its data. Each of
 * the two classes guards its state with its own mutex.
 */
#include <platform/fake/fake_display_port.hpp>

#include <algorithm>

namespace platform::fake {

// Builds a linear ramp from 0 to 1, the same in all three channels; 3 entries give 0, 0.5 and 1. A
// single entry is 1, which avoids dividing by zero.
GammaTable FakeDisplayPort::ramp(uint32_t entries) {
  GammaTable table;
  for (uint32_t i = 0; i < entries; ++i) {
    float v = entries > 1 ? static_cast<float>(i) / static_cast<float>(entries - 1) : 1.0f;
    table.red.push_back(v);
    table.green.push_back(v);
    table.blue.push_back(v);
  }
  return table;
}

void FakeDisplayPort::add_display(Display display) {
  std::lock_guard lock(mutex_);
  // Only the red channel decides whether the caller supplied a table.
  if (display.table.red.empty()) display.table = ramp(display.capacity);
  DisplayId id = display.id;
  displays_[id] = std::move(display);
  // Adding a known id again replaces its data but must not list it twice.
  if (std::find(online_.begin(), online_.end(), id) == online_.end()) online_.push_back(id);
}

// The display's data stays in displays_, so its table and capacity can still be read; only the
// online list and the uuid lookup lose it.
void FakeDisplayPort::take_offline(DisplayId display) {
  std::lock_guard lock(mutex_);
  std::erase(online_, display);
}

void FakeDisplayPort::set_table(DisplayId display, GammaTable table) {
  std::lock_guard lock(mutex_);
  // Indexing creates an entry for an unknown id. Such a display has a table but is not online; the
  // setters below behave the same way.
  displays_[display].table = std::move(table);
}

void FakeDisplayPort::set_blackout_error(DisplayId display, int32_t error) {
  std::lock_guard lock(mutex_);
  displays_[display].blackout_error = error;
}

void FakeDisplayPort::set_restore_error(DisplayId display, int32_t error) {
  std::lock_guard lock(mutex_);
  displays_[display].restore_error = error;
}

void FakeDisplayPort::set_capacity(DisplayId display, uint32_t capacity) {
  std::lock_guard lock(mutex_);
  displays_[display].capacity = capacity;
}

std::optional<GammaTable> FakeDisplayPort::current_table(DisplayId display) const {
  std::lock_guard lock(mutex_);
  auto it = displays_.find(display);
  if (it == displays_.end()) return std::nullopt;
  return it->second.table;
}

std::vector<FakeDisplayPort::Write> FakeDisplayPort::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

size_t FakeDisplayPort::table_reads(DisplayId display) const {
  std::lock_guard lock(mutex_);
  auto it = reads_.find(display);
  return it == reads_.end() ? 0 : it->second;
}

size_t FakeDisplayPort::color_sync_restores() const {
  std::lock_guard lock(mutex_);
  return color_sync_restores_;
}

void FakeDisplayPort::clear_records() {
  std::lock_guard lock(mutex_);
  writes_.clear();
  reads_.clear();
  color_sync_restores_ = 0;
}

std::vector<DisplayId> FakeDisplayPort::online_displays() {
  std::lock_guard lock(mutex_);
  return online_;
}

std::string FakeDisplayPort::display_uuid(DisplayId display) {
  std::lock_guard lock(mutex_);
  auto it = displays_.find(display);
  if (it == displays_.end() || std::find(online_.begin(), online_.end(), display) == online_.end()) return {};
  return it->second.uuid;
}

uint32_t FakeDisplayPort::gamma_capacity(DisplayId display) {
  std::lock_guard lock(mutex_);
  auto it = displays_.find(display);
  return it == displays_.end() ? 0 : it->second.capacity;
}

std::optional<GammaTable> FakeDisplayPort::transfer_table(DisplayId display, uint32_t capacity) {
  std::lock_guard lock(mutex_);
  // Counted before the lookup, so failed reads show up in table_reads as well.
  ++reads_[display];
  auto it = displays_.find(display);
  if (it == displays_.end() || !it->second.table_readable) return std::nullopt;
  GammaTable table = it->second.table;
  // Cutting to the shortest channel keeps all three the same length; a capacity of 256 on a
  // 1024-entry table returns the first 256 entries.
  size_t n = std::min<size_t>({capacity, table.red.size(), table.green.size(), table.blue.size()});
  table.red.resize(n);
  table.green.resize(n);
  table.blue.resize(n);
  return table;
}

int32_t FakeDisplayPort::set_transfer_table(DisplayId display, std::span<const float> red,
                                            std::span<const float> green, std::span<const float> blue) {
  std::lock_guard lock(mutex_);
  Write write;
  write.display = display;
  write.entries = red.size();
  write.table =
      GammaTable{{red.begin(), red.end()}, {green.begin(), green.end()}, {blue.begin(), blue.end()}};
  auto zero = [](std::span<const float> s) {
    return std::all_of(s.begin(), s.end(), [](float v) { return v == 0; });
  };
  // all_of is true for an empty range, so a write with no entries also counts as all zero and gets
  // the blackout error.
  write.all_zero = zero(red) && zero(green) && zero(blue);
  // Recorded before the display is looked up, so refused writes are listed too. This must stay a
  // copy, because the table is moved out of write below.
  writes_.push_back(write);
  auto it = displays_.find(display);
  if (it == displays_.end()) return 1001;  // kCGErrorIllegalArgument
  int32_t error = write.all_zero ? it->second.blackout_error : it->second.restore_error;
  if (error == 0) it->second.table = std::move(write.table);
  return error;
}

void FakeDisplayPort::restore_color_sync_settings() {
  std::lock_guard lock(mutex_);
  ++color_sync_restores_;
}

void FakeDisplayReconfigSource::register_callback(Callback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
  ++registrations_;
}

void FakeDisplayReconfigSource::unregister_callback() {
  std::lock_guard lock(mutex_);
  callback_ = nullptr;
}

bool FakeDisplayReconfigSource::registered() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(callback_);
}

size_t FakeDisplayReconfigSource::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

bool FakeDisplayReconfigSource::fire(DisplayId display, uint32_t flags) {
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    // The callback is copied and then called without the lock, so it can register, unregister or
    // query this source without blocking on the mutex.
    callback = callback_;
  }
  if (!callback) return false;
  callback(display, flags);
  return true;
}

}  // namespace platform::fake
