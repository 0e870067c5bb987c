#pragma once

// Where the configuration store keeps its files: the configuration folder
// (one TOML file per record), the log folder and the IPC folders under /tmp.
// Every name is formed from app_name(). Nothing here creates anything, and no
// path is cached: the home folder is looked up on every call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zyk_common::config {

// The product name, "Tessaly". Fixed at first use for the life of the process.
const std::string& app_name();

// "com.vedrane"; names only the configuration folder. Fixed at first use.
const std::string& org_name();

// $HOME when set and not empty, else the user database's home of the real
// user, else nothing.
std::optional<std::string> home_dir();

// <home>/Library/Preferences/<org_name>.<app_name> (spaces in the two names
// become "-"); "" without a home folder.
std::string config_dir();

// The configuration folder joined with `name`; "" without a home folder.
std::string config_path(std::string_view name);

// The record file for `suffix`: config_path(app_name + suffix + ".toml").
// "" gives Tessaly.toml, "2" Tessaly2.toml, "_local" Tessaly_local.toml.
std::string config_file_path(std::string_view suffix);

// <home>/Library/Logs/<app_name>; "" without a home folder.
std::string log_path();

// The folder that holds the IPC folders: "/tmp", unless the process's
// start-up (a test run of the daemon, a test) set another absolute folder
// before the first use. Fixed at first use, like app_name().
const std::string& tmp_root();
// Replaces tmp_root() before its first use (a trailing "/" is dropped).
// False, changing nothing, once it was used or for a relative path.
bool set_tmp_root_before_first_use(std::string root);

// The IPC folder of a channel: "<tmp_root>/<app_name>-service" for the
// postfix "_service" and every postfix that begins with "_uinput_", else
// "<tmp_root>/<app_name>-<uid>".
std::string ipc_dir(uint32_t uid, std::string_view postfix);

// ipc_dir(effective uid, postfix) + "/ipc" + postfix; "" when that is not
// valid UTF-8.
std::string ipc_path(std::string_view postfix);

}  // namespace zyk_common::config

namespace zyk_common::config::detail {
// Test seam, reached only through test_support: replaces both names before
// either is first used. Returns false, changing nothing, once one was used.
bool replace_names_before_first_use(std::string app, std::string org);
}  // namespace zyk_common::config::detail
