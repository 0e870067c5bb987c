#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// A display's ID as the system numbers it; 0 names no display.
using DisplayId = uint32_t;

// A gamma transfer table: n entries per colour channel.
struct GammaTable {
  std::vector<float> red;
  std::vector<float> green;
  std::vector<float> blue;
};

// Online displays and their gamma transfer tables (CoreGraphics on macOS).
class DisplayPort {
 public:
  virtual ~DisplayPort() = default;
  // The displays online now; empty when there are none or the list can't
  // be read.
  virtual std::vector<DisplayId> online_displays() = 0;
  // The display's UUID text; empty when it has none or it can't be made.
  virtual std::string display_uuid(DisplayId display) = 0;
  // Entries per channel the display's transfer table holds; 0 when none.
  virtual uint32_t gamma_capacity(DisplayId display) = 0;
  // The current table, read with room for `capacity` entries per channel
  // (it may hold fewer); none when the read fails.
  virtual std::optional<GammaTable> transfer_table(DisplayId display, uint32_t capacity) = 0;
  // Writes a table whose three channels hold the same number of entries.
  // Answers 0 on success, else the system's error code.
  virtual int32_t set_transfer_table(DisplayId display, std::span<const float> red,
                                     std::span<const float> green, std::span<const float> blue) = 0;
  // Puts every display back on the gamma of its ColorSync profile.
  virtual void restore_color_sync_settings() = 0;
};

// No displays: what this system offers where CoreGraphics is not there.
class UnavailableDisplayPort final : public DisplayPort {
 public:
  std::vector<DisplayId> online_displays() override { return {}; }
  std::string display_uuid(DisplayId) override { return {}; }
  uint32_t gamma_capacity(DisplayId) override { return 0; }
  std::optional<GammaTable> transfer_table(DisplayId, uint32_t) override { return std::nullopt; }
  int32_t set_transfer_table(DisplayId, std::span<const float>, std::span<const float>,
                             std::span<const float>) override {
    return kNotSupported;
  }
  void restore_color_sync_settings() override {}

  // kCGErrorNotImplemented
  static constexpr int32_t kNotSupported = 1006;
};

}  // namespace platform
