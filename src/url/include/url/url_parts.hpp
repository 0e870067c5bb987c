#pragma once

// The parts of a URL that the server-facing services and the HTTP client
// look at, parsed by the
// generic URL rules (Boost.URL, kept out of this header) with the
// normalisations the web's URL rules add for the special schemes (http,
// https, ws, wss): the host in lower case, the scheme's default port left
// out, an empty path read as "/". Never fails loudly: a text that is not a
// URL gives nothing.

#include <optional>
#include <string>
#include <string_view>

namespace libpallorin::url {

struct UrlParts {
  std::string scheme;  // lower case
  bool has_host = false;
  std::string host;  // as the URL writes it (an IPv6 address in brackets), lower-cased for special schemes
  std::string port;  // "" when absent or the scheme's default
  std::string path;
  bool has_query = false;
  std::string query;
};

std::optional<UrlParts> parse_url(std::string_view text);

// Scheme, "://", host, ":" port when not the default, and path: never the
// user information, query or fragment. "<invalid-url>" without a host.
std::string log_safe_url(std::string_view url);

}  // namespace libpallorin::url
