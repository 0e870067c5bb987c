// Start-up, status and the local device: the start-up calls (recorded, then
// done), the connection status, ID, version and names, the version check,
// build flags and installer answers, the device lists, online queries and
// links handed to the main window; all from the scenario's facts.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "state.hpp"
#include "subsystem.hpp"
#include "worker.hpp"

namespace standin {
namespace {

using nlohmann::json;

bool flag(std::string_view key) { return fact(key) == "true"; }

json parsed_or_empty(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  return j.is_discarded() ? json() : j;
}

// The user's answer to the n-th administrator prompt: the fact
// "main_check_super_user_permission" is "true", "false" or such answers
// joined by "," (one per prompt, the last one for every later prompt).
bool admin_answer(State& s) {
  const std::string answers = fact("main_check_super_user_permission");
  std::size_t start = 0;
  for (int i = 0; i < s.account.admin_prompts; ++i) {
    const std::size_t comma = answers.find(',', start);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  ++s.account.admin_prompts;
  return answers.substr(start, answers.find(',', start) - start) == "true";
}

bool startup_answer_sync(const OpInfo& op, const CallArgs& a, WireSyncReturn& result) {
  const std::string_view name = op.name;
  std::lock_guard lock(state().m);
  json v;
  if (name == "version_to_number") {
    v = {{"i64", version_number(a[0].text)}};
  } else if (name == "is_custom_client" || name == "is_disable_ab" || name == "is_disable_account" ||
             name == "is_disable_group_panel" || name == "is_disable_settings" ||
             name == "is_incoming_only" || name == "is_outgoing_only" ||
             name == "install_show_run_without_install" || name == "main_is_installed" ||
             name == "main_has_gpu_texture_render" || name == "main_get_use_texture_render" ||
             name == "main_has_file_clipboard" || name == "main_current_is_wayland" ||
             name == "main_audio_support_loopback" || name == "main_is_share_rdp" ||
             name == "cm_can_elevate") {
    v = flag(name);
  } else if (name == "main_is_can_screen_recording" || name == "main_is_process_trusted" ||
             name == "main_is_can_input_monitoring" || name == "main_is_installed_daemon") {
    // Granted unless the scenario says otherwise; "prompt": refused until
    // a call that prompts (the person grants), granted from the next call.
    const std::string f = fact(name);
    v = f != "false" && f != "prompt";
    if (f == "prompt" && a[0].b) state().options.facts[std::string(name)] = "true";
  } else if (name == "install_install_options") {
    v = fact("install_options");
  } else if (name == "install_install_path") {
    v = fact("install_path");
  } else if (name == "main_get_app_name_sync") {
    v = fact("app_name");
  } else if (name == "main_uri_prefix_sync") {
    v = fact("uri_prefix");
  } else if (name == "main_get_new_version") {
    v = fact("new_version");
  } else if (name == "main_get_displays") {
    v = fact("displays");
  } else if (name == "main_get_main_display") {
    v = fact("main_display");
  } else if (name == "main_get_printer_names") {
    v = fact("printers");
  } else if (name == "main_supported_input_source") {
    v = fact("input_sources");
  } else if (name == "main_get_input_source") {
    v = fact("input_source");
  } else if (name == "main_supported_privacy_mode_impls") {
    v = fact("privacy_mode_impls");
  } else if (name == "main_get_login_device_info") {
    v = fact("device_info");
  } else if (name == "get_local_kb_layout_type") {
    v = fact("kb_layout");
  } else if (name == "get_double_click_time") {
    v = std::stoi(fact("double_click_ms"));
  } else if (name == "main_max_encrypt_len") {
    v = std::stoll(fact("max_encrypt_len"));
  } else if (name == "main_set_cursor_position") {
    state().input_log.push_back({{"op", op.name}, {"x", a[0].num}, {"y", a[1].num}});
    v = true;
  } else if (name == "main_hide_dock") {
    state().input_log.push_back({{"op", op.name}});
    v = true;  // not read by the caller
  } else if (name == "peer_get_sessions_count") {
    int64_t n = 0;
    for (const auto& [id, s] : state().sessions) {
      int32_t type = s.kind == SessionKind::FileTransfer  ? 1
                     : s.kind == SessionKind::PortForward ? (s.rdp ? 3 : 2)
                     : s.kind == SessionKind::ViewCamera  ? 4
                     : s.kind == SessionKind::Terminal    ? 5
                                                          : 0;
      if (s.peer == a[0].text && type == a[1].num && !s.closed) ++n;
    }
    v = n;
  } else {
    return false;
  }
  result = sync_value(v, true);
  return true;
}

bool startup_answer_async(const OpInfo& op, int64_t port, const CallArgs& a) {
  const std::string_view name = op.name;
  State& s = state();
  std::lock_guard lock(s.m);
  json v;
  if (name == "main_start_ipc_url_server" || name == "cm_init" || name == "main_device_id" ||
      name == "main_device_name" || name == "main_set_home_dir" || name == "main_init" ||
      name == "main_check_connect_status" || name == "main_start_service") {
    s.options.common["init:" + std::string(name)] = "called";
  } else if (name == "main_get_connect_status") {
    v = next_fact("status");
  } else if (name == "main_get_my_id") {
    v = next_fact("my_id");
  } else if (name == "main_get_error") {
    v = next_fact("error");
  } else if (name == "main_get_last_remote_id") {
    v = fact("last_remote_id");
  } else if (name == "main_peer_has_password") {
    // "peers_with_password": the IDs with a remembered password, joined by ",".
    const std::string ids = "," + fact("peers_with_password") + ",";
    v = !a[0].text.empty() && ids.find("," + a[0].text + ",") != std::string::npos;
  } else if (name == "main_get_fingerprint") {
    v = fact("fingerprint");
  } else if (name == "main_get_version") {
    v = fact("version");
  } else if (name == "main_get_build_date") {
    v = fact("build_date");
  } else if (name == "main_get_app_name") {
    v = fact("app_name");
  } else if (name == "main_get_uuid") {
    v = fact("uuid");
  } else if (name == "main_get_api_server") {
    v = fact("api_server");
  } else if (name == "main_get_home_dir") {
    v = fact("home_dir");
  } else if (name == "main_get_temporary_password") {
    v = fact("temporary_password");
  } else if (name == "main_update_temporary_password") {
    // A new one-time password of the length and kind the options ask for.
    auto option = [&s](const char* key) {
      auto it = s.options.server.find(key);
      return it == s.options.server.end() ? std::string() : it->second;
    };
    const std::string length = option("temporary-password-length");
    const std::size_t n = length == "8" ? 8 : length == "10" ? 10 : 6;
    const bool numeric = option("allow-numeric-one-time-password") == "Y";
    s.options.facts["temporary_password"] = one_time_password(s.seed, ++s.password_renewals, n, numeric);
  } else if (name == "main_get_software_update_url") {
    post_global({{"name", "check_software_update_finish"}, {"url", fact("update_url")}}, nullptr);
  } else if (name == "main_set_input_source") {
    // The fact "keep_input_source" "Y" scripts a core that keeps the old one.
    if (fact("keep_input_source") != "Y") s.options.facts["input_source"] = a[1].text;
  } else if (name == "set_local_kb_layout_type") {
    // The fact "keep_kb_layout" "Y" scripts a core that keeps the old one.
    if (fact("keep_kb_layout") != "Y") s.options.facts["kb_layout"] = a[0].text;
  } else if (name == "get_voice_call_input_device") {
    // Each side keeps its own choice; none chosen is the default device, "".
    auto it = s.options.local.find(a[0].b ? "voice-call-input-cm" : "voice-call-input");
    v = it == s.options.local.end() ? std::string() : it->second;
  } else if (name == "set_voice_call_input_device") {
    s.options.local[a[0].b ? "voice-call-input-cm" : "voice-call-input"] = a[1].text;
  } else if (name == "main_get_sound_inputs") {
    json list = parsed_or_empty(fact("sound_inputs"));
    v = list.is_array() ? list : json::array();
  } else if (name == "query_onlines") {
    post_global(
        {{"name", "callback_query_onlines"}, {"onlines", fact("onlines")}, {"offlines", fact("offlines")}},
        nullptr);
  } else if (name == "send_url_scheme") {
    bool has_main = false;
    for (const auto& g : s.global_streams) has_main = has_main || g.app_type == "main";
    if (has_main) {
      const std::string text = json({{"name", "on_url_scheme_received"}, {"url", a[0].text}}).dump();
      for (const auto& g : s.global_streams) {
        if (g.app_type == "main") post_value(g.port, json::array({0, text}));
      }
    } else {
      s.options.common["url_scheme:last"] = a[0].text;
    }
  } else if (name == "main_get_mouse_time" || name == "cm_get_click_time") {
    v = static_cast<double>(s.clock_ms);
  } else if (name == "main_check_super_user_permission") {
    v = admin_answer(s);
    s.input_log.push_back({{"op", op.name}, {"answer", v}});
  } else if (name == "is_preset_password" || name == "option_synced" ||
             name == "main_is_using_public_server" || name == "main_get_proxy_status") {
    v = flag(name);
  } else {
    return false;
  }
  post_value(port, json::array({0, v}));
  return true;
}

}  // namespace

// Orders versions as the version check compares them: the dotted pieces
// before the first "-" from left to right, then the number after it, packed
// into fixed-width decimal fields of 3, 5, 5 and 2 digits and 3 for the
// suffix (a piece too large for its field is held at the field's maximum).
int64_t version_number(const std::string& v) {
  static constexpr int kWidths[] = {3, 5, 5, 2};
  const std::size_t dash = v.find('-');
  const std::string head = v.substr(0, dash);
  int64_t n = 0;
  std::size_t i = 0;
  for (int width : kWidths) {
    int64_t limit = 1;
    for (int w = 0; w < width; ++w) limit *= 10;
    int64_t piece = 0;
    while (i < head.size() && head[i] >= '0' && head[i] <= '9') {
      piece = std::min<int64_t>(piece * 10 + (head[i++] - '0'), limit - 1);
    }
    while (i < head.size() && head[i] != '.') ++i;
    if (i < head.size()) ++i;
    n = n * limit + piece;
  }
  int64_t suffix = 0;
  if (dash != std::string::npos) {
    for (std::size_t j = dash + 1; j < v.size() && v[j] >= '0' && v[j] <= '9'; ++j) {
      suffix = std::min<int64_t>(suffix * 10 + (v[j] - '0'), 999);
    }
  }
  return n * 1000 + suffix;
}

const Subsystem kStartupSubsystem{startup_answer_sync, startup_answer_async};

}  // namespace standin
