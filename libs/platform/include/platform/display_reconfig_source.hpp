#pragma once

#include <cstdint>
#include <functional>

#include <platform/display_port.hpp>

namespace platform {

// Display reconfiguration notices (CGDisplayRegisterReconfigurationCallback).
// The callback may be delivered on any thread.
class DisplayReconfigSource {
 public:
  // Change flags of a notice.
  static constexpr uint32_t kBeginConfiguration = 1;
  static constexpr uint32_t kSetMode = 8;
  static constexpr uint32_t kAdd = 0x10;
  static constexpr uint32_t kRemove = 0x20;

  using Callback = std::function<void(DisplayId display, uint32_t flags)>;
  virtual ~DisplayReconfigSource() = default;
  // Replaces any callback registered before.
  virtual void register_callback(Callback callback) = 0;
  // After it returns no notice is delivered any more.
  virtual void unregister_callback() = 0;
};

// Delivers nothing.
class UnavailableDisplayReconfigSource final : public DisplayReconfigSource {
 public:
  void register_callback(Callback) override {}
  void unregister_callback() override {}
};

}  // namespace platform
