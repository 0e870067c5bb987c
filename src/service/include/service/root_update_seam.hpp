#pragma once

// The two entry points of the launch definitions and the root self-update.
// Both live in root_update_seam.cpp alone, so that the real scheduler and
// plist writer replace that one file.

#include <result/result.hpp>
#include <service_context/service_context.hpp>

namespace libpallorin::service {

// The body of the "pallorin-auto-update" thread; never returns.
void run_root_update_scheduler(const zyk::ServiceContext& context);

// The "--write-plists" mode: writes the launch daemon and agent definitions.
zyk::Result<void> write_plists();

}  // namespace libpallorin::service
