#pragma once

// The settings maps that the build fixes: default and override maps for
// display, local and service options, the builtin settings (build-fixed
// options) and the hard settings (preset password and friends).
//
// Lifecycle: they are written only by the service's start-up code that
// applies the built-in settings, on the main thread before any other thread
// exists; it then freezes them. From then on they never change and are read
// without a lock. The first read also freezes them, so a write after any
// read, or after freezing, is a broken contract and aborts the process.

#include <zyk_common/config/option_map.hpp>

namespace zyk_common::config {

struct SettingsMaps {
  OptionMap display_default;
  OptionMap display_override;
  OptionMap local_default;
  OptionMap local_override;
  OptionMap service_default;
  OptionMap service_override;
  OptionMap builtin;
  OptionMap hard;
};

// The frozen maps (empty when nothing was applied). Lock-free.
const SettingsMaps& settings_maps();

// Write access for the start-up code; aborts once the maps are frozen.
SettingsMaps& settings_maps_for_writing();

// Ends the writing phase. Idempotent.
void freeze_settings_maps();

bool settings_maps_frozen();

}  // namespace zyk_common::config
