#pragma once

// OpenSSL under Asio for the TLS connections of this module (HTTPS proxies
// and wss:// WebSocket servers). Private to the module: OpenSSL and Asio's
// SSL headers stay in its sources.
//
// OpenSSL's own diagnostics (verification failures, alerts, the error queue
// of a failed handshake) are logged under ext::tls; lines about our
// decisions keep the caller's target.

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "zyk_common/framed_stream.hpp"
#include "zyk_common/lib_time.hpp"
#include "zyk_common/log.hpp"
#include "zyk_common/verifier.hpp"

namespace zyk_common::tls::detail {

using SslStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Logs verification failures and alerts of every connection made with
// `ctx` under ext::tls.
void install_diagnostics(SSL_CTX* ctx);

// An Asio context sharing the settings' SSL_CTX (a reference of its own).
boost::asio::ssl::context asio_context(const verifier::ClientTlsConfig& config);

// Sets the server name of a client connection: SNI and a host-name check
// for a name, a check against the certificate's IP addresses and no SNI
// for an IP literal. With `accept_invalid` the certificate is still
// verified but a failure does not stop the handshake.
bool prepare_client(SSL* ssl, const std::string& server_name, bool accept_invalid);

struct HandshakeOutcome {
  boost::system::error_code error;  // none on success
  long verify_result = X509_V_OK;
  // The platform-TLS form of a failure: OpenSSL's code and its message
  // (the verification error when the certificate was refused).
  int native_code() const;
  std::string native_message() const;
  // The text of a failure for the in-process TLS.
  std::string message() const;
};

// Runs the client handshake. A failure's OpenSSL diagnostics go to
// ext::tls. A success over a certificate that did not verify (possible only
// with accept_invalid) logs the warning "Accepting an invalid TLS
// certificate from " + host_port under `target`. A cancelled handshake
// throws operation_aborted.
Awaitable<HandshakeOutcome> client_handshake(SslStream& stream, const log::Target& target,
                                             std::string_view host_port);

// A finished TLS connection as a Transport (a cancelled read consumes
// nothing: OpenSSL keeps what it read until the next read).
std::unique_ptr<tcp::Transport> make_tls_transport(std::unique_ptr<SslStream> stream);

}  // namespace zyk_common::tls::detail
