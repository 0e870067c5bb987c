#pragma once

// The IPC server of a channel: binds the listener, admits peers (the peer
// checks for protected postfixes), and serves each admitted connection on
// its own task of the one-threaded runtime. On "_service" only SyncConfig
// passes; anything else is logged and ends the connection.

#include <memory>
#include <string>

#include <ipc/connection.hpp>
#include <result/result.hpp>
#include <service/ipc_handler.hpp>
#include <service_context/service_context.hpp>
#include <zyk_common/lib_time.hpp>

namespace libpallorin::service {

// Serves one connection until it ends.
zyk_common::Awaitable<void> serve_ipc_connection(const zyk::ServiceContext& context,
                                                 std::shared_ptr<IpcHandler> handler,
                                                 ipc::IpcConnection connection, std::string postfix);

// Binds and serves for ever; returns only with the bind error. Accept
// failures ("Couldn't get client: …") back off from 100 ms, doubling to
// 1 s, until an accept succeeds. When the last connection of a burst (8 or
// more served at once) ends, the allocator's free memory goes back to the
// system, so that the daemon's footprint returns to where it was.
zyk_common::Awaitable<zyk::Error> serve_ipc(const zyk::ServiceContext& context,
                                            std::shared_ptr<IpcHandler> handler, std::string postfix);

// Runs serve_ipc on context.io on the calling thread; returns its error.
zyk::Error start_ipc_server(const zyk::ServiceContext& context, std::shared_ptr<IpcHandler> handler,
                            std::string postfix);

}  // namespace libpallorin::service
