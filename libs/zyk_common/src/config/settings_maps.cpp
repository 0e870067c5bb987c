/*
 * Keeps one process-wide set of settings maps behind a one-way flag: the first read or an explicit
 * freeze sets it, after which asking for a writable reference fails the check. A reference
 * obtained earlier still writes, so filling must end before reading starts.
 */
#include <zyk_common/config/settings_maps.hpp>

#include <atomic>

#include <zyk_common/check.hpp>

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
  // Once frozen, readers only load the flag and store nothing.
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

}  // namespace zyk_common::config
