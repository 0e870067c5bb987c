#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/display_port.hpp>
#include <platform/display_reconfig_source.hpp>

namespace platform::fake {

// Displays whose gamma tables live in memory. A written table becomes the
// display's current one, so a blackout reads back as zeros.
class FakeDisplayPort final : public DisplayPort {
 public:
  struct Display {
    DisplayId id = 0;
    std::string uuid;       // empty: none
    uint32_t capacity = 4;  // entries per channel
    GammaTable table;       // empty: a ramp of `capacity` entries is made
    bool table_readable = true;
    int32_t blackout_error = 0;  // answer to an all-zero write
    int32_t restore_error = 0;   // answer to any other write
  };
  struct Write {
    DisplayId display = 0;
    bool all_zero = false;
    size_t entries = 0;  // per channel
    GammaTable table;
  };

  // Adds the display online (or replaces the one with its ID).
  void add_display(Display display);
  // Takes the display offline; it keeps its table and comes back with add_display.
  void take_offline(DisplayId display);
  void set_table(DisplayId display, GammaTable table);
  void set_blackout_error(DisplayId display, int32_t error);
  void set_restore_error(DisplayId display, int32_t error);
  void set_capacity(DisplayId display, uint32_t capacity);

  std::optional<GammaTable> current_table(DisplayId display) const;
  std::vector<Write> writes() const;
  size_t table_reads(DisplayId display) const;
  size_t color_sync_restores() const;
  void clear_records();

  // A ramp from 0 to 1 of `entries` entries in each channel.
  static GammaTable ramp(uint32_t entries);

  std::vector<DisplayId> online_displays() override;
  std::string display_uuid(DisplayId display) override;
  uint32_t gamma_capacity(DisplayId display) override;
  std::optional<GammaTable> transfer_table(DisplayId display, uint32_t capacity) override;
  int32_t set_transfer_table(DisplayId display, std::span<const float> red, std::span<const float> green,
                             std::span<const float> blue) override;
  void restore_color_sync_settings() override;

 private:
  mutable std::mutex mutex_;
  std::map<DisplayId, Display> displays_;
  std::vector<DisplayId> online_;  // in the order they came online
  std::vector<Write> writes_;
  std::map<DisplayId, size_t> reads_;
  size_t color_sync_restores_ = 0;
};

// Holds the registered callback; fire() delivers a notice on the calling
// thread, as the system may on any thread.
class FakeDisplayReconfigSource final : public DisplayReconfigSource {
 public:
  void register_callback(Callback callback) override;
  void unregister_callback() override;

  bool registered() const;
  size_t registrations() const;
  // Delivers a notice when a callback is registered; answers whether one was.
  bool fire(DisplayId display, uint32_t flags);

 private:
  mutable std::mutex mutex_;
  Callback callback_;
  size_t registrations_ = 0;
};

}  // namespace platform::fake
