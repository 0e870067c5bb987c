#pragma once

// The TLS kind of a connection and the per-host memory of what worked:
// which TLS kind last succeeded for a host and whether that success had to
// accept an invalid certificate. Both maps are process-wide, never written
// to disk, and emptied together by reset_tls_cache (the option
// "allow-insecure-tls-fallback" changed). Any thread may call these.

#include <optional>
#include <string_view>

namespace zyk_common::tls {

enum class TlsType { Plain, NativeTls, BuiltinTls };

// "Plain", "NativeTls", "BuiltinTls".
std::string_view tls_type_name(TlsType type);

// The host key of a URL text, taken without parsing it: after the first
// "://" (if any), after the last "@" (if any), up to the first "/" or "?".
// "https://u@h:8443/x?y" gives "h:8443".
std::string_view tls_cache_key(std::string_view url);

// True for a URL beginning "ws://" or "http://" (bytes, case-sensitive):
// such a URL never reaches the maps.
bool is_plain_url(std::string_view url);

// Plain for a plain URL; otherwise the kind remembered for the URL's host,
// or nothing.
std::optional<TlsType> get_cached_tls_type(std::string_view url);

// False unless the option allow-insecure-tls-fallback is "Y", and false for
// a plain URL; otherwise the flag remembered for the host, or nothing
// (undecided).
std::optional<bool> get_cached_accept_invalid_cert(std::string_view url);

// Remembers `type` and `accept_invalid` for the URL's host (nothing for a
// plain URL): the type map first, then the flag map, one lock at a time.
void update_tls_cache(std::string_view url, TlsType type, bool accept_invalid);

// Empties both maps, the type map first.
void reset_tls_cache();

}  // namespace zyk_common::tls
