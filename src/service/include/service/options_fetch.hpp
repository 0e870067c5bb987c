#pragma once

// The option map asked of the caller's main IPC channel with a local
// fallback, the user-interface event relay (no stream is registered in the
// service), and the wiring of these into the server-facing services' hooks.

#include <optional>
#include <string>
#include <string_view>

#include <service_context/service_context.hpp>
#include <zyk_common/config/option_map.hpp>
#include <zyk_common/lib_time.hpp>

namespace libpallorin::service {

// Options of the main channel ("Options" without map; 1000 ms to connect,
// 1000 ms for the answer): a map answer is stored (set_options) and
// returned; anything else, a peer refused by the connection's checks
// included, gives the local merged map and stores nothing. Logs nothing.
zyk_common::Awaitable<zyk_common::config::OptionMap> get_options_async(const zyk::ServiceContext& context);

// None: no stream of that name is registered (in the service, none is).
std::optional<bool> push_ui_event(std::string_view stream, std::string text);

// Sets the server-facing services' hooks to these (each synchronous hook
// runs its exchange on a private runtime of its own) and to the one option
// cache. `context` must outlive every hook call.
void wire_service_hooks(const zyk::ServiceContext& context);

}  // namespace libpallorin::service
