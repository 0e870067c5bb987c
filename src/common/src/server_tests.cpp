/*
 * Answers questions about the configured servers and connection options, reading the configuration
 * at each call so that a change shows in the next answer.
 */
#include <common/server_tests.hpp>

#include <mutex>
#include <shared_mutex>

#include <url/url_parts.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/paths.hpp>
#include <zyk_common/config/rendezvous.hpp>

namespace libpallorin::common {

namespace config = zyk_common::config;

WatchedOptions watched_option_values() {
  WatchedOptions w;
  w.stop_service = config::get_option("stop-service");
  w.rendezvous_servers = config::get_rendezvous_servers();
  w.audio_input = config::get_option("audio-input");
  w.voice_call_input = config::get_option("voice-call-input");
  w.allow_websocket = config::get_option("allow-websocket");
  w.disable_udp = config::get_option("disable-udp");
  w.allow_insecure_tls_fallback = config::get_option("allow-insecure-tls-fallback");
  w.api_server = config::get_option("api-server");
  return w;
}

bool websocket_disabled() {
  // A SOCKS proxy decides first, whatever the option says. Without one, only the exact value "Y"
  // enables websockets.
  if (config::get_socks()) return false;
  return config::get_option("allow-websocket") != "Y";
}

bool is_custom_client() { return config::app_name() != "Pallorin"; }

bool read_server_flag() {
  static std::mutex mutex;
  static bool flag = false;
  std::lock_guard lock(mutex);
  return flag;
}

bool is_public_server_url(std::string_view address) {
  std::string host;
  auto direct = url::parse_url(address);
  if (direct && direct->has_host) {
    host = direct->host;
  } else {
    // A bare host has no scheme to parse, so it is tried again with one.
    auto with_scheme = url::parse_url("http://" + std::string(address));
    if (!with_scheme || !with_scheme->has_host) return false;
    host = with_scheme->host;
  }
  if (!host.empty() && host.back() == '.') host.pop_back();
  std::string_view domain = zyk_common::build_settings::public_server_domain();
  if (host == domain) return true;
  // The size test keeps the index below in range and requires a character before the dot.
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string custom_rendezvous_server(std::string custom) {
  if (!custom.empty()) return custom;
  auto& over = config::production_rendezvous_override();
  std::shared_lock lock(over.mutex);
  // The text is copied before the shared lock is released.
  return over.text;
}

}  // namespace libpallorin::common
