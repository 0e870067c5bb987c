#pragma once

// What the root updater works with: the platform stand-ins it takes from
// the daemon's ServiceContext, the application name, and every wait, whose
// defaults are the product's (tests shrink them or count them on a manual
// clock).

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <string>

#include <platform/clock.hpp>
#include <platform/console_owner.hpp>
#include <platform/paths.hpp>
#include <platform/peer_credentials.hpp>
#include <platform/process_info.hpp>
#include <platform/tool_runner.hpp>
#include <updater/update_script.hpp>

namespace zyk {
struct ServiceContext;
}  // namespace zyk

namespace libpallorin::updater {

struct UpdaterWaits {
  // The activity check of each user's channel.
  uint64_t connect_limit_ms = 1000;
  uint64_t answer_limit_ms = 1000;
  // The installation's pause between two activity checks.
  std::chrono::nanoseconds launch_pause = std::chrono::seconds(3);
  // The scheduler.
  std::chrono::nanoseconds start_delay = std::chrono::seconds(30);
  std::chrono::nanoseconds failure_retry = std::chrono::seconds(1800);
  std::chrono::nanoseconds active_session_delay = std::chrono::seconds(600);
  std::chrono::nanoseconds failed_delay = std::chrono::seconds(1800);
  std::chrono::nanoseconds launched_delay = std::chrono::seconds(1800);
  std::chrono::nanoseconds nothing_delay = std::chrono::seconds(86400);
  std::chrono::seconds stale_age = std::chrono::seconds(1800);
};

struct UpdaterContext {
  std::shared_ptr<platform::ToolRunner> tools;
  std::shared_ptr<platform::ConsoleOwner> console_owner;
  std::shared_ptr<platform::Paths> paths;
  std::shared_ptr<platform::PeerCredentials> peer_credentials;
  std::shared_ptr<platform::ProcessInfo> process_info;
  std::shared_ptr<platform::Clock> clock;
  std::string app_name;
  // The group of the hardened bundle ("wheel" on the product's platform).
  std::string owner_group = "root";
  UpdaterWaits waits;
  // The transaction script's waits (its other values are filled per
  // installation).
  UpdateScriptParams script_waits;
  // Test seam: replaces the activity check of every user's channel.
  std::function<bool()> idle_check;
};

// The context the daemon's ServiceContext gives, with `app_name`.
UpdaterContext updater_context_from(const zyk::ServiceContext& service, std::string app_name);

}  // namespace libpallorin::updater
