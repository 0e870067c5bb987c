#pragma once
// The interface's debug log goes through the shared logging facade
// (zyk_common/log.hpp): each module of ui/ keeps one `Target` named after it
// ("ui::core", "ui::models", ...), and the bridge logs under "bridge".

#include <zyk_common/log.hpp>

#include <string>
#include <utility>
#include <vector>

namespace ui {

// The one entry that sets the log of a window's process: levels for every
// target, the bridge's included (`base`, then the per-target entries), and
// one sink on the standard error at `base` or finer entries' level.
// Calling it again replaces what an earlier call set.
void configureLogging(zyk_common::log::Level base,
                      std::vector<std::pair<std::string, zyk_common::log::Level>> targets = {});

// The level "$TESSALY_LOG" asks for ("error", "warn", "info", "debug",
// "trace", in any case); info when it is unset or names no level. App and
// the host read it alike.
zyk_common::log::Level logLevelFromEnvironment();

}  // namespace ui
