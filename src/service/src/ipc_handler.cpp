/*
 * Turns messages arriving over a local IPC connection into reads and changes of the stored
 * configuration and of the shared HandlerState. handle_ipc_message sends a close request to
 * close_sequence and the rest to dispatch, which does its work at once and returns an Outcome: an
 * optional reply, plus steps that must wait until that reply has gone out. For many kinds, a
 * message without a value is a question and one with a value is a write. Effects that reach beyond
 * the configuration mostly go through HandlerHooks, which a caller may replace one by one.
 */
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
#include <zyk_common/password_security.hpp>
#include <zyk_common/tls.hpp>
#include <zyk_common/utf8.hpp>
#include <zyks_http/sync.hpp>

namespace libpallorin::service {

namespace {

const zyk_common::log::Target kIpcHandlerLog{"libpallorin::ipc"};
namespace cfg = zyk_common::config;
namespace data = ipc::data;
using zyk_common::Awaitable;

// Ten seconds in nanoseconds. The first factor is 64-bit so that the whole product is:
// 10,000,000,000 does not fit a 32-bit int.
constexpr int64_t kSwitchSidesLifetimeNs = int64_t{10} * 1000 * 1000 * 1000;

// Puts the separator before each part but the first: {"a", "b"} with ',' gives "a,b", and an empty
// list gives "". A separator inside a part is not escaped.
std::string join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Looks up one named value for handle_config. An empty result means either an unknown name or a
// known one that has nothing to tell now; the asker gets an answer without a value in both cases.
std::optional<std::string> config_read(const std::string& name) {
  if (name == "id") return cfg::get_id();
  if (name == "salt") return cfg::get_salt();
  if (name == "unlock-pin") return cfg::get_unlock_pin();
  if (name == "temporary-password") return zyk_common::password_security::get_temporary_password();
  if (name == "voice-call-input") return get_voice_call_input();
  if (name == "trusted-devices") return cfg::get_trusted_devices_json();
  if (name == "fingerprint") {
    // No fingerprint is given until the key is confirmed. Writing a new id clears that flag, so
    // the fingerprint goes away again after such a write.
    if (!cfg::get_key_confirmed()) return std::nullopt;
    return format_key_fingerprint(cfg::get_key_pair().public_key);
  }
  if (name == "rendezvous_server") {
    // The server in use comes first, then the whole list, with no duplicates removed: "a" in use
    // out of {"a", "b"} reads as "a,a,b".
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
    // Outside the server and custom clients the answer has no value, which the asker can tell
    // apart from "false".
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
      // Each position must hold exactly what its index calls for, so a dash in the wrong place
      // fails just as a missing one does.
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

// Brings the spellings is_uuid_text accepts to one form, so that "AB12..." with dashes equals
// "ab12..." without them. Other characters pass through unchanged; the shape is not checked here.
std::string normalized_uuid(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == '-') continue;
    digits += static_cast<char>((c >= 'A' && c <= 'F') ? c - 'A' + 'a' : c);
  }
  return digits;
}

// The length of the trusted-device list a pushed text carries: that of the
// opened JSON text when it is sealed for this computer, else of the text as
// it came. Opened only when the text is longer than the cap.
size_t pushed_trusted_devices_length(const std::string& text) {
  if (text.size() <= cfg::kMaxTrustedDevicesJsonBytes) return text.size();
  auto opened = zyk_common::password_security::decrypt_str_or_original(text);
  size_t length = opened.text.size();
  // The opened text is wiped before its memory is released. sodium_memzero is used because a plain
  // memset on a string about to die may be optimized away.
  sodium_memzero(opened.text.data(), opened.text.size());
  return length;
}

// A pushed pair of records, with what the build fixes kept as it is: the
// permanent password and its salt while changing it is disabled, the unlock
// PIN while it is disabled, and only options worth storing. A trusted-device
// list above the cap that set_trusted_devices holds to is refused: the
// stored list stays.
void store_synced_records(cfg::Config config, cfg::Config2 config2) {
  if (cfg::change_permanent_password_disabled()) {
    // Password and salt come from one snapshot, so the kept pair still belongs together.
    cfg::Config current = cfg::get_config();
    config.password = current.password;
    config.salt = current.salt;
  }
  if (cfg::unlock_pin_disabled()) config2.unlock_pin = cfg::get_config2().unlock_pin;
  if (size_t length = pushed_trusted_devices_length(config2.trusted_devices);
      length > cfg::kMaxTrustedDevicesJsonBytes) {
    ZLOG_WARN(kIpcHandlerLog, "Pushed trusted devices too large: {} bytes; the stored list is kept", length);
    config2.trusted_devices = cfg::get_config2().trusted_devices;
  }
  const auto& maps = cfg::settings_maps();
  cfg::OptionMap kept;
  for (const auto& [key, value] : config2.options) {
    // Options turned down here are dropped without a log line. The survivors go to a new map,
    // which then replaces the pushed one.
    if (cfg::should_store_option(maps.service_override, key, maps.service_default, value))
      kept.emplace(key, value);
  }
  config2.options = std::move(kept);
  // Both writes come last: the fields kept above must be read from the stored records before these
  // calls replace them.
  cfg::set_config(config);
  cfg::set_config2(config2);
}

}  // namespace

HandlerState& handler_state() {
  // Created on first use and deliberately not freed, so no destructor runs at exit while another
  // thread still uses the state. The language makes the first initialization thread-safe.
  static auto* state = new HandlerState();
  return *state;
}

// Lowercase hex in groups of four digits: the bytes 01 ab 2c give "01ab 2c". An empty key gives an
// empty text.
std::string format_key_fingerprint(const std::vector<uint8_t>& public_key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  size_t pos = 0;
  for (uint8_t b : public_key) {
    for (char c : {kHex[b >> 4], kHex[b & 15]}) {
      // pos counts digits and not the characters of out, so the spaces already added do not shift
      // the grouping.
      if (pos != 0 && pos % 4 == 0) out += ' ';
      out += c;
      ++pos;
    }
  }
  return out;
}

// Falls back to "Unknown" when the lookup fails or the name is not valid UTF-8. Trailing NUL
// characters are cut first; a name that is empty after that is returned empty.
std::string current_user_name(platform::UserAccounts& accounts) {
  auto name = accounts.effective_user_name();
  if (!name.ok()) return "Unknown";
  std::string text = *name;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (!zyk_common::is_valid_utf8(text)) return "Unknown";
  return text;
}

// Needs both no living connection and a controlling session count of zero. The count is set by a
// ControllingSessionCount message without taking the mutex, so the result holds only for the
// moment of the call.
bool has_no_active_conns() {
  auto& s = handler_state();
  std::lock_guard lock(s.mutex);
  return s.alive_conn_ids.empty() && s.controlling_session_count.load() == 0;
}

// Combines the states of the authorized connections, with 1 outranking 2 whatever their order: {2,
// 1} gives false, {0, 2} gives true, and {0} or an empty list gives no verdict.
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

// Checks a uuid against the confirmation kept for this id. The mutex is held from the lookup to
// the marking, so two consuming calls cannot both succeed. With consume false, a match stays
// usable for a later call.
bool check_switch_sides_uuid(std::string_view uuid, std::string_view id, bool consume, int64_t now_ns) {
  if (!is_uuid_text(uuid)) return false;
  auto& s = handler_state();
  std::lock_guard lock(s.mutex);
  // Expired entries go before the lookup, so one that is exactly ten seconds old no longer
  // matches. This cleans up entries of other ids as well.
  std::erase_if(s.switch_sides_confirmations,
                [&](const auto& e) { return now_ns - e.second.at_ns >= kSwitchSidesLifetimeNs; });
  auto it = s.switch_sides_confirmations.find(std::string(id));
  if (it == s.switch_sides_confirmations.end()) return false;
  bool ok = normalized_uuid(it->second.uuid) == normalized_uuid(uuid) && !it->second.consumed;
  // A used entry is marked and not erased; later checks of it fail until it expires. A failed
  // check leaves the entry as it was.
  if (consume && ok) it->second.consumed = true;
  return ok;
}

std::string new_uuid_v4() {
  uint8_t b[16];
  randombytes_buf(b, sizeof b);
  // Version 4 goes into the high half of byte 6 and the variant into the top two bits of byte 8;
  // the other bits stay random. For example, ab in byte 6 becomes 4b, and ff in byte 8 becomes bf.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  // 32 digits, 4 dashes and the closing NUL make 37.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

// Reads a local option with substitutions that are not written back. "pt" and "br" both read as
// "pt-br". The three connection options read as "N" when they are unset and the rendezvous server
// is not a public one; a value that is set wins.
std::string read_local_option(std::string_view key) {
  std::string value = cfg::get_local_option(key);
  if (key == "lang" && (value == "pt" || value == "br")) return "pt-br";
  if ((key == "enable-webrtc" || key == "enable-udp-punch" || key == "enable-ipv6-punch") && value.empty() &&
      !common::is_public_server_url(cfg::get_rendezvous_server())) {
    return "N";
  }
  return value;
}

// Builds the hooks used in normal running. The registration hook keeps a reference to io, so io
// must outlive the returned hooks.
HandlerHooks default_handler_hooks(boost::asio::io_context& io) {
  HandlerHooks h;
  // Runs on its own detached thread, so the message loop does not wait for the test.
  h.test_rendezvous_latencies = [] { std::thread([] { common::run_latency_test(); }).detach(); };
  h.spawn_switch_grant_registration = [&io](std::string uuid) {
    // The coroutine owns the uuid, as the hook returns before the registration has finished.
    // Detached means its outcome is not reported to anyone.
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
  h.start_check_hwcodec = [] { (void)start_check_hwcodec(); };
  h.set_hwcodec_config = [](std::string json) { set_hwcodec_config(json); };
  h.hwcodec_config_json = []() -> std::optional<std::string> {
    auto record = get_hwcodec_config();
    if (!record) return std::nullopt;
    return hwcodec_config_to_json(*record);
  };
  h.exit_process = [](int status) {
    // _exit skips the exit handlers and the stdio flush, so the log and the open streams are
    // flushed by hand first.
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
  // Empty hooks are filled from the defaults, because the handler calls them without checking and
  // an empty std::function throws. A hook added to HandlerHooks therefore needs a default above
  // and a fill line here.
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
      // rfind at position 0 tests only the start of the argument. No argument, or one without a
      // leading "--", means the main process; "--server" means the server; another "--" argument
      // means neither. If the arguments can't be read, both flags keep their initial values.
      is_main_process_ = args->size() < 2 || (*args)[1].rfind("--", 0) != 0;
      is_server_process_ = args->size() >= 2 && (*args)[1] == "--server";
    }
  }
}

// A failed send is only logged at debug level; the caller is not told and carries on.
Awaitable<void> IpcHandler::reply(ipc::IpcConnection& connection, const ipc::Data& message) {
  auto sent = co_await connection.send(message);
  if (!sent.ok()) ZLOG_DEBUG(kIpcHandlerLog, "{} {}:{}", sent.error().text, __FILE__, __LINE__);
}

// Without a value the message is a question and gets an answer. With one it is a write, and of the
// writes only "permanent-password" is answered; a write to an unknown name does nothing.
IpcHandler::Outcome IpcHandler::handle_config(const data::Config& message) {
  Outcome out;
  const std::string& name = message.name;
  if (!message.value) {
    out.answer(data::Config{name, config_read(name)});
    return out;
  }
  const std::string& value = *message.value;
  bool updated = true;
  if (name == "id") {
    if (value.empty()) {
      ZLOG_WARN(kIpcHandlerLog, "Ignoring empty id write over IPC");
      updated = false;
    } else {
      // The confirmation is cleared before the id is stored, so the new id is not seen together
      // with the confirmation of the old one.
      cfg::set_key_confirmed(false);
      cfg::set_id(value);
    }
  } else if (name == "salt") {
    cfg::set_salt(value);
  } else if (name == "unlock-pin") {
    cfg::set_unlock_pin(value);
  } else if (name == "temporary-password") {
    // The value sent is not used: a write to this name only asks for the temporary password to be
    // renewed.
    zyk_common::password_security::update_temporary_password();
  } else if (name == "permanent-password") {
    std::string answer;
    if (cfg::change_permanent_password_disabled()) {
      ZLOG_WARN(kIpcHandlerLog, "Changing permanent password is disabled");
      updated = false;
      answer = "N";
    } else {
      updated = cfg::set_permanent_password(value);
      answer = updated ? "Y" : "N";
    }
    // The answer carries "Y" or "N" and not the password. It returns here, past the common log
    // line, so that this write is logged after its answer.
    out.answer(data::Config{"permanent-password", answer});
    // The line follows the answer.
    if (updated) out.after = [] { ZLOG_INFO(kIpcHandlerLog, "permanent-password updated"); };
    return out;
  } else if (name == "voice-call-input") {
    set_voice_call_input(value);
  } else {
    return out;
  }
  // Only the name is logged, since the values written here include the salt and the unlock PIN.
  if (updated) ZLOG_INFO(kIpcHandlerLog, "{} updated", name);
  return out;
}

// A main process removes its socket, opens a new instance of the app and then ends; other
// processes end at once. Key and privacy mode cleanup comes first, because nothing runs after
// exit_process.
Awaitable<void> IpcHandler::close_sequence() {
  ZLOG_INFO(kIpcHandlerLog, "Receive close message");
  hooks_.fix_key_down_timeout_at_exit();
  if (is_server_process_) hooks_.disable_privacy_mode(0);
  if (!is_main_process_) {
    // A replaced hook may return, so the co_return keeps a helper process out of the restart steps
    // below.
    hooks_.exit_process(255);
    co_return;
  }
  std::string main_socket = cfg::ipc_path("");
  // Unlinked before the new instance is opened, so that the path is free when it starts.
  if (!main_socket.empty()) ::unlink(main_socket.c_str());
  co_await zyk_common::sleep_secs(1.5f);
  if (app_launcher_) (void)app_launcher_->open_new_instance("/Applications/" + cfg::app_name() + ".app");
  co_await zyk_common::sleep_secs(0.3f);
  if (app_terminator_) app_terminator_->terminate_application();
  hooks_.exit_process(255);
}

// Runs without suspending, so a message is fully worked through before its reply is sent. It may
// move values out of the message. A case that leaves out untouched sends no reply.
IpcHandler::Outcome IpcHandler::dispatch(ipc::Data& message) {
  auto& state = handler_state();
  Outcome out;
  switch (message.index()) {
    case data::SystemInfo::kIndex: {
      auto text_or_empty = [](std::string path) {
        return zyk_common::is_valid_utf8(path) ? path : std::string();
      };
      std::string user = user_accounts_ ? current_user_name(*user_accounts_) : std::string("Unknown");
      out.answer(data::SystemInfo{"log_path: " + text_or_empty(cfg::log_path()) + ", config: " +
                                  text_or_empty(cfg::config_file_path("")) + ", username: " + user});
      break;
    }
    case data::ClickTime::kIndex:
      out.answer(data::ClickTime{state.click_time.load()});
      break;
    case data::MouseMoveTime::kIndex:
      out.answer(data::MouseMoveTime{state.mouse_move_time.load()});
      break;
    case data::OnlineStatus::kIndex:
      out.answer(data::OnlineStatus{std::make_tuple(cfg::get_online_state(), cfg::get_key_confirmed())});
      break;
    case data::Config::kIndex:
      return handle_config(std::get<data::Config>(message));
    case data::Options::kIndex: {
      auto& options = std::get<data::Options>(message);
      if (!options.value) {
        auto merged = cfg::get_options();
        out.answer(data::Options{std::map<std::string, std::string>(merged.begin(), merged.end())});
        break;
      }
      // Held by shared_ptr because std::function copies its target, and the copies must share one
      // guard. It exists before the options change and is released only after the reply.
      auto watched = std::make_shared<WatchedOptionsGuard>(hooks_.reset_tls_cache);
      // Must be read before set_options, as the hook needs the state from before the change.
      bool was_disabled = common::websocket_disabled();
      if (auto it = options.value->find("privacy-mode-impl-key"); it != options.value->end()) {
        hooks_.switch_privacy_mode_backend(it->second);
      }
      cfg::set_options(cfg::OptionMap(options.value->begin(), options.value->end()));
      out.answer(data::Options{std::nullopt});
      out.after = [this, watched, was_disabled] {
        hooks_.retest_nat_on_websocket_change(was_disabled);
        watched->release();
      };
      break;
    }
    case data::NatType::kIndex:
      out.answer(data::NatType{cfg::get_nat_type()});
      break;
    case data::ConfirmedKey::kIndex: {
      // A message that already has a value is an answer and not a question, so it is ignored.
      // Without a confirmed key, the reply goes out with no value.
      if (std::get<data::ConfirmedKey>(message).value) break;
      data::ConfirmedKey answer;
      if (cfg::get_key_confirmed()) {
        auto pair = cfg::get_key_pair();
        answer.value = std::make_tuple(pair.secret_key, pair.public_key);
      }
      out.answer(std::move(answer));
      break;
    }
    case data::Socks::kIndex: {
      auto& socks = std::get<data::Socks>(message);
      if (!socks.value) {
        out.answer(data::Socks{cfg::get_socks()});
        break;
      }
      bool was_disabled = common::websocket_disabled();
      // An empty proxy clears the setting, so that no record with a blank address is stored. The
      // restart follows the store, and this write gets no reply.
      if (socks.value->proxy.empty()) {
        cfg::set_socks(std::nullopt);
      } else {
        cfg::set_socks(socks.value);
      }
      restart_rendezvous();
      ZLOG_INFO(kIpcHandlerLog, "socks updated");
      hooks_.retest_nat_on_websocket_change(was_disabled);
      break;
    }
    case data::SyncConfig::kIndex: {
      auto& sync = std::get<data::SyncConfig>(message);
      if (!sync.value) {
        out.answer(data::SyncConfig{std::make_pair(cfg::get_config(), cfg::get_config2())});
        break;
      }
      auto watched = std::make_shared<WatchedOptionsGuard>(hooks_.reset_tls_cache);
      // The records are moved out of the message and filtered before they are stored, so what is
      // kept may differ from what was pushed.
      store_synced_records(std::move(sync.value->first), std::move(sync.value->second));
      out.answer(data::SyncConfig{std::nullopt});
      out.after = [watched] { watched->release(); };
      break;
    }
    case data::TestRendezvousServer::kIndex:
      hooks_.test_rendezvous_latencies();
      break;
    case data::Deployed::kIndex:
      restart_rendezvous();
      break;
    case data::SwitchSidesRequest::kIndex: {
      const std::string& id = std::get<data::SwitchSidesRequest>(message).value;
      // One uuid goes three ways: into the request table, to the registration hook and back to the
      // asker. A later request with the same id replaces the table entry.
      std::string uuid = new_uuid_v4();
      {
        int64_t now = clock_ ? clock_->monotonic_ns() : 0;
        std::lock_guard lock(state.mutex);
        // Nothing reads the requests: entries past the confirmation lifetime go.
        std::erase_if(state.switch_sides_requests,
                      [&](const auto& e) { return now - e.second.at_ns >= kSwitchSidesLifetimeNs; });
        state.switch_sides_requests[id] = HandlerState::SwitchRequest{now, uuid};
      }
      // Called after the block above has released the mutex, so the hook is free to use the shared
      // state.
      hooks_.spawn_switch_grant_registration(uuid);
      out.answer(data::SwitchSidesRequest{uuid});
      break;
    }
    case data::SwitchSidesUuid::kIndex: {
      const auto& check = std::get<data::SwitchSidesUuid>(message);
      if (check.outcome) break;
      int64_t now = clock_ ? clock_->monotonic_ns() : 0;
      bool ok = check_switch_sides_uuid(check.uuid, check.key,
                                        check.action == ipc::SwitchSidesUuidAction::Consume, now);
      out.answer(data::SwitchSidesUuid{check.uuid, check.key, check.action, ok});
      break;
    }
    case data::CheckHwcodec::kIndex:
      hooks_.start_check_hwcodec();
      break;
    case data::VideoConnCount::kIndex: {
      if (std::get<data::VideoConnCount>(message).value) break;
      uint64_t n = 0;
      {
        std::lock_guard lock(state.mutex);
        // Only connections of kind 0 count: {0, 1, 0} gives 2.
        for (uint8_t kind : state.video_conn_kinds)
          if (kind == 0) ++n;
      }
      out.answer(data::VideoConnCount{n});
      break;
    }
    case data::WaylandScreencastRestoreToken::kIndex: {
      const auto& [key, command] = std::get<data::WaylandScreencastRestoreToken>(message).value;
      if (command == "get") {
        // Goes through read_local_option, so its substitutions apply here too. A command other
        // than "get" or "clear" gets no reply.
        out.answer(data::WaylandScreencastRestoreToken{std::make_tuple(key, read_local_option(key))});
      } else if (command == "clear") {
        cfg::set_local_option(key, "");
        out.answer(data::WaylandScreencastRestoreToken{std::make_tuple(key, std::string())});
      }
      break;
    }
    case data::HwCodecConfig::kIndex: {
      auto& hw = std::get<data::HwCodecConfig>(message);
      if (hw.value) {
        hooks_.set_hwcodec_config(std::move(*hw.value));
      } else {
        out.answer(data::HwCodecConfig{hooks_.hwcodec_config_json()});
      }
      break;
    }
    case data::RemoveTrustedDevices::kIndex:
      cfg::remove_trusted_devices(std::get<data::RemoveTrustedDevices>(message).value);
      break;
    case data::ClearTrustedDevices::kIndex:
      cfg::set_trusted_devices({});
      break;
    case data::ControllingSessionCount::kIndex:
      // Replaces the count and does not add to it, so the sender must give the full number.
      // has_no_active_conns reads it.
      state.controlling_session_count.exchange(std::get<data::ControllingSessionCount>(message).value);
      break;
    case data::SocksWs::kIndex:
      if (!std::get<data::SocksWs>(message).value) {
        out.answer(data::SocksWs{std::make_tuple(cfg::get_socks(), cfg::get_option("allow-websocket"))});
      }
      break;
    case data::HasNoActiveConns::kIndex:
      if (!std::get<data::HasNoActiveConns>(message).value) {
        out.answer(data::HasNoActiveConns{has_no_active_conns()});
      }
      break;
    case data::ControlPermissionsRemoteModify::kIndex:
      out.answer(data::ControlPermissionsRemoteModify{remote_modify_permission()});
      break;
    // Kinds without a case are ignored and get no reply; the connection stays open.
    default:
      break;
  }
  return out;
}

namespace {
// Runs the steps that follow a reply exactly once: after the send, or when
// the task is dropped while it sends.
struct RunAfter {
  std::function<void()> steps;
  // A destructor is noexcept by default, so an exception leaving the steps would end the process.
  // The check skips outcomes that have no steps.
  ~RunAfter() {
    if (steps) steps();
  }
};
}  // namespace

// Close is taken out first because its sequence has to wait between steps, which dispatch cannot
// do.
Awaitable<void> IpcHandler::handle_ipc_message(ipc::IpcConnection& connection, ipc::Data message) {
  if (message.index() == data::Close::kIndex) {
    co_await close_sequence();
    co_return;
  }
  Outcome outcome = dispatch(message);
  // Has to exist before the send suspends: if the coroutine is destroyed there, this local's
  // destructor still runs the steps.
  RunAfter after{std::move(outcome.after)};
  if (outcome.reply) co_await reply(connection, *outcome.reply);
}

}  // namespace libpallorin::service
