#pragma once

// The launch definitions of the service: the launch-daemon and launch-agent
// property lists built from templates compiled into the program, and the
// administrator scripts that travel in the same resource table (text only,
// never run by this program). write_plists is what "service --write-plists"
// does and what the update transaction script has the new executable do
// after a bundle swap.
//
// Every fixed system path lies under a system root ("" in production, a
// temporary folder in tests), so the writer never needs the real /Library.

#include <optional>
#include <string>
#include <string_view>

#include <result/result.hpp>

namespace libpallorin::updater {

// The bytes of the named embedded text ("agent.plist", "daemon.plist",
// "install.scpt", "uninstall.scpt", "update.scpt"), or nothing.
std::optional<std::string_view> embedded_resource(std::string_view name);

// Adapts a template: the bundle identifier (when there is one) replaces
// "com.vedrane.pallorin", then the application name replaces "pallorin" and
// then "Pallorin", over the whole text.
std::string fill_plist_template(std::string_view text, std::string_view app_name,
                                const std::optional<std::string>& bundle_id);

// "<root>/Library/LaunchDaemons/com.vedrane.<app>_service.plist" and
// "<root>/Library/LaunchAgents/com.vedrane.<app>_server.plist".
std::string daemon_plist_path(std::string_view system_root, std::string_view app_name);
std::string agent_plist_path(std::string_view system_root, std::string_view app_name);

// Replaces `path` in one step: writes "<path>.tmp.<pid>" (created
// exclusively, mode 0644), flushes it, renames it over `path` and flushes
// the folder. A failure before the rename removes the temporary file. The
// error is an os_error carrying the system error's text.
zyk::Result<void> write_file_atomic(const std::string& path, std::string_view bytes);

// Fills both templates and writes both definition files (daemon first; a
// daemon file written before an agent failure stays). Logs
// "[write-plists] Wrote daemon and agent plists" at info on success.
zyk::Result<void> write_plists(std::string_view system_root, std::string_view app_name,
                               const std::optional<std::string>& bundle_id);

// The "--write-plists" mode of the service program: write_plists, then the
// exit status (0, or 1 after "Failed to write plists: <error>\n" on
// `error_fd`).
int write_plists_main(std::string_view system_root, std::string_view app_name,
                      const std::optional<std::string>& bundle_id, int error_fd = 2);

}  // namespace libpallorin::updater
