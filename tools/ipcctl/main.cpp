// ipcctl: asks the running service over its protected channel. Installed
// beside the service as "Tessaly" (the peer checks admit the application's
// executable from the service's own folder), it prints the SyncConfig
// answer with every secret masked: `Tessaly sync-config`.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <common/builtin_settings.hpp>
#include <ipc/connection.hpp>
#include <platform/clock.hpp>
#include <platform/peer_credentials.hpp>
#include <platform/user_accounts.hpp>
#include <zyk_common/config/paths.hpp>

#include "mask.hpp"

namespace {

namespace asio = boost::asio;
using libpallorin::ipc::Data;

// Connects, sends the request and waits for one reply, returning the first error as the result.
// The context is taken by reference and used across suspensions, so it must live until the
// coroutine ends; main keeps it past io.run().
zyk_common::Awaitable<zyk::Result<std::string>> ask_sync_config(const zyk::ServiceContext& context) {
  auto connection = co_await libpallorin::ipc::ipc_connect(context, 1000, "_service");
  if (!connection.ok()) co_return std::move(connection).take_error();
  const Data request = libpallorin::ipc::data::SyncConfig{};
  auto sent = co_await connection->send(request);
  if (!sent.ok()) co_return std::move(sent).take_error();
  auto reply = co_await connection->next_timeout(3000);
  if (!reply.ok()) co_return std::move(reply).take_error();
  // The reply has two layers: an error means that no frame came, while an empty value means that
  // one came but could not be decoded.
  if (!*reply) co_return zyk::make_error(zyk::ErrorKind::InvalidData, "unreadable answer");
  // The kind of message is not checked here; masked_sync_config refuses one that is not a
  // SyncConfig.
  co_return libpallorin::ipc::write_data_message(**reply);
}

int usage() {
  std::fprintf(stderr, "usage: ipcctl sync-config\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "sync-config") return usage();
  libpallorin::common::apply_builtin_settings();
  // Has to come before anything that asks for a path, hence ahead of the connection attempt.
  if (const char* root = std::getenv("TESSALY_TMP_ROOT"))
    zyk_common::config::set_tmp_root_before_first_use(root);

  asio::io_context io(1);
  zyk::ServiceContext context{.io = io};
  context.clock = std::make_shared<platform::SystemClock>();
  context.user_accounts = std::make_shared<platform::LinuxUserAccounts>();
  context.peer_credentials = std::make_shared<platform::LinuxPeerCredentials>();

  // Stays empty when the coroutine ends with an exception, which is how the check below tells that
  // case from an error result.
  std::optional<zyk::Result<std::string>> answer;
  asio::co_spawn(io, zyk_common::detail::as_optional(ask_sync_config(context)),
                 [&](std::exception_ptr error, std::optional<zyk::Result<std::string>> r) {
                   if (!error) answer = std::move(r);
                 });
  // Returns once the coroutine has finished and no work is left, so answer can be read afterwards
  // without locking.
  io.run();
  if (!answer || !answer->ok()) {
    std::fprintf(stderr, "ipcctl: %s\n",
                 answer ? answer->error().text.c_str() : "the request ended unexpectedly");
    return 1;
  }
  // From here on just the masked text is printed; a refused answer is reported without showing its
  // content.
  auto masked = ipcctl::masked_sync_config(**answer);
  if (!masked) {
    std::fprintf(stderr, "ipcctl: the service answered something other than SyncConfig\n");
    return 1;
  }
  std::printf("%s\n", masked->c_str());
  return 0;
}
