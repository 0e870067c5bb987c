#pragma once

// The TLS back-end and certificate choice remembered per server, as the HTTP
// clients see it, and where each back-end takes its trusted roots from.
//
// The memory itself is the connection layer's (zyk_common/tls.hpp): one pair
// of process-wide maps for every connection of the service, so that a server
// the HTTP clients learned about is known to the WebSocket and proxy code
// too, and the other way round. The roots are the connection layer's as
// well (zyk_common/verifier.hpp): BuiltinTls trusts the in-process root set,
// NativeTls the platform's CA store.

#include <string_view>

#include <zyk_common/tls.hpp>
#include <zyk_common/verifier.hpp>

namespace libpallorin::zyks_http {

using zyk_common::tls::get_cached_accept_invalid_cert;
using zyk_common::tls::get_cached_tls_type;
using zyk_common::tls::reset_tls_cache;
using zyk_common::tls::tls_cache_key;
using zyk_common::tls::tls_type_name;
using zyk_common::tls::TlsType;
using zyk_common::tls::update_tls_cache;

// The accept-invalid-certificates choice; Undecided exists only while
// nothing is remembered for a server and "allow-insecure-tls-fallback" is
// "Y".
enum class AcceptChoice { Yes, No, Undecided };

// The accept choice of the caches for `url`: Undecided when nothing is
// remembered (only possible while the option is "Y").
AcceptChoice cached_accept_choice(std::string_view url);

// The trust seams the HTTP clients pass to the connection layer. Null
// members (the default) are the Linux implementations; tests hand in fakes
// before they make a client. Read anew for every transfer.
zyk_common::verifier::TlsTrust tls_trust();
void set_tls_trust(zyk_common::verifier::TlsTrust trust);

}  // namespace libpallorin::zyks_http
