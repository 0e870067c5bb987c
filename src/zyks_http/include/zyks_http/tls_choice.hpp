#pragma once

// The TLS back-end and certificate choice remembered per server for the life
// of the process, and where each back-end takes its trusted roots from.
//
// Stand-in: the process-wide TLS choice caches and the in-process root set
// belong to the shared TLS module of the connection layer; until it lands
// they live here with the same rules, and the roots come from the seam
// below (the system CA bundle by default).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace libpallorin::zyks_http {

enum class TlsType { Plain, NativeTls, BuiltinTls };

// "Plain", "NativeTls", "BuiltinTls".
std::string_view tls_type_name(TlsType tls);

// The accept-invalid-certificates choice; Undecided exists only while
// nothing is remembered for a server and "allow-insecure-tls-fallback" is
// "Y".
enum class AcceptChoice { Yes, No, Undecided };

// The host and port of `url`, without user information: the cache key.
std::string_view tls_cache_key(std::string_view url);

// Plain for "ws://" and "http://" URLs, else the remembered type.
std::optional<TlsType> get_cached_tls_type(std::string_view url);
// false unless "allow-insecure-tls-fallback" is "Y" and the URL is secure;
// then the remembered flag, or nothing.
std::optional<bool> get_cached_accept_invalid_cert(std::string_view url);
// Remembers a success; plain URLs are not remembered.
void update_tls_cache(std::string_view url, TlsType tls, bool accept_invalid);
void reset_tls_cache();

// The accept choice of the caches for `url`: Undecided when nothing is
// remembered (only possible while the option is "Y").
AcceptChoice cached_accept_choice(std::string_view url);

// Where the two TLS kinds take their roots from. Both are OpenSSL under
// libcurl: BuiltinTls verifies against one PEM blob (the in-process root
// set), NativeTls against a CA file and folder (the platform's setting).
struct TlsRoots {
  // The in-process root set as one PEM text. Default: the file named by
  // SSL_CERT_FILE, else the system bundle.
  std::function<std::string()> builtin_pem;
  std::string native_ca_file;  // default: the system bundle
  std::string native_ca_path;  // default: the system certificate folder
};

TlsRoots default_tls_roots();
const TlsRoots& tls_roots();
// Set at start-up (or by a test) before any client is made.
void set_tls_roots(TlsRoots roots);

}  // namespace libpallorin::zyks_http
