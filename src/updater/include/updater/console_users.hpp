#pragma once

// Which users have a graphical login, and whether any of them is being
// supported remotely right now. Called only from the root updater's thread;
// nothing here logs, and every failure errs towards "not idle".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <updater/updater_context.hpp>

namespace libpallorin::updater {

// The console owner as "ls <option> /dev/console" would print its owner
// column: for "-n" the numeric user ID as text; "" when there is none (or
// for any other option).
std::string console_owner(platform::ConsoleOwner& owner, std::string_view option);

// The users with a graphical login, ascending and each once; [0] (the login
// window) when none is found. Never fails.
std::vector<uint32_t> console_gui_uids(const UpdaterContext& context);

// "<tmp root>/<app>-<uid>/ipc".
std::string user_channel_path(const UpdaterContext& context, uint32_t uid);

// True when every listed user's channel, served by the application's own
// executable running as that user, answers HasNoActiveConns with true. The
// first user that does not ends the check. Runs on a private runtime.
bool all_users_idle(const UpdaterContext& context);

}  // namespace libpallorin::updater
