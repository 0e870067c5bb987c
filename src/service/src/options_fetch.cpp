/*
 * Fetches the option map over the main IPC channel and falls back to the local configuration when
 * a step fails. A map that arrives is also stored locally, so later local reads see it. The fetch
 * is a coroutine; the hooks installed here offer it to synchronous callers by running it to its
 * end on a private io_context, which blocks the calling thread meanwhile.
 */
#include <service/options_fetch.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <common/option_cache.hpp>
#include <common/service_hooks.hpp>
#include <ipc/connection.hpp>
#include <zyk_common/config.hpp>

namespace libpallorin::service {

namespace {
namespace asio = boost::asio;
using zyk_common::Awaitable;
using zyk_common::config::OptionMap;

// What an IPC client exchange takes of the daemon's context, on `io`.
zyk::ServiceContext client_context_on(asio::io_context& io, const zyk::ServiceContext& context) {
  // The result refers to `io` and must not outlive it. Only the services assigned below are
  // carried over.
  zyk::ServiceContext local{.io = io};
  local.timer_clock = context.timer_clock;
  local.clock = context.clock;
  local.user_accounts = context.user_accounts;
  local.peer_credentials = context.peer_credentials;
  return local;
}

// Runs `make(local context)` to its end on a private one-threaded runtime.
template <typename T, typename Make>
T run_privately(const zyk::ServiceContext& context, Make make, T fallback) {
  asio::io_context io(1);
  zyk::ServiceContext local = client_context_on(io, context);
  std::optional<T> result;
  asio::co_spawn(io, make(local), [&](std::exception_ptr error, T value) {
    // An exception in the coroutine leaves the result empty, so the caller gets the fallback and
    // nothing is rethrown.
    if (!error) result = std::move(value);
  });
  // Returns once no work is left on `io`; until then the coroutine may use `local` and `result` on
  // this stack frame.
  io.run();
  return result ? std::move(*result) : std::move(fallback);
}
}  // namespace

Awaitable<OptionMap> get_options_async(const zyk::ServiceContext& context) {
  auto connection = co_await ipc::ipc_connect(context, 1000, "");
  if (!connection.ok()) co_return zyk_common::config::get_options();
  if (!(co_await connection->send(ipc::data::Options{std::nullopt})).ok()) {
    co_return zyk_common::config::get_options();
  }
  auto reply = co_await connection->next_timeout(1000);
  // The reply must have arrived without error, hold a message, and be an Options that carries a
  // map. Anything else stores nothing.
  if (reply.ok() && *reply) {
    if (auto* options = std::get_if<ipc::data::Options>(&**reply); options && options->value) {
      OptionMap map(options->value->begin(), options->value->end());
      zyk_common::config::set_options(map);
      co_return map;
    }
  }
  co_return zyk_common::config::get_options();
}

std::optional<bool> push_ui_event(std::string_view, std::string) { return std::nullopt; }

void wire_service_hooks(const zyk::ServiceContext& context) {
  // The hooks keep this pointer, not a copy, so the context must outlive their last call.
  const zyk::ServiceContext* ctx = &context;
  common::ServiceHooks hooks;
  hooks.get_options_async = [ctx] {
    // The fallback is an argument, so the local options are read before the fetch starts.
    return run_privately<OptionMap>(
        *ctx, [](const zyk::ServiceContext& local) { return get_options_async(local); },
        zyk_common::config::get_options());
  };
  hooks.get_cached_option = [](std::string_view key) { return common::get_cached_option(key); };
  hooks.get_socks_ws_async = [ctx] {
    using Pair = std::pair<std::optional<zyk_common::config::Socks5Server>, std::string>;
    Pair pair = run_privately<Pair>(
        *ctx, [](const zyk::ServiceContext& local) { return ipc::get_socks_ws_async(local); },
        Pair{zyk_common::config::get_socks(), zyk_common::config::get_option("allow-websocket")});
    return common::SocksAndWebsocket{std::move(pair.first), std::move(pair.second)};
  };
  hooks.push_ui_event = [](std::string_view stream, std::string_view event) {
    (void)push_ui_event(stream, std::string(event));
  };
  common::set_service_hooks(std::move(hooks));
}

}  // namespace libpallorin::service
