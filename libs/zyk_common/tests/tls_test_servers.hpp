/*
 * Builds throwaway keys and certificates with OpenSSL and serves TLS with them on the test's
 * executor. make_certificate produces an identity, server_context loads it into an asio context,
 * and https_proxy_server shares that context among the sessions it spawns, one for each accepted
 * connection. Scripts are copied into each session, but their counters and recorded heads sit
 * behind shared pointers, so a test keeps its own copy and reads the results there.
 */
#pragma once

// Certificates made at test time (never committed) and in-process TLS
// servers on the test's io_context: a TLS echo server and an HTTPS proxy
// (TLS, then the scripted CONNECT exchange of proxy_test_servers.hpp).

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include <boost/asio/ssl.hpp>

#include "proxy_test_servers.hpp"

namespace wire_test {

// Copies share the same OpenSSL objects, which are freed with the last copy.
struct KeyAndCert {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;

  std::string cert_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer and is not null-terminated, so the text is copied by
    // length before BIO_free releases it.
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
  }
  std::string key_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    // With no cipher and no passphrase the key is written as unencrypted PEM.
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
  }
};

// A P-256 certificate for `common_name`, valid from an hour ago for a day,
// signed by `issuer` (self-signed without one). A CA when `is_ca`;
// otherwise a server certificate for DNS:localhost and IP:127.0.0.1.
inline KeyAndCert make_certificate(const std::string& common_name, bool is_ca,
                                   const KeyAndCert* issuer = nullptr) {
  KeyAndCert out;
  out.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  out.cert.reset(X509_new(), X509_free);
  X509* x = out.cert.get();
  // X.509 counts versions from zero, so 2 means v3, the version that allows the extensions added
  // below.
  X509_set_version(x, 2);
  static long serial = 1;
  // The counter is shared by all calls, so certificates from one issuer get different serial
  // numbers; the first is 2.
  ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, out.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509* issuer_cert = issuer ? issuer->cert.get() : x;
  // A self-signed certificate is its own issuer, so its subject has to be filled in before this
  // copy.
  X509_set_issuer_name(x, X509_get_subject_name(issuer_cert));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer_cert, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (is_ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    // Clients match the host against these names, so the certificate fits a connection made by
    // name or by IPv4 loopback address.
    add(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add(NID_ext_key_usage, "serverAuth");
  }
  // The signature covers every field set above, so signing comes last; a later change would
  // invalidate it.
  X509_sign(x, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
  return out;
}

// A test CA with a server certificate it signed, and a self-signed one.
struct TestPki {
  KeyAndCert ca = make_certificate("Tessaly Test CA", true);
  // Members are initialised in declaration order, so ca must stay above server, which is signed
  // with its key.
  KeyAndCert server = make_certificate("localhost", false, &ca);
  // Carries the same names as server, so a client can tell the two apart only by who signed them.
  KeyAndCert self_signed = make_certificate("localhost", false);
};

inline std::shared_ptr<asio::ssl::context> server_context(const KeyAndCert& identity) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  // OpenSSL takes its own references to the certificate and key, so the context may outlive
  // `identity`. The issuer is not loaded; a client has to know the CA already.
  SSL_CTX_use_certificate(ctx->native_handle(), identity.cert.get());
  SSL_CTX_use_PrivateKey(ctx->native_handle(), identity.key.get());
  return ctx;
}

using SslSocket = asio::ssl::stream<tcp::socket>;

// An HTTPS proxy: TLS with `identity`, then the CONNECT script (reply,
// then echo or close). `handshake` false: accept and never answer.
struct HttpsProxyScript {
  HttpProxyScript http;
  bool handshake = true;
  std::shared_ptr<int> handshakes = std::make_shared<int>(0);
};

// Parameters are taken by value because the session runs detached, after the accept loop has moved
// on.
inline zyk_common::Awaitable<void> https_proxy_session(tcp::socket socket,
                                                       std::shared_ptr<asio::ssl::context> ctx,
                                                       HttpsProxyScript script) {
  // Reads and discards until the peer closes or fails, so the client's hello arrives but gets no
  // answer.
  if (!script.handshake) {
    std::vector<uint8_t> sink(1024);
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kNoThrow);
      if (ec) co_return;
    }
  }
  SslSocket tls(std::move(socket), *ctx);
  auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::server, kNoThrow);
  if (hec) co_return;
  ++*script.handshakes;
  std::string head;
  char c = 0;
  // Reading one byte at a time stops exactly after the blank line, which leaves any early tunnel
  // data for the echo loop. A head that reaches 65536 bytes is answered as it stands.
  while (head.size() < 65536 && !head.ends_with("\r\n\r\n")) {
    auto [ec, n] = co_await asio::async_read(tls, asio::buffer(&c, 1), kNoThrow);
    if (ec) co_return;
    head += c;
  }
  // Recorded before the reply goes out, so a client that has the reply can rely on the head being
  // there.
  script.http.heads->push_back(head);
  auto [wec, w] = co_await asio::async_write(tls, asio::buffer(script.http.reply), kNoThrow);
  if (wec || !script.http.tunnel) co_return;
  std::vector<uint8_t> buf(16384);
  for (;;) {
    auto [ec, n] = co_await tls.async_read_some(asio::buffer(buf), kNoThrow);
    if (ec) co_return;
    auto [ec2, n2] = co_await asio::async_write(tls, asio::buffer(buf.data(), n), kNoThrow);
    if (ec2) co_return;
  }
}

inline zyk_common::Awaitable<void> https_proxy_server(tcp::acceptor& acceptor,
                                                      std::shared_ptr<asio::ssl::context> ctx,
                                                      HttpsProxyScript script) {
  // Runs until an accept fails, for instance when the acceptor is closed; the acceptor is held by
  // reference and must outlive this loop.
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec) co_return;
    ++*script.http.connections;
    asio::co_spawn(acceptor.get_executor(), https_proxy_session(std::move(socket), ctx, script),
                   asio::detached);
  }
}

}  // namespace wire_test
