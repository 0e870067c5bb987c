#pragma once

// Turns a downloaded (and already verified) disk image into a running
// update transaction: copies the bundle out of the image into a private
// staging folder, checks the copy, saves the installed launch definitions,
// makes sure nobody is being supported, fills the transaction script and
// starts it detached under bash in a process group of its own. Nothing
// here touches the installed bundle, the launch definitions or launchd.
// Log target libpallorin::platform::macos.

#include <optional>
#include <string>

#include <result/result.hpp>
#include <updater/updater_context.hpp>

namespace libpallorin::updater {

// Success when the script was started.
zyk::Result<void> silent_root_update(const UpdaterContext& context, const std::string& image,
                                     const std::string& version);

// Copies "<app>.app" out of the image into `staging`; the image is always
// detached and its mount folder removed after a successful attach.
zyk::Result<void> extract_app_from_dmg(const UpdaterContext& context, const std::string& image,
                                       const std::string& staging);

// Detaches and removes the mount folder (when empty); never fails.
void detach_dmg(const UpdaterContext& context, const std::string& mount_folder);

// Copies one installed launch definition (a regular file, not a link) to
// `backup` with its permission bits.
zyk::Result<void> backup_installed_plist(const std::string& installed, const std::string& backup);

// all_users_idle, or the context's test seam.
bool users_idle(const UpdaterContext& context);

}  // namespace libpallorin::updater
