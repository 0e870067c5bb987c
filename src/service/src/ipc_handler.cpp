#include <service/ipc_handler.hpp>

#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <common/latency_test.hpp>
#include <common/network_retest.hpp>
#include <common/server_tests.hpp>
#include <input/injector.hpp>
#include <privacy_mode/privacy_mode.hpp>
#include <service/hwcodec.hpp>
#include <service/option_reactions.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/local_config.hpp>
#include <zyk_common/config/permanent_password.hpp>
#include <zyk_common/config/rendezvous.hpp>
#include <zyk_common/config/trusted_devices.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/one_time_password.hpp>
#include <zyk_common/tls.hpp>
#include <zyk_common/utf8.hpp>
#include <zyks_http/sync.hpp>

namespace libpallorin::service {

namespace {

const zyk_common::log::Target kLog{"libpallorin::ipc"};
namespace cfg = zyk_common::config;
namespace data = ipc::data;
using zyk_common::Awaitable;

constexpr int64_t kSwitchSidesLifetimeNs = int64_t{10} * 1000 * 1000 * 1000;

std::string join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::optional<std::string> config_read(const std::string& name) {
  if (name == "id") return cfg::get_id();
  if (name == "salt") return cfg::get_salt();
  if (name == "unlock-pin") return cfg::get_unlock_pin();
  if (name == "temporary-password") return zyk_common::password_security::get_temporary_password();
  if (name == "voice-call-input") return get_voice_call_input();
  if (name == "trusted-devices") return cfg::get_trusted_devices_json();
  if (name == "fingerprint") {
    if (!cfg::get_key_confirmed()) return std::nullopt;
    return format_key_fingerprint(cfg::get_key_pair().public_key);
  }
  if (name == "rendezvous_server") {
    return cfg::get_rendezvous_server() + "," + join(cfg::get_rendezvous_servers(), ',');
  }
  if (name == "rendezvous_servers") return join(cfg::get_rendezvous_servers(), ',');
  if (name == "permanent-password-set") return cfg::has_permanent_password() ? "Y" : "N";
  if (name == "permanent-password-is-preset") return cfg::is_preset_password_active() ? "Y" : "N";
  if (name == "permanent-password-storage-and-salt") {
    auto [storage, salt] = cfg::get_permanent_password_storage_and_salt();
    return storage + "\n" + salt;
  }
  if (name == "hide_cm") {
    if (!common::read_server_flag() && !common::is_custom_client()) return std::nullopt;
    return zyk_common::password_security::can_hide_cm() ? "true" : "false";
  }
  return std::nullopt;
}

bool is_uuid_text(std::string_view text) {
  // 8-4-4-4-12 hex digits, either case; or 32 hex digits.
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (text.size() == 36) {
    for (size_t i = 0; i < 36; ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? text[i] != '-' : !hex(text[i])) return false;
    }
    return true;
  }
  if (text.size() == 32) {
    for (char c : text)
      if (!hex(c)) return false;
    return true;
  }
  return false;
}

std::string normalized_uuid(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == '-') continue;
    digits += static_cast<char>((c >= 'A' && c <= 'F') ? c - 'A' + 'a' : c);
  }
  return digits;
}

// A pushed pair of records, with what the build fixes kept as it is: the
// permanent password and its salt while changing it is disabled, the unlock
// PIN while it is disabled, and only options worth storing.
void store_synced_records(cfg::Config config, cfg::Config2 config2) {
  if (cfg::change_permanent_password_disabled()) {
    cfg::Config current = cfg::get_config();
    config.password = current.password;
    config.salt = current.salt;
  }
  if (cfg::unlock_pin_disabled()) config2.unlock_pin = cfg::get_config2().unlock_pin;
  const auto& maps = cfg::settings_maps();
  cfg::OptionMap kept;
  for (const auto& [key, value] : config2.options) {
    if (cfg::should_store_option(maps.service_override, key, maps.service_default, value))
      kept.emplace(key, value);
  }
  config2.options = std::move(kept);
  cfg::set_config(config);
  cfg::set_config2(config2);
}

}  // namespace

HandlerState& handler_state() {
  static auto* state = new HandlerState();
  return *state;
}

std::string format_key_fingerprint(const std::vector<uint8_t>& public_key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  size_t pos = 0;
  for (uint8_t b : public_key) {
    for (char c : {kHex[b >> 4], kHex[b & 15]}) {
      if (pos != 0 && pos % 4 == 0) out += ' ';
      out += c;
      ++pos;
    }
  }
  return out;
}

std::string current_user_name(platform::UserAccounts& accounts) {
  auto name = accounts.effective_user_name();
  if (!name.ok()) return "Unknown";
  std::string text = *name;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (!zyk_common::is_valid_utf8(text)) return "Unknown";
  return text;
}

bool has_no_active_conns() {
  auto& s = handler_state();
  std::lock_guard lock(s.mutex);
  return s.alive_conn_ids.empty() && s.controlling_session_count.load() == 0;
}

std::optional<bool> remote_modify_permission() {
  auto& s = handler_state();
  std::lock_guard lock(s.mutex);
  bool any_two = false;
  for (uint8_t state : s.authorized_remote_modify) {
    if (state == 1) return false;
    if (state == 2) any_two = true;
  }
  if (any_two) return true;
  return std::nullopt;
}

bool check_switch_sides_uuid(std::string_view uuid, std::string_view id, bool consume, int64_t now_ns) {
  if (!is_uuid_text(uuid)) return false;
  auto& s = handler_state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.switch_sides_confirmations,
                [&](const auto& e) { return now_ns - e.second.at_ns >= kSwitchSidesLifetimeNs; });
  auto it = s.switch_sides_confirmations.find(std::string(id));
  if (it == s.switch_sides_confirmations.end()) return false;
  bool ok = normalized_uuid(it->second.uuid) == normalized_uuid(uuid) && !it->second.consumed;
  if (consume && ok) it->second.consumed = true;
  return ok;
}

std::string new_uuid_v4() {
  uint8_t b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string read_local_option(std::string_view key) {
  std::string value = cfg::get_local_option(key);
  if (key == "lang" && (value == "pt" || value == "br")) return "pt-br";
  if ((key == "enable-webrtc" || key == "enable-udp-punch" || key == "enable-ipv6-punch") && value.empty() &&
      !common::is_public_server_url(cfg::get_rendezvous_server())) {
    return "N";
  }
  return value;
}

HandlerHooks default_handler_hooks(boost::asio::io_context& io) {
  HandlerHooks h;
  h.test_rendezvous_latencies = [] { std::thread([] { common::run_latency_test(); }).detach(); };
  h.spawn_switch_grant_registration = [&io](std::string uuid) {
    boost::asio::co_spawn(io, zyks_http::register_switch_grant(std::move(uuid)), boost::asio::detached);
  };
  h.retest_nat_on_websocket_change = [](bool previous) { common::retest_nat_on_websocket_change(previous); };
  h.reset_tls_cache = [] { zyk_common::tls::reset_tls_cache(); };
  h.fix_key_down_timeout_at_exit = [] { input::fix_key_down_timeout_at_exit(); };
  h.switch_privacy_mode_backend = [](std::string_view key) {
    privacy_mode::switch_privacy_mode_backend(key);
  };
  h.disable_privacy_mode = [](int32_t conn_id) {
    (void)privacy_mode::disable_privacy_mode(conn_id,
                                             ipc::PrivacyModeState{ipc::privacy_mode_state::OffByPeer{}});
  };
  h.start_check_hwcodec = [] { start_check_hwcodec(); };
  h.set_hwcodec_config = [](std::string json) { set_hwcodec_config(json); };
  h.hwcodec_config_json = []() -> std::optional<std::string> {
    auto record = get_hwcodec_config();
    if (!record) return std::nullopt;
    return hwcodec_config_to_json(*record);
  };
  h.exit_process = [](int status) {
    zyk_common::log::flush();
    std::fflush(nullptr);
    ::_exit(status);
  };
  return h;
}

IpcHandler::IpcHandler(const zyk::ServiceContext& context, HandlerHooks hooks)
    : io_(context.io),
      clock_(context.clock),
      process_info_(context.process_info),
      user_accounts_(context.user_accounts),
      app_launcher_(context.app_launcher),
      app_terminator_(context.app_terminator),
      hooks_(std::move(hooks)) {
  HandlerHooks d = default_handler_hooks(io_);
  auto fill = [](auto& mine, auto& fallback) {
    if (!mine) mine = std::move(fallback);
  };
  fill(hooks_.test_rendezvous_latencies, d.test_rendezvous_latencies);
  fill(hooks_.spawn_switch_grant_registration, d.spawn_switch_grant_registration);
  fill(hooks_.retest_nat_on_websocket_change, d.retest_nat_on_websocket_change);
  fill(hooks_.reset_tls_cache, d.reset_tls_cache);
  fill(hooks_.fix_key_down_timeout_at_exit, d.fix_key_down_timeout_at_exit);
  fill(hooks_.switch_privacy_mode_backend, d.switch_privacy_mode_backend);
  fill(hooks_.disable_privacy_mode, d.disable_privacy_mode);
  fill(hooks_.start_check_hwcodec, d.start_check_hwcodec);
  fill(hooks_.set_hwcodec_config, d.set_hwcodec_config);
  fill(hooks_.hwcodec_config_json, d.hwcodec_config_json);
  fill(hooks_.exit_process, d.exit_process);
  if (process_info_) {
    auto args = process_info_->arguments();
    if (args.ok()) {
      is_main_process_ = args->size() < 2 || (*args)[1].rfind("--", 0) != 0;
      is_server_process_ = args->size() >= 2 && (*args)[1] == "--server";
    }
  }
}

Awaitable<void> IpcHandler::reply(ipc::IpcConnection& connection, const ipc::Data& message) {
  auto sent = co_await connection.send(message);
  if (!sent.ok()) ZLOG_DEBUG(kLog, "{} {}:{}", sent.error().text, __FILE__, __LINE__);
}

Awaitable<void> IpcHandler::handle_config(ipc::IpcConnection& connection, data::Config message) {
  const std::string& name = message.name;
  if (!message.value) {
    co_await reply(connection, data::Config{name, config_read(name)});
    co_return;
  }
  const std::string& value = *message.value;
  bool updated = true;
  if (name == "id") {
    if (value.empty()) {
      ZLOG_WARN(kLog, "Ignoring empty id write over IPC");
      updated = false;
    } else {
      cfg::set_key_confirmed(false);
      cfg::set_id(value);
    }
  } else if (name == "salt") {
    cfg::set_salt(value);
  } else if (name == "unlock-pin") {
    cfg::set_unlock_pin(value);
  } else if (name == "temporary-password") {
    zyk_common::password_security::update_temporary_password();
  } else if (name == "permanent-password") {
    std::string answer;
    if (cfg::change_permanent_password_disabled()) {
      ZLOG_WARN(kLog, "Changing permanent password is disabled");
      updated = false;
      answer = "N";
    } else {
      updated = cfg::set_permanent_password(value);
      answer = updated ? "Y" : "N";
    }
    co_await reply(connection, data::Config{"permanent-password", answer});
  } else if (name == "voice-call-input") {
    set_voice_call_input(value);
  } else {
    co_return;
  }
  if (updated) ZLOG_INFO(kLog, "{} updated", name);
}

Awaitable<void> IpcHandler::close_sequence() {
  ZLOG_INFO(kLog, "Receive close message");
  hooks_.fix_key_down_timeout_at_exit();
  if (is_server_process_) hooks_.disable_privacy_mode(0);
  if (!is_main_process_) {
    hooks_.exit_process(255);
    co_return;
  }
  std::string main_socket = cfg::ipc_path("");
  if (!main_socket.empty()) ::unlink(main_socket.c_str());
  co_await zyk_common::sleep_secs(1.5f);
  if (app_launcher_) (void)app_launcher_->open_new_instance("/Applications/" + cfg::app_name() + ".app");
  co_await zyk_common::sleep_secs(0.3f);
  if (app_terminator_) app_terminator_->terminate_application();
  hooks_.exit_process(255);
}

Awaitable<void> IpcHandler::handle_ipc_message(ipc::IpcConnection& connection, ipc::Data message) {
  auto& state = handler_state();
  if (std::holds_alternative<data::SystemInfo>(message)) {
    auto text_or_empty = [](std::string path) {
      return zyk_common::is_valid_utf8(path) ? path : std::string();
    };
    std::string user = user_accounts_ ? current_user_name(*user_accounts_) : std::string("Unknown");
    co_await reply(connection, data::SystemInfo{"log_path: " + text_or_empty(cfg::log_path()) +
                                                ", config: " + text_or_empty(cfg::config_file_path("")) +
                                                ", username: " + user});
  } else if (std::holds_alternative<data::ClickTime>(message)) {
    co_await reply(connection, data::ClickTime{state.click_time.load()});
  } else if (std::holds_alternative<data::MouseMoveTime>(message)) {
    co_await reply(connection, data::MouseMoveTime{state.mouse_move_time.load()});
  } else if (std::holds_alternative<data::Close>(message)) {
    co_await close_sequence();
  } else if (std::holds_alternative<data::OnlineStatus>(message)) {
    co_await reply(connection,
                   data::OnlineStatus{std::make_tuple(cfg::get_online_state(), cfg::get_key_confirmed())});
  } else if (auto* config = std::get_if<data::Config>(&message)) {
    co_await handle_config(connection, std::move(*config));
  } else if (auto* options = std::get_if<data::Options>(&message)) {
    if (!options->value) {
      auto merged = cfg::get_options();
      co_await reply(connection,
                     data::Options{std::map<std::string, std::string>(merged.begin(), merged.end())});
    } else {
      WatchedOptionsGuard watched(hooks_.reset_tls_cache);
      bool was_disabled = common::websocket_disabled();
      struct Retest {
        HandlerHooks& hooks;
        bool previous;
        ~Retest() { hooks.retest_nat_on_websocket_change(previous); }
      };
      std::optional<Retest> retest;
      if (auto it = options->value->find("privacy-mode-impl-key"); it != options->value->end()) {
        hooks_.switch_privacy_mode_backend(it->second);
      }
      cfg::set_options(cfg::OptionMap(options->value->begin(), options->value->end()));
      retest.emplace(Retest{hooks_, was_disabled});
      co_await reply(connection, data::Options{std::nullopt});
      // The retest, then the reactions, also when the send is abandoned.
      retest.reset();
      watched.release();
    }
  } else if (std::holds_alternative<data::NatType>(message)) {
    co_await reply(connection, data::NatType{cfg::get_nat_type()});
  } else if (auto* confirmed = std::get_if<data::ConfirmedKey>(&message)) {
    if (!confirmed->value) {
      data::ConfirmedKey answer;
      if (cfg::get_key_confirmed()) {
        auto pair = cfg::get_key_pair();
        answer.value = std::make_tuple(pair.secret_key, pair.public_key);
      }
      co_await reply(connection, answer);
    }
  } else if (auto* socks = std::get_if<data::Socks>(&message)) {
    if (!socks->value) {
      co_await reply(connection, data::Socks{cfg::get_socks()});
    } else {
      bool was_disabled = common::websocket_disabled();
      if (socks->value->proxy.empty()) {
        cfg::set_socks(std::nullopt);
      } else {
        cfg::set_socks(socks->value);
      }
      restart_rendezvous();
      ZLOG_INFO(kLog, "socks updated");
      hooks_.retest_nat_on_websocket_change(was_disabled);
    }
  } else if (auto* sync = std::get_if<data::SyncConfig>(&message)) {
    if (!sync->value) {
      co_await reply(connection, data::SyncConfig{std::make_pair(cfg::get_config(), cfg::get_config2())});
    } else {
      WatchedOptionsGuard watched(hooks_.reset_tls_cache);
      store_synced_records(std::move(sync->value->first), std::move(sync->value->second));
      co_await reply(connection, data::SyncConfig{std::nullopt});
      watched.release();
    }
  } else if (std::holds_alternative<data::TestRendezvousServer>(message)) {
    hooks_.test_rendezvous_latencies();
  } else if (std::holds_alternative<data::Deployed>(message)) {
    restart_rendezvous();
  } else if (auto* request = std::get_if<data::SwitchSidesRequest>(&message)) {
    std::string uuid = new_uuid_v4();
    {
      int64_t now = clock_ ? clock_->monotonic_ns() : 0;
      std::lock_guard lock(state.mutex);
      // Nothing reads the requests; entries past the confirmation lifetime go.
      std::erase_if(state.switch_sides_requests,
                    [&](const auto& e) { return now - e.second.at_ns >= kSwitchSidesLifetimeNs; });
      state.switch_sides_requests[request->value] = HandlerState::SwitchRequest{now, uuid};
    }
    hooks_.spawn_switch_grant_registration(uuid);
    co_await reply(connection, data::SwitchSidesRequest{uuid});
  } else if (auto* check = std::get_if<data::SwitchSidesUuid>(&message)) {
    if (!check->outcome) {
      int64_t now = clock_ ? clock_->monotonic_ns() : 0;
      bool ok = check_switch_sides_uuid(check->uuid, check->key,
                                        check->action == ipc::SwitchSidesUuidAction::Consume, now);
      co_await reply(connection, data::SwitchSidesUuid{check->uuid, check->key, check->action, ok});
    }
  } else if (std::holds_alternative<data::CheckHwcodec>(message)) {
    hooks_.start_check_hwcodec();
  } else if (auto* count = std::get_if<data::VideoConnCount>(&message)) {
    if (!count->value) {
      uint64_t n = 0;
      {
        std::lock_guard lock(state.mutex);
        for (uint8_t kind : state.video_conn_kinds)
          if (kind == 0) ++n;
      }
      co_await reply(connection, data::VideoConnCount{n});
    }
  } else if (auto* token = std::get_if<data::WaylandScreencastRestoreToken>(&message)) {
    auto& [key, command] = token->value;
    if (command == "get") {
      std::string value = read_local_option(key);
      co_await reply(connection, data::WaylandScreencastRestoreToken{std::make_tuple(key, value)});
    } else if (command == "clear") {
      cfg::set_local_option(key, "");
      co_await reply(connection, data::WaylandScreencastRestoreToken{std::make_tuple(key, std::string())});
    }
  } else if (auto* hw = std::get_if<data::HwCodecConfig>(&message)) {
    if (hw->value) {
      hooks_.set_hwcodec_config(std::move(*hw->value));
    } else {
      co_await reply(connection, data::HwCodecConfig{hooks_.hwcodec_config_json()});
    }
  } else if (auto* remove = std::get_if<data::RemoveTrustedDevices>(&message)) {
    cfg::remove_trusted_devices(remove->value);
  } else if (std::holds_alternative<data::ClearTrustedDevices>(message)) {
    cfg::set_trusted_devices({});
  } else if (auto* sessions = std::get_if<data::ControllingSessionCount>(&message)) {
    state.controlling_session_count.exchange(sessions->value);
  } else if (auto* socks_ws = std::get_if<data::SocksWs>(&message)) {
    if (!socks_ws->value) {
      co_await reply(connection,
                     data::SocksWs{std::make_tuple(cfg::get_socks(), cfg::get_option("allow-websocket"))});
    }
  } else if (auto* conns = std::get_if<data::HasNoActiveConns>(&message)) {
    if (!conns->value) co_await reply(connection, data::HasNoActiveConns{has_no_active_conns()});
  } else if (std::holds_alternative<data::ControlPermissionsRemoteModify>(message)) {
    co_await reply(connection, data::ControlPermissionsRemoteModify{remote_modify_permission()});
  }
}

}  // namespace libpallorin::service
