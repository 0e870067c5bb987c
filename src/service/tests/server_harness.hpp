#pragma once

// An in-process server connection on a socket pair: the server side runs
// serve_ipc_connection with a handler built from fakes, the client side is
// an IpcConnection the test drives step by step.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <ipc/connection.hpp>
#include <platform/fake/fake_process_info.hpp>
#include <platform/fake/fake_service_stand_ins.hpp>
#include <platform/fake/fakes.hpp>
#include <service/ipc_handler.hpp>
#include <service/ipc_server.hpp>
#include <test_support/fakes.hpp>

namespace service_test {

namespace asio = boost::asio;
using libpallorin::ipc::Data;

// What the handler's hooks were asked to do.
struct HookCalls {
  int latency_tests = 0;
  std::vector<std::string> switch_grants;
  std::vector<bool> nat_retests;
  int tls_resets = 0;
  int key_fixes = 0;
  std::vector<std::string> privacy_backends;
  int hwcodec_checks = 0;
  std::vector<int> exits;
};

class Harness {
 public:
  explicit Harness(std::string postfix = "_service") : postfix_(std::move(postfix)) {
    context_.clock = clock_;
    context_.peer_credentials = peers_;
    context_.process_info = processes_;
    context_.app_launcher = launcher_;
    context_.app_terminator = terminator_;
    processes_->set_arguments(std::vector<std::string>{"/opt/service"});
  }

  libpallorin::service::HandlerHooks recording_hooks() {
    libpallorin::service::HandlerHooks h;
    h.test_rendezvous_latencies = [this] { ++calls.latency_tests; };
    h.spawn_switch_grant_registration = [this](std::string uuid) { calls.switch_grants.push_back(uuid); };
    h.retest_nat_on_websocket_change = [this](bool previous) { calls.nat_retests.push_back(previous); };
    h.reset_tls_cache = [this] { ++calls.tls_resets; };
    h.fix_key_down_timeout_at_exit = [this] { ++calls.key_fixes; };
    h.switch_privacy_mode_backend = [this](std::string_view key) {
      calls.privacy_backends.emplace_back(key);
    };
    h.disable_privacy_mode = [](int32_t) {};
    h.start_check_hwcodec = [this] { ++calls.hwcodec_checks; };
    h.exit_process = [this](int status) { calls.exits.push_back(status); };
    return h;
  }

  // Opens a connection served on the harness's postfix; returns its client end.
  std::shared_ptr<libpallorin::ipc::IpcConnection> connect() {
    if (!handler_) handler_ = std::make_shared<libpallorin::service::IpcHandler>(context_, recording_hooks());
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    asio::co_spawn(
        io_,
        libpallorin::service::serve_ipc_connection(
            context_, handler_, libpallorin::ipc::IpcConnection(io_, zyk_common::UniqueFd(fds[0])), postfix_),
        asio::detached);
    return std::make_shared<libpallorin::ipc::IpcConnection>(io_, zyk_common::UniqueFd(fds[1]));
  }

  // Runs `op` on the io_context until it completes.
  template <typename T>
  T run(zyk_common::Awaitable<T> op) {
    std::optional<T> result;
    asio::co_spawn(io_, zyk_common::detail::as_optional(std::move(op)),
                   [&](std::exception_ptr, std::optional<T> r) { result = std::move(*r); });
    // A context that ran out of work stops; each run starts it again.
    if (io_.stopped()) io_.restart();
    while (!result) {
      if (io_.run_one() == 0) io_.restart();
    }
    return std::move(*result);
  }

  zyk::Result<void> send(libpallorin::ipc::IpcConnection& client, const Data& message) {
    return run(client.send(message));
  }
  // The next message the server sent, or the error that ended the stream.
  zyk::Result<std::optional<Data>> next(libpallorin::ipc::IpcConnection& client) {
    return run(client.next());
  }
  // The reply to `message`.
  std::optional<Data> ask(libpallorin::ipc::IpcConnection& client, const Data& message) {
    if (!send(client, message).ok()) return std::nullopt;
    auto r = next(client);
    if (!r.ok()) return std::nullopt;
    return std::move(*r);
  }

  boost::asio::io_context& io() { return io_; }
  zyk::ServiceContext& context() { return context_; }

  HookCalls calls;
  std::shared_ptr<platform::fake::ManualClock> clock_ = std::make_shared<platform::fake::ManualClock>();
  std::shared_ptr<platform::fake::FakePeerCredentials> peers_ =
      std::make_shared<platform::fake::FakePeerCredentials>(platform::PeerIdentity{0, 1});
  std::shared_ptr<platform::fake::FakeProcessInfo> processes_ =
      std::make_shared<platform::fake::FakeProcessInfo>();
  std::shared_ptr<platform::fake::FakeAppLauncher> launcher_ =
      std::make_shared<platform::fake::FakeAppLauncher>();
  std::shared_ptr<platform::fake::FakeAppTerminator> terminator_ =
      std::make_shared<platform::fake::FakeAppTerminator>();

 private:
  std::string postfix_;
  asio::io_context io_;
  zyk::ServiceContext context_{.io = io_};
  std::shared_ptr<libpallorin::service::IpcHandler> handler_;
};

// The bytes of one frame carrying `payload` (1- to 4-byte header).
inline std::string frame(const std::string& payload) {
  uint64_t n = payload.size();
  std::string out;
  int header = n < 0x40 ? 1 : n < 0x4000 ? 2 : n < 0x400000 ? 3 : 4;
  uint64_t value = (n << 2) | static_cast<uint64_t>(header - 1);
  for (int i = 0; i < header; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out + payload;
}

}  // namespace service_test
