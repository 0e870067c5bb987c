#pragma once

// The peer checks of the protected IPC channels: the peer must run as root
// or as the console's owner, and run this executable (on "_service" also the
// application's main executable or the service beside it). The user check
// comes first, so a foreign user's process is never looked up.

#include <string>
#include <string_view>

#include <platform/process_info.hpp>
#include <result/result.hpp>
#include <service_context/service_context.hpp>

namespace libpallorin::service {

// The canonical executable path of `pid`. Errors: "Failed to query peer
// process path from pid <pid>", "Failed to canonicalize peer executable
// path '<path>': <system error>" (a replaced binary, "… (deleted)", fails
// here).
zyk::Result<std::string> peer_exe_path(platform::ProcessInfo& processes, pid_t pid);

// This process's canonical executable path. Errors: "Failed to resolve
// current executable path: …", "Failed to canonicalize current executable
// path '<path>': …".
zyk::Result<std::string> own_exe_path(platform::ProcessInfo& processes);

// Equal component by component, or both readable (following links) with the
// same device and inode.
bool same_path(const std::string& a, const std::string& b);

// Decides one accepted connection of a protected postfix; a rejection is
// logged (user rejections through one process-wide 5 s throttle) under
// libpallorin::ipc::ipc_auth. Uses the context's peer_credentials,
// console_owner and process_info. Reads nothing from the socket.
bool authorize_ipc_peer(const zyk::ServiceContext& context, int socket_fd, std::string_view postfix);

}  // namespace libpallorin::service
