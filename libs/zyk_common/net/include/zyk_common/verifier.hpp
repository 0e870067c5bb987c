#pragma once

// The trusted roots and server verification of the in-process TLS
// (BuiltinTls), and the store of the platform TLS stand-in (NativeTls).
// OpenSSL stays out of this header.
//
// The in-process TLS trusts the built-in list (the Mozilla root set,
// embedded at build time) plus the platform's roots (the TrustSettings
// seam), or, when SSL_CERT_FILE or SSL_CERT_DIR is set, plus the PEM
// certificates found there instead of the platform's. The platform TLS
// stand-in trusts the SystemTlsStore seam alone. Both verify the chain, the
// validity period and the server name (an IP-literal name against the
// certificate's IP addresses).

#include <cstddef>
#include <memory>
#include <string>

#include <result/result.hpp>

struct ssl_ctx_st;

namespace platform {
class TrustSettings;
class SystemTlsStore;
}  // namespace platform

namespace zyk_common::verifier {

// Where the two TLS kinds take their roots from, handed in by whoever opens
// connections (zyk::ServiceContext carries both). Two seams, so that either
// kind can be made to fail alone. A null member means the Linux
// implementation (the distribution's CA bundle).
struct TlsTrust {
  std::shared_ptr<platform::TrustSettings> trust_settings;     // BuiltinTls, beside the built-ins
  std::shared_ptr<platform::SystemTlsStore> system_tls_store;  // NativeTls
};

// The client settings of one TLS attempt: released with it.
struct ClientTlsConfig {
  std::shared_ptr<ssl_ctx_st> ctx;
  size_t root_count = 0;  // certificates in its store
};

// The in-process TLS's settings, the root store built anew (the built-ins
// are parsed once per process). Certificates that do not parse are skipped
// with one warning "native root CA certificate loading errors: " and the
// list of errors (target zyk_common::verifier). Fails only when the
// settings cannot be made.
zyk::Result<ClientTlsConfig> client_tls_config(const TlsTrust& trust);

// The platform TLS stand-in's settings over the SystemTlsStore seam.
zyk::Result<ClientTlsConfig> native_tls_config(const TlsTrust& trust);

// The whole root set of client_tls_config as PEM, for the HTTP clients, so
// that both clients trust alike.
zyk::Result<std::string> client_root_pem(const TlsTrust& trust);

// The root set of native_tls_config (the SystemTlsStore seam alone) as PEM,
// for the HTTP clients' platform TLS; certificates that do not parse are
// left out, as there.
zyk::Result<std::string> native_root_pem(const TlsTrust& trust);

// Certificates in the built-in list.
size_t builtin_root_count();

}  // namespace zyk_common::verifier
