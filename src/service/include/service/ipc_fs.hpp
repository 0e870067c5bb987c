#pragma once

// The socket folder and listener of an IPC channel. Every step on the
// folder works through a descriptor opened without following links, and
// every step on an entry relative to it, so that a link planted in the
// shared temporary folder cannot redirect the service (which runs as root).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <result/result.hpp>
#include <service_context/service_context.hpp>
#include <zyk_common/lib_time.hpp>
#include <zyk_common/posix_file.hpp>

namespace libpallorin::service {

// "_service", or a postfix whose first eight characters are "_uinput_".
bool is_protected_postfix(std::string_view postfix);

// "<strerror> (os error <n>)": the system error as messages print it.
std::string system_error_text(int err);

// The pid a pid file names: at most its first 64 bytes, white space around
// the number ignored, an optional "+"; none for a missing, non-regular,
// empty or unreadable file, a link, or a text that is not a decimal number
// that fits 64 bits.
std::optional<uint64_t> read_pid_file(const std::string& path);

// Removes one entry of an open folder without following links: a folder
// as a folder (only an empty one), anything else as a file. A vanished
// entry is success. `folder` serves only the messages.
zyk::Result<void> remove_entry_at(int folder_fd, const std::string& folder, std::string_view name);

// Whether a live server answers on the postfix's socket: for "_service"
// only a filled SyncConfig answer within 1000 ms counts; elsewhere a
// connection is enough. The connection is checked (folder and peer uid)
// like every client's, so a socket served by another uid is not believed.
zyk_common::Awaitable<bool> probe_live_server(const zyk::ServiceContext& context, std::string postfix);

// Prepares the folder, removes what a dead server left, binds and listens
// (backlog 1024), sets the socket's mode and writes the pid file. The
// listening socket (non-blocking, close-on-exec) is the result. Logs under
// libpallorin::ipc::ipc_fs and libpallorin::ipc.
zyk_common::Awaitable<zyk::Result<zyk_common::UniqueFd>> bind_ipc_listener(const zyk::ServiceContext& context,
                                                                           std::string postfix);

}  // namespace libpallorin::service
