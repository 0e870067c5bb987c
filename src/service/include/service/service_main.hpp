#pragma once

// The daemon's start sequence after settings and logging: the user line,
// the update thread, then the "_service" server on the calling thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <service/ipc_handler.hpp>
#include <service_context/service_context.hpp>

namespace libpallorin::service {

// Starts a detached thread named `name` (cut to 15 bytes, the Linux limit)
// with a stack of `stack_bytes`; the error text when it cannot be created.
// A failure to name it is not a failure to create it.
zyk::Result<void> start_named_thread(const std::string& name, size_t stack_bytes, std::function<void()> body);

// Returns only after the IPC server stopped (its failure logged).
void run_service(const zyk::ServiceContext& context, HandlerHooks hooks = {});

// Whether the arguments (program first) select the plist mode: exactly
// "--write-plists" as the first argument after the program.
bool is_write_plists_mode(const std::vector<std::string>& args);

}  // namespace libpallorin::service
