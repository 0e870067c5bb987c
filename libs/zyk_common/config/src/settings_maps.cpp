/*
 * Holds the one set of settings maps and builds hash indexes over two of them. Writing comes
 * first: the first call of settings_maps, or freeze_settings_maps, sets g_frozen, after which
 * settings_maps_for_writing fails its check. The indexes are built through settings_maps, so
 * building them freezes the maps too.
 */
#include <zyk_common/config/settings_maps.hpp>

#include <atomic>
#include <mutex>

#include "internal.hpp"

#include <result/check.hpp>

namespace zyk_common::config {

namespace {

std::atomic<bool> g_frozen{false};

// Never freed: readers on other threads may outlive static destruction.
SettingsMaps& storage() {
  static SettingsMaps* maps = new SettingsMaps();
  return *maps;
}

}  // namespace

const SettingsMaps& settings_maps() {
  // Testing first spares later reads a write to the shared flag.
  if (!g_frozen.load(std::memory_order_acquire)) g_frozen.store(true, std::memory_order_release);
  return storage();
}

SettingsMaps& settings_maps_for_writing() {
  ZYK_CHECK(!g_frozen.load(std::memory_order_acquire),
            "the settings maps are written only before they are first read or frozen");
  return storage();
}

void freeze_settings_maps() { g_frozen.store(true, std::memory_order_release); }

bool settings_maps_frozen() { return g_frozen.load(std::memory_order_acquire); }

namespace detail {

// Open addressing with linear probing. The size is a power of two and at least twice the entry
// count, so probing always meets a free slot: 5 entries go from 4 over 8 to 16 slots. Slots point
// into `map`, which must outlive the index unchanged.
FrozenOptionIndex::FrozenOptionIndex(const OptionMap& map) {
  if (map.empty()) return;
  size_t size = 4;
  while (size < map.size() * 2) size *= 2;
  slots_.resize(size);
  mask_ = size - 1;
  for (const auto& [key, value] : map) {
    size_t hash = OptionKeyHash{}(std::string_view(key));
    size_t i = hash & mask_;
    while (slots_[i].key != nullptr) i = (i + 1) & mask_;
    slots_[i] = Slot{hash, &key, &value};
  }
}

const ServiceSettingsIndexes& service_settings_indexes() {
  static const ServiceSettingsIndexes* indexes = [] {
    const SettingsMaps& maps = settings_maps();
    return new ServiceSettingsIndexes{FrozenOptionIndex(maps.service_override),
                                      FrozenOptionIndex(maps.service_default)};
  }();
  return *indexes;
}

}  // namespace detail

}  // namespace zyk_common::config
