/*
 * Runs client TLS over Asio streams and reports in detail what OpenSSL found. prepare_client sets
 * the name to check and the verify mode, and must run before client_handshake, which returns a
 * HandshakeOutcome. make_tls_transport then wraps the stream for reading and writing. Cancellation
 * leaves these coroutines as an exception, while other failures are returned as values.
 */
#include "tls_session.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "zyk_common/net.hpp"

namespace zyk_common::tls::detail {

namespace asio = boost::asio;
using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

namespace {

const log::Target kExtTls{"ext::tls"};
// Makes co_await yield the error code as part of a tuple instead of throwing, so each caller can
// sort errors itself.
constexpr auto kTlsNoThrow = asio::as_tuple(asio::use_awaitable);

void throw_if_aborted(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

// Verification can fail with no current certificate, hence the null check. The name is cut to fit
// the buffer.
std::string subject_of(X509* cert) {
  if (!cert) return "?";
  char buf[256];
  X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
  return buf;
}

// Only logs. Handing preverify_ok back unchanged leaves OpenSSL's verdict as it was.
int verify_callback(int preverify_ok, X509_STORE_CTX* store) {
  if (!preverify_ok) {
    int err = X509_STORE_CTX_get_error(store);
    ZLOG_WARN(kExtTls, "certificate verify error at depth {}: {} ({})", X509_STORE_CTX_get_error_depth(store),
              X509_verify_cert_error_string(err), subject_of(X509_STORE_CTX_get_current_cert(store)));
  }
  return preverify_ok;
}

void info_callback(const SSL* /*ssl*/, int where, int value) {
  // OpenSSL calls this for handshake state changes too; only alerts are logged.
  if (!(where & SSL_CB_ALERT)) return;
  ZLOG_WARN(kExtTls, "TLS alert {}: {}: {}", (where & SSL_CB_READ) ? "read" : "write",
            SSL_alert_type_string_long(value), SSL_alert_desc_string_long(value));
}

// Every entry left in this thread's error queue, logged and removed.
void drain_error_queue() {
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    ZLOG_WARN(kExtTls, "{}", buf);
  }
}

// System errors keep their number as an OS error; those from other categories, such as OpenSSL's,
// keep only their text.
zyk::Error io_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return zyk::os_error(ec.value(), ec.message());
  return make_error(ErrorKind::Other, ec.message());
}

class TlsTransport final : public tcp::Transport {
 public:
  explicit TlsTransport(std::unique_ptr<SslStream> stream) : stream_(std::move(stream)) {}

  Awaitable<Result<size_t>> read_some(std::span<uint8_t> into) override {
    auto [ec, n] = co_await stream_->async_read_some(asio::buffer(into.data(), into.size()), kTlsNoThrow);
    // Both a clean close and a peer that drops the connection without close_notify read as 0
    // bytes, the end of the stream. This comes before the general check, which would report them
    // as errors.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return size_t{0};
    throw_if_aborted(ec);
    if (ec) co_return io_error(ec);
    co_return n;
  }

  Awaitable<Result<size_t>> write_some(std::span<const uint8_t> from) override {
    auto [ec, n] = co_await stream_->async_write_some(asio::buffer(from.data(), from.size()), kTlsNoThrow);
    throw_if_aborted(ec);
    if (ec) co_return io_error(ec);
    co_return n;
  }

  // This class holds back no written data of its own, so there is nothing to push out.
  Awaitable<Result<void>> flush() override { co_return Result<void>{}; }

 private:
  std::unique_ptr<SslStream> stream_;
};

}  // namespace

void install_diagnostics(SSL_CTX* ctx) {
  SSL_CTX_set_info_callback(ctx, info_callback);
  // The current verify mode is passed back in, because this call sets mode and callback together
  // and only the callback should change.
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), verify_callback);
}

asio::ssl::context asio_context(const verifier::ClientTlsConfig& config) {
  // The Asio context takes ownership of the handle and frees it when destroyed. The extra
  // reference keeps config's own one valid.
  SSL_CTX_up_ref(config.ctx.get());
  return asio::ssl::context(config.ctx.get());
}

// With accept_invalid the certificate is still checked and its result recorded, but a failure does
// not stop the handshake. Returns false if OpenSSL refuses the name.
bool prepare_client(SSL* ssl, const std::string& server_name, bool accept_invalid) {
  SSL_set_verify(ssl, accept_invalid ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, verify_callback);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An address is matched against the certificate's IP entries and is not sent as SNI, which
  // carries host names only.
  if (SocketAddr::from_ip(server_name, 0)) {
    return X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str()) == 1;
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // SSL_set_tlsext_host_name is a macro with a C cast.
  return SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                  const_cast<char*>(server_name.c_str())) == 1 &&
         SSL_set1_host(ssl, server_name.c_str()) == 1;
}

// A certificate failure is more specific than the general handshake error, so it wins when both
// are present.
int HandshakeOutcome::native_code() const {
  if (verify_result != X509_V_OK) return static_cast<int>(verify_result);
  return error.value();
}

std::string HandshakeOutcome::native_message() const {
  if (verify_result != X509_V_OK) return X509_verify_cert_error_string(verify_result);
  return error.message();
}

std::string HandshakeOutcome::message() const {
  std::string out = error.message();
  if (verify_result != X509_V_OK) out += std::string(": ") + X509_verify_cert_error_string(verify_result);
  return out;
}

// The parameters are references and a view, so what they refer to must stay alive until the
// coroutine finishes.
Awaitable<HandshakeOutcome> client_handshake(SslStream& stream, const log::Target& target,
                                             std::string_view host_port) {
  // The queue belongs to the thread, and entries left by earlier work could be mistaken for this
  // handshake's errors.
  ERR_clear_error();
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTlsNoThrow);
  HandshakeOutcome out;
  out.verify_result = SSL_get_verify_result(stream.native_handle());
  if (ec) {
    out.error = ec;
    if (ec != asio::error::operation_aborted) {
      ZLOG_WARN(kExtTls, "TLS handshake with {} failed: {}", host_port, ec.message());
    }
    // Drained before a possible throw, so that a cancelled handshake leaves no entries behind
    // either.
    drain_error_queue();
    throw_if_aborted(ec);
    co_return out;
  }
  // The handshake succeeded despite a failed check, which happens when the verify mode is
  // SSL_VERIFY_NONE.
  if (out.verify_result != X509_V_OK) {
    ZLOG_WARN(target, "Accepting an invalid TLS certificate from {}", host_port);
  }
  // Cleared so that native_code gives 0 after success, even if an invalid certificate was
  // accepted.
  out.verify_result = X509_V_OK;
  co_return out;
}

std::unique_ptr<tcp::Transport> make_tls_transport(std::unique_ptr<SslStream> stream) {
  return std::make_unique<TlsTransport>(std::move(stream));
}

}  // namespace zyk_common::tls::detail
