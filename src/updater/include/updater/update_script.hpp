#pragma once

// The update transaction script: a bash text compiled into the service that
// swaps the application bundle as one transaction (stop daemon, agents and
// bundle processes; swap; harden; let the new service write the launch
// definitions; restart; verify; commit) and rolls everything back on any
// exit before the commit. The installation fills its parameters and starts
// it detached under bash, in a process group of its own.
//
// Every value is inserted unquoted, so fill_update_script accepts only
// values made of the characters of paths, names and numbers that the
// installation produces; anything else is refused.

#include <string>

#include <result/result.hpp>

namespace libpallorin::updater {

struct UpdateScriptParams {
  // The transaction's own values.
  std::string agent_plist;       // <root>/Library/LaunchAgents/com.vedrane.<app>_server.plist
  std::string user_list;         // user IDs joined by single spaces
  std::string agent_label;       // com.vedrane.<app>_server
  std::string app_name;          // letters, digits, '-', '.', '_'
  std::string daemon_label;      // com.vedrane.<app>_service
  std::string daemon_plist;      // <root>/Library/LaunchDaemons/com.vedrane.<app>_service.plist
  std::string staging_folder;    // S
  std::string installed_bundle;  // <root>/Applications/<app>.app
  std::string daemon_plist_backup;
  std::string agent_plist_backup;
  std::string copied_bundle;  // S/<app>.app

  // Where this system keeps what macOS keeps in fixed places.
  std::string owner_group = "wheel";  // the group of the hardened bundle
  std::string tmp_root = "/tmp";  // sockets: <tmp_root>/<app>-<uid>/ipc, <tmp_root>/<app>-service/ipc_service
  std::string failure_marker = "/var/root/.pallorinupdate_failed";

  // Absolute tool paths.
  std::string launchctl = "/bin/launchctl";
  std::string ditto = "/usr/bin/ditto";
  std::string xattr = "/usr/bin/xattr";
  std::string open = "/usr/bin/open";

  // Waits, in seconds (decimal text; tests scale them down).
  int passes = 30;
  std::string hold_seconds = "2";
  std::string step_seconds = "1";
  int write_plists_polls = 60;
  std::string write_plists_poll_seconds = "1";
  std::string term_wait_seconds = "1";
};

// The embedded script text with its placeholders.
const std::string& update_script_template();

// The script filled with `params`, or an error naming the first value that
// holds a character outside its allowed set.
zyk::Result<std::string> fill_update_script(const UpdateScriptParams& params);

}  // namespace libpallorin::updater
