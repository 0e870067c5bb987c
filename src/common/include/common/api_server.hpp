#pragma once

// The API server's address and the URL rules its requests use. None of these
// fails: a text that is not a URL simply does not match.

#include <string>
#include <string_view>

namespace libpallorin::common {

inline constexpr std::string_view kApiPortSuffix = ":21114";

// The API server URL from the "api-server" and "custom-rendezvous-server"
// options: empty when device registration is disabled; the option itself,
// else "http://" + the custom rendezvous server with its port shifted by -2
// (":21114" added when it has none), else the build's default API server.
// One trailing "/" removed; an https URL ending in ":21114" loses every
// ":21114" unless the built-in "allow-https-21114" is "Y".
std::string get_api_server(std::string api_server, std::string custom_rendezvous);

// Whether `url` is on the host (ASCII case ignored) of the API server of the
// cached options, which is neither empty nor the public server.
bool is_api_server_host(std::string_view url);

}  // namespace libpallorin::common
