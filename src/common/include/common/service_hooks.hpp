#pragma once

// What the server-facing services ask of the rest of the service: the
// option answers of the IPC side, the user-interface event push, and how a
// thread starts. Until the IPC client and the daemon's handler wire the real
// ones, each defaults to the no-answer fallback (local values; a push does
// nothing). Set them once at start-up, before any of these services runs;
// tests set them to recorders.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <zyk_common/config/option_map.hpp>
#include <zyk_common/config/records.hpp>

namespace libpallorin::common {

struct SocksAndWebsocket {
  std::optional<zyk_common::config::Socks5Server> socks;
  std::string allow_websocket;
};

struct ServiceHooks {
  // The service's option map (asked over IPC within 1000 ms); default: the
  // local get_options().
  std::function<zyk_common::config::OptionMap()> get_options_async;
  // The option as cached for the user interface; default: a process-wide
  // map filled once, at first use, from get_options().
  std::function<std::string(std::string_view key)> get_cached_option;
  // The proxy record and "allow-websocket" (asked over IPC); default: the
  // locally stored ones.
  std::function<SocksAndWebsocket()> get_socks_ws_async;
  // Sends an event text to a user-interface event stream; default: nothing.
  std::function<void(std::string_view stream, std::string_view event)> push_ui_event;
  // Starts `body` on a new thread and returns at once; `what` names the job
  // for tests and logs. Default: a detached std::thread, and a failure to
  // start one logs "failed to spawn thread" and aborts.
  std::function<void(std::string_view what, std::function<void()> body)> spawn_thread;
};

// The defaults described above.
ServiceHooks default_service_hooks();

// The hooks in force (the defaults until set_service_hooks). Members left
// empty in `hooks` take their default.
const ServiceHooks& service_hooks();
void set_service_hooks(ServiceHooks hooks);

}  // namespace libpallorin::common
