#pragma once

// Small shared answers about the service's situation that the server-facing
// services and the IPC message handler ask: the option snapshot taken around
// a configuration change, whether the service talks to its servers directly,
// whether an address is on the public server, and the custom rendezvous
// server the API address starts from. None of them logs.

#include <string>
#include <string_view>
#include <vector>

namespace libpallorin::common {

// The options whose change needs network work, read in this order.
struct WatchedOptions {
  std::string stop_service;
  std::vector<std::string> rendezvous_servers;
  std::string audio_input;
  std::string voice_call_input;
  std::string allow_websocket;
  std::string disable_udp;
  std::string allow_insecure_tls_fallback;
  std::string api_server;
  friend bool operator==(const WatchedOptions&, const WatchedOptions&) = default;
};

WatchedOptions watched_option_values();

// True exactly when there is no proxy record and "allow-websocket" is not
// exactly "Y": the service reaches its servers directly.
bool websocket_disabled();

// True unless the application name is exactly "Pallorin".
bool is_custom_client();

// The sync module's shared server flag; nothing in the service sets it.
bool read_server_flag();

// Whether `address` (a URL, or a bare host with an optional port) names the
// public server's domain or a subdomain of it; a trailing dot is ignored.
// False for anything without a host.
bool is_public_server_url(std::string_view address);

// `custom` when not empty, else the production rendezvous override (read
// under its lock), else "".
std::string custom_rendezvous_server(std::string custom);

}  // namespace libpallorin::common
