#pragma once

// The per-message handler of the IPC server: reads or writes the
// configuration store, starts or requests work elsewhere, and answers at
// most once per message on the same connection. Message contents are never
// logged (several carry secrets).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ipc/connection.hpp>
#include <ipc/data.hpp>
#include <service_context/service_context.hpp>
#include <zyk_common/lib_time.hpp>

namespace libpallorin::service {

// What the handler sets off in other parts of the service. Every member
// left empty takes the daemon's real one (see default_handler_hooks);
// tests set recorders.
struct HandlerHooks {
  // Starts the rendezvous latency test on a thread of its own.
  std::function<void()> test_rendezvous_latencies;
  // Starts the switch-grant registration for a UUID text; returns at once.
  std::function<void(std::string uuid)> spawn_switch_grant_registration;
  std::function<void(bool previous_websocket_disabled)> retest_nat_on_websocket_change;
  std::function<void()> reset_tls_cache;
  std::function<void()> fix_key_down_timeout_at_exit;
  std::function<void(std::string_view key)> switch_privacy_mode_backend;
  // Turns privacy mode off for the connection, "off by peer".
  std::function<void(int32_t conn_id)> disable_privacy_mode;
  // The hardware-codec check and its kept record (compact JSON).
  std::function<void()> start_check_hwcodec;
  std::function<void(std::string json)> set_hwcodec_config;
  // None when no record is kept; "" when the kept one cannot be written.
  std::function<std::optional<std::string>()> hwcodec_config_json;
  // Ends the process with this status (flushing the log first).
  std::function<void(int status)> exit_process;
};

// The process-wide objects the handler answers from. Nothing in the
// service fills the lists; tests may.
struct HandlerState {
  std::atomic<int64_t> click_time{0};
  std::atomic<int64_t> mouse_move_time{0};
  std::atomic<uint64_t> controlling_session_count{0};
  std::mutex mutex;  // guards everything below
  std::vector<int32_t> alive_conn_ids;
  std::vector<uint8_t> video_conn_kinds;          // one kind byte per video connection
  std::vector<uint8_t> authorized_remote_modify;  // 0, 1 or 2 per authorized connection
  struct SwitchRequest {
    int64_t at_ns;
    std::string uuid;
  };
  std::map<std::string, SwitchRequest> switch_sides_requests;
  struct SwitchConfirmation {
    int64_t at_ns;
    std::string uuid;
    bool consumed = false;
  };
  std::map<std::string, SwitchConfirmation> switch_sides_confirmations;
};
HandlerState& handler_state();

// Every byte as two lower-case hex digits, a space before every fourth
// digit after the first group: "0011 2233 …"; "" for no key.
std::string format_key_fingerprint(const std::vector<uint8_t>& public_key);

// The effective user's login name, "Unknown" when it cannot be told.
std::string current_user_name(platform::UserAccounts& accounts);

bool has_no_active_conns();
std::optional<bool> remote_modify_permission();
// Checks (and with `consume` uses up) a confirmation; false for a text that
// is not a UUID. Entries 10 s old or older are dropped first.
bool check_switch_sides_uuid(std::string_view uuid, std::string_view id, bool consume, int64_t now_ns);
// A random version-4 UUID, lower-case and hyphenated.
std::string new_uuid_v4();

// "lang" "pt"/"br" → "pt-br"; the punch and WebRTC keys answer "N" when
// empty with a private rendezvous server.
std::string read_local_option(std::string_view key);

class IpcHandler {
 public:
  // Takes from `context`: io, clock, process_info, user_accounts,
  // app_launcher, app_terminator.
  IpcHandler(const zyk::ServiceContext& context, HandlerHooks hooks = {});

  zyk_common::Awaitable<void> handle_ipc_message(ipc::IpcConnection& connection, ipc::Data message);

 private:
  zyk_common::Awaitable<void> reply(ipc::IpcConnection& connection, const ipc::Data& message);
  zyk_common::Awaitable<void> handle_config(ipc::IpcConnection& connection, ipc::data::Config message);
  zyk_common::Awaitable<void> close_sequence();

  boost::asio::io_context& io_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::ProcessInfo> process_info_;
  std::shared_ptr<platform::UserAccounts> user_accounts_;
  std::shared_ptr<platform::AppLauncher> app_launcher_;
  std::shared_ptr<platform::AppTerminator> app_terminator_;
  HandlerHooks hooks_;
  bool is_main_process_ = true;
  bool is_server_process_ = false;
};

// The daemon's real hooks (running on `io`).
HandlerHooks default_handler_hooks(boost::asio::io_context& io);

}  // namespace libpallorin::service
