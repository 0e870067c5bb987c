/*
 * Holds one process-wide set of replaceable callbacks through which the library reads options,
 * pushes UI events and starts threads. Callers fetch the set with service_hooks() on use, while a
 * host or test swaps it with set_service_hooks(), which fills gaps from the defaults.
 */
#include <common/service_hooks.hpp>

#include <common/option_cache.hpp>

#include <cstdlib>
#include <system_error>
#include <thread>

#include <zyk_common/config.hpp>
#include <zyk_common/log.hpp>

namespace libpallorin::common {

namespace {

const zyk_common::log::Target kServiceHooksLog{"libpallorin::common"};

// The thread name is ignored. A thread that cannot be started ends the process, so callers get no
// failure to handle.
void spawn_detached(std::string_view, std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    ZLOG_ERROR(kServiceHooksLog, "failed to spawn thread");
    std::abort();
  }
}

ServiceHooks& hooks_storage() {
  // Never deleted, so threads still running during static destruction can go on using the hooks.
  static ServiceHooks* hooks = new ServiceHooks(default_service_hooks());
  return *hooks;
}

}  // namespace

ServiceHooks default_service_hooks() {
  ServiceHooks h;
  h.get_options_async = [] { return zyk_common::config::get_options(); };
  h.get_cached_option = get_cached_option;
  h.get_socks_ws_async = [] {
    return SocksAndWebsocket{zyk_common::config::get_socks(),
                             zyk_common::config::get_option("allow-websocket")};
  };
  h.push_ui_event = [](std::string_view, std::string_view) {};
  h.spawn_thread = spawn_detached;
  return h;
}

const ServiceHooks& service_hooks() { return hooks_storage(); }

void set_service_hooks(ServiceHooks hooks) {
  // Calling an empty std::function throws, so each unset member gets its default before the set is
  // stored.
  ServiceHooks defaults = default_service_hooks();
  if (!hooks.get_options_async) hooks.get_options_async = defaults.get_options_async;
  if (!hooks.get_cached_option) hooks.get_cached_option = defaults.get_cached_option;
  if (!hooks.get_socks_ws_async) hooks.get_socks_ws_async = defaults.get_socks_ws_async;
  if (!hooks.push_ui_event) hooks.push_ui_event = defaults.push_ui_event;
  if (!hooks.spawn_thread) hooks.spawn_thread = defaults.spawn_thread;
  hooks_storage() = std::move(hooks);
}

}  // namespace libpallorin::common
