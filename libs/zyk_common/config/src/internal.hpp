#pragma once

// Internal links between the modules of the configuration store.

#include <optional>
#include <string>
#include <vector>

#include <zyk_common/config/option_map.hpp>
#include <zyk_common/config/records.hpp>

namespace zyk_common::config::detail {

// Forgets the opened trusted-device list, so that the next read opens
// Config2's text again. Called with Config2's write lock held whenever a
// whole-record replacement changes `trusted_devices`.
void forget_trusted_devices();

// A read-only open-addressing index over an option map: one probe sequence
// over a power-of-two table, comparing stored hashes first. It points into
// the map, which must outlive it unchanged (rebuild it after any change).
class FrozenOptionIndex {
 public:
  FrozenOptionIndex() = default;
  explicit FrozenOptionIndex(const OptionMap& map);
  const std::string* find(const HashedKey& key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = key.hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.key == nullptr) return nullptr;
      if (slot.hash == key.hash && *slot.key == key.text) return slot.value;
    }
  }

 private:
  struct Slot {
    size_t hash = 0;
    const std::string* key = nullptr;
    const std::string* value = nullptr;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// Indexes of the service override and default maps, built once the maps
// are frozen (at the first call).
struct ServiceSettingsIndexes {
  FrozenOptionIndex service_override;
  FrozenOptionIndex service_default;
};
const ServiceSettingsIndexes& service_settings_indexes();

}  // namespace zyk_common::config::detail
