/*
 * Checks how client connections pick and verify TLS: the per-host cache of the TLS type that
 * worked, the root certificates each type verifies against, and whole connections through an HTTPS
 * proxy. In the proxy tests a scripted server coroutine and the client share one io_context, and
 * the proxy's name resolves to the loopback address. Two fake certificate sources stand for the
 * machine's trust, and the one that holds the test CA decides which TLS type can verify the
 * server. The cache, the options and the environment variables are shared by the whole process, so
 * the order of steps within a test matters. The last test repeats the accepted and the refused
 * case against the openssl program.
 */
#include "zyk_common/tls.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include <platform/fake/fake_tls_trust.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>

#include "real_servers.hpp"
#include "tls_test_servers.hpp"
#include "zyk_common/config.hpp"
#include "zyk_common/proxy.hpp"
#include "zyk_common/verifier.hpp"

namespace zyk_common::tls {
namespace {

using namespace wire_test;
using platform::fake::FakeRootCertificates;
using zyk::Result;

// The machine's SSL_CERT_FILE and SSL_CERT_DIR would replace the trust
// settings these tests hand in; a test that wants them sets them itself.
const bool kCertEnvironmentCleared = [] {
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  return true;
}();

TEST(TlsCache, HostKeys) {
  struct Case {
    const char* url;
    const char* key;
  };
  const Case cases[] = {
      {"https://user:pw@proxyhost:8443/path?q=1", "proxyhost:8443"},
      {"wss://proxyhost", "proxyhost"},
      {"proxyhost/ws/id", "proxyhost"},
      {"https://proxyhost?x=@", ""},  // the last "@" wins, "?" or not: the text is not parsed
      {"https://a@b@host:1/", "host:1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(tls_cache_key(c.url), c.key);
  }
}

TEST(TlsCache, RemembersPerHostAndNeverPlainUrls) {
  update_tls_cache("ws://h:1", TlsType::BuiltinTls, true);
  update_tls_cache("http://h:1", TlsType::BuiltinTls, true);
  EXPECT_EQ(get_cached_tls_type("https://h:1"), std::nullopt);

  update_tls_cache("https://user@h:1/x", TlsType::BuiltinTls, false);
  EXPECT_EQ(get_cached_tls_type("wss://h:1"), TlsType::BuiltinTls);  // one entry for both schemes
  update_tls_cache("wss://h:1", TlsType::NativeTls, false);
  EXPECT_EQ(get_cached_tls_type("https://h:1"), TlsType::NativeTls);
  EXPECT_EQ(get_cached_tls_type("https://h"), std::nullopt);  // a default port written out is another key
  // Plain URLs answer Plain without the map; the scheme is compared on bytes.
  EXPECT_EQ(get_cached_tls_type("http://h:1"), TlsType::Plain);
  EXPECT_EQ(get_cached_tls_type("HTTP://h:1"), TlsType::NativeTls);

  reset_tls_cache();
  EXPECT_EQ(get_cached_tls_type("https://h:1"), std::nullopt);
}

TEST(TlsCache, AcceptInvalidIsReportedOnlyUnderTheOption) {
  // The entry holds true from the start, yet the answer is false until the option is set. The
  // option is therefore applied at lookup, and no second update is needed once it changes.
  update_tls_cache("https://h:1", TlsType::BuiltinTls, true);
  EXPECT_EQ(get_cached_accept_invalid_cert("https://h:1"), false);
  config::set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(get_cached_accept_invalid_cert("https://h:1"), true);
  EXPECT_EQ(get_cached_accept_invalid_cert("https://other:1"), std::nullopt);  // undecided
  // The entry under "h:1" holds true at this point, but a plain URL answers false regardless of
  // it.
  EXPECT_EQ(get_cached_accept_invalid_cert("ws://h:1"), false);
  reset_tls_cache();
  EXPECT_EQ(get_cached_accept_invalid_cert("https://h:1"), std::nullopt);
}

// --- Root sets ---

struct Trust {
  // The in-process TLS takes its platform roots from `settings`, the platform TLS from `store`.
  // Both are shared pointers, so a test can still set a PEM or read calls() after trust() has
  // handed them out.
  std::shared_ptr<FakeRootCertificates> settings = std::make_shared<FakeRootCertificates>();
  std::shared_ptr<FakeRootCertificates> store = std::make_shared<FakeRootCertificates>();
  verifier::TlsTrust trust() const { return {settings, store}; }
};

TEST(RootStore, BuiltinsPlusThePlatformRootsOrTheEnvironmentsInstead) {
  TestPki pki;
  KeyAndCert other = make_certificate("Other CA", true);
  Trust t;
  t.settings->set_pem(pki.ca.cert_pem());
  const size_t builtins = verifier::builtin_root_count();
  // Guards against an empty or cut-off built-in list, which the "builtins + 1" comparisons below
  // would not notice.
  EXPECT_GT(builtins, 100u);

  auto config = verifier::client_tls_config(t.trust());
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->root_count, builtins + 1);
  EXPECT_EQ(t.settings->calls(), 1);

  // This file holds a different CA from the trust settings. The count is builtins + 1 with either
  // source, so only calls() and the search in the PEM text tell which one was used.
  std::string file = test_support::test_home() + "/roots.pem";
  std::ofstream(file) << other.cert_pem();
  ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  auto from_env = verifier::client_tls_config(t.trust());
  ASSERT_TRUE(from_env.ok());
  EXPECT_EQ(from_env->root_count, builtins + 1);
  EXPECT_EQ(t.settings->calls(), 1);  // the trust settings were not asked
  auto pem = verifier::client_root_pem(t.trust());
  ASSERT_TRUE(pem.ok());
  EXPECT_NE(pem->find(other.cert_pem()), std::string::npos);
  EXPECT_EQ(pem->find(pki.ca.cert_pem()), std::string::npos);
  ::unsetenv("SSL_CERT_FILE");
}

// The platform TLS's PEM holds the system store alone (no built-in, no
// trust-settings root) and leaves out what does not parse.
TEST(RootStore, NativeRootPemIsTheSystemStoreAlone) {
  TestPki pki;
  KeyAndCert other = make_certificate("Other CA", true);
  Trust t;
  t.settings->set_pem(other.cert_pem());
  // The first block has proper begin and end lines but no certificate between them, so it fails to
  // parse while the CA after it is still read.
  t.store->set_pem("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n" +
                   pki.ca.cert_pem());
  auto pem = verifier::native_root_pem(t.trust());
  ASSERT_TRUE(pem.ok());
  // Compared whole, not searched: a leftover of the bad block or the CA from the trust settings
  // would make the text differ.
  EXPECT_EQ(*pem, pki.ca.cert_pem());
  EXPECT_EQ(t.settings->calls(), 0);
}

TEST(RootStore, AnUnparseablePemIsSkippedWithOneWarning) {
  // The capture has to exist before the configuration is built, because loading the roots is what
  // logs the warning.
  test_support::LogCapture log;
  TestPki pki;
  Trust t;
  t.settings->set_pem("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n" +
                      pki.ca.cert_pem());
  auto config = verifier::client_tls_config(t.trust());
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->root_count, verifier::builtin_root_count() + 1);
  EXPECT_EQ(log.count_containing("native root CA certificate loading errors: "), 1u);
}

// --- HTTPS proxies ---

struct HttpsProxyFixture {
  // Declared before the acceptor, which is built on it: members are destroyed in reverse order, so
  // the context outlives the acceptor.
  asio::io_context ctx;
  TestPki pki;
  asio::ip::tcp::acceptor acceptor = listen_on(ctx, "127.0.0.1");
  HttpsProxyScript script;
  Trust trust;

  explicit HttpsProxyFixture(std::string reply = "HTTP/1.1 200 OK\r\n\r\n", bool self_signed = false,
                             bool handshake = true) {
    // The script must be complete before the server is started below, since it is handed over
    // there. Its counters are reached through pointers, which is how tests read them afterwards.
    script.http.reply = std::move(reply);
    script.handshake = handshake;
    asio::co_spawn(
        ctx, https_proxy_server(acceptor, server_context(self_signed ? pki.self_signed : pki.server), script),
        asio::detached);
    // url() asks the acceptor for its port, so the acceptor must already be listening here; it is,
    // as members are initialized before the constructor's body runs.
    config::set_socks(config::Socks5Server{url(), "", ""});
  }
  std::string url() const { return "https://localhost:" + std::to_string(socket_addr(acceptor).port()); }
  std::string cache_url() const { return url(); }

  proxy::ConnectInputs inputs() const {
    proxy::ConnectInputs in;
    // Knows the proxy's name alone. The target's name travels inside the CONNECT request, so a
    // client that tried to resolve "targethost" itself would get no address.
    in.proxy_resolver = [](const std::string& host, uint16_t port) -> Result<std::vector<SocketAddr>> {
      if (host == "localhost") return std::vector<SocketAddr>{*SocketAddr::from_ip("127.0.0.1", port)};
      return std::vector<SocketAddr>{};
    };
    in.trust = trust.trust();
    return in;
  }
  // The server makes progress only while something runs `ctx`, as run() does here. Roots are to be
  // set after the fixture is built and before this call.
  Result<tcp::FramedStream> connect() {
    return run(ctx, proxy::connect_tcp_via_proxy("targethost:21116", std::nullopt, 5000, inputs()));
  }
  // Sends two bytes and expects a two-byte frame back, which shows that the tunnel carries data
  // and not just that it opened. A failed ASSERT leaves this helper only; the calling test goes
  // on.
  void expect_tunnel(Result<tcp::FramedStream>& s) {
    ASSERT_TRUE(s.ok()) << s.error().text;
    std::vector<uint8_t> hello{'h', 'i'};
    ASSERT_TRUE(run(ctx, s->send(hello)).ok());
    auto frame = run(ctx, s->next());
    ASSERT_TRUE(frame && frame->ok());
    EXPECT_EQ(frame->value().size(), 2u);
  }
};

TEST(HttpsProxy, TheInProcessTlsIsRememberedWhenItWorks) {
  HttpsProxyFixture f;
  // Only the in-process TLS trusts the CA, so a success has to be its own. The single connection
  // counted below confirms that no fallback took place.
  f.trust.settings->set_pem(f.pki.ca.cert_pem());
  auto s = f.connect();
  f.expect_tunnel(s);
  EXPECT_EQ(get_cached_tls_type(f.cache_url()), TlsType::BuiltinTls);
  EXPECT_EQ(*f.script.http.connections, 1);
  EXPECT_EQ(f.script.http.heads->front(),
            "CONNECT targethost:21116 HTTP/1.1\r\nHost: targethost:21116\r\n\r\n");
}

TEST(HttpsProxy, FallsBackToThePlatformTlsAndRemembersIt) {
  test_support::LogCapture log;
  HttpsProxyFixture f;
  f.trust.store->set_pem(f.pki.ca.cert_pem());  // only the platform TLS trusts the CA
  auto s = f.connect();
  f.expect_tunnel(s);
  EXPECT_EQ(*f.script.http.connections, 2);  // the fallback opened a second connection
  EXPECT_EQ(get_cached_tls_type(f.cache_url()), TlsType::NativeTls);
  EXPECT_GE(log.count_containing("certificate verify error"), 1u);  // OpenSSL's own words, under ext::tls
  bool under_ext_tls = false;
  for (const auto& line : log.lines()) under_ext_tls |= line.target == "ext::tls";
  EXPECT_TRUE(under_ext_tls);

  // Remembered: the platform TLS on the first connection.
  auto again = f.connect();
  f.expect_tunnel(again);
  // Up from 2 by one: trying the in-process TLS first again would have made it 4.
  EXPECT_EQ(*f.script.http.connections, 3);
}

TEST(HttpsProxy, ARememberedInProcessTlsThatFailsIsNotRetried) {
  test_support::LogCapture log;
  HttpsProxyFixture f;
  f.trust.store->set_pem(f.pki.ca.cert_pem());
  // The roots are those of the fallback test, where the platform TLS succeeds. The remembered type
  // is the only difference, and it alone keeps the second connection from being opened.
  update_tls_cache(f.cache_url(), TlsType::BuiltinTls, false);
  auto s = f.connect();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().text.starts_with("IO Error: ")) << s.error().text;
  EXPECT_EQ(*f.script.http.connections, 1);
  EXPECT_EQ(log.messages(log::Level::Error).size(), 1u);
}

TEST(HttpsProxy, A407OverTheInProcessTlsTriesThePlatformTlsOnANewConnection) {
  HttpsProxyFixture f("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
  // With the CA trusted on both sides, verification passes each time, so the 407 is the only
  // possible reason for the second connection. Two finished handshakes confirm it.
  f.trust.settings->set_pem(f.pki.ca.cert_pem());
  f.trust.store->set_pem(f.pki.ca.cert_pem());
  auto s = f.connect();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "The HTTP code is not equal 200: 407");
  EXPECT_EQ(*f.script.http.connections, 2);
  EXPECT_EQ(*f.script.handshakes, 2);
}

TEST(HttpsProxy, ATimeOutOfTheInProcessTlsEndsAtOnce) {
  // Installed before the connection sets its deadline, so that the 3000 ms can pass on the manual
  // clock without a real wait.
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  install_timer_clock(clock);
  HttpsProxyFixture f("HTTP/1.1 200 OK\r\n\r\n", false, /*handshake=*/false);
  auto s = run_virtual(f.ctx, *clock,
                       proxy::connect_tcp_via_proxy("targethost:1", std::nullopt, 3000, f.inputs()));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "deadline has elapsed");
  // Unlike a refused certificate, a time-out opens no second connection, and it leaves the host
  // undecided in the cache.
  EXPECT_EQ(*f.script.http.connections, 1);
  EXPECT_EQ(get_cached_tls_type(f.cache_url()), std::nullopt);
}

TEST(HttpsProxy, ASelfSignedCertificateFailsUnlessTheOptInAcceptsIt) {
  test_support::LogCapture log;
  HttpsProxyFixture f("HTTP/1.1 200 OK\r\n\r\n", /*self_signed=*/true);
  auto refused = f.connect();
  ASSERT_FALSE(refused.ok());
  // No root is set in either fake, so both TLS types refuse the certificate, and the caller sees
  // the error of the last one tried, the platform TLS.
  EXPECT_TRUE(refused.error().text.starts_with("The native tls error: ")) << refused.error().text;
  EXPECT_EQ(*f.script.handshakes, 0);
  EXPECT_EQ(log.count_containing("Accepting an invalid TLS certificate from "), 0u);

  config::set_option("allow-insecure-tls-fallback", "Y");
  // Drops anything the refused attempts may have stored, so the next connection starts undecided
  // and only the option differs.
  reset_tls_cache();
  auto accepted = f.connect();
  f.expect_tunnel(accepted);
  EXPECT_EQ(log.count_containing("Accepting an invalid TLS certificate from localhost:"), 1u);
  // The retry that accepts the certificate stays with the in-process TLS, so this type is
  // remembered together with the accept flag.
  EXPECT_EQ(get_cached_tls_type(f.cache_url()), TlsType::BuiltinTls);
  EXPECT_EQ(get_cached_accept_invalid_cert(f.cache_url()), true);
}

TEST(HttpsProxy, AnIpLiteralIsCheckedAgainstTheCertificatesAddresses) {
  HttpsProxyFixture f;
  f.trust.settings->set_pem(f.pki.ca.cert_pem());
  // Replaces the URL the fixture set: same server and port, but the host is now an address. The
  // connection can succeed only if the server certificate lists 127.0.0.1.
  config::set_socks(
      config::Socks5Server{"https://127.0.0.1:" + std::to_string(socket_addr(f.acceptor).port()), "", ""});
  auto s = f.connect();
  f.expect_tunnel(s);
}

// `openssl s_server` sends its standard input to the client: a 200 head
// read from a file answers the CONNECT over a TLS server nobody here wrote.
TEST(RealTls, OpensslServer) {
  std::string openssl = find_program({"/usr/bin/openssl"});
  if (openssl.empty()) GTEST_SKIP() << "openssl is not installed (scripts/deps installs it)";
  TestPki pki;
  std::string dir = test_support::test_home();
  std::ofstream(dir + "/server.pem") << pki.server.cert_pem();
  std::ofstream(dir + "/server.key") << pki.server.key_pem();
  std::ofstream(dir + "/self.pem") << pki.self_signed.cert_pem();
  std::ofstream(dir + "/self.key") << pki.self_signed.key_pem();
  for (bool self_signed : {false, true}) {
    SCOPED_TRACE(self_signed ? "self-signed" : "test CA");
    // Keys include the port, and a freed port may be handed out again, so the reset makes sure
    // that each pass starts undecided.
    reset_tls_cache();
    uint16_t port = free_loopback_port();
    std::string name = self_signed ? "self" : "server";
    std::ofstream(dir + "/reply") << "HTTP/1.1 200 Connection established\r\n\r\n";
    // With -quiet the server passes its input on as it is, instead of reading command letters from
    // it. The last argument names the file that serves as this input.
    ExternalServer server({openssl, "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                           "-cert", dir + "/" + name + ".pem", "-key", dir + "/" + name + ".key"},
                          dir + "/s_server.log", dir + "/reply");
    // Connecting before the server listens would fail with a refused connection, which says
    // nothing about TLS.
    ASSERT_TRUE(server.wait_for_port(port));
    asio::io_context ctx;
    config::set_socks(config::Socks5Server{"https://localhost:" + std::to_string(port), "", ""});
    proxy::ConnectInputs in;
    in.proxy_resolver = [](const std::string&, uint16_t p) -> Result<std::vector<SocketAddr>> {
      return std::vector<SocketAddr>{*SocketAddr::from_ip("127.0.0.1", p)};
    };
    auto settings = std::make_shared<FakeRootCertificates>();
    settings->set_pem(pki.ca.cert_pem());
    // The system store stays without the CA, so the first pass can succeed only through the
    // in-process TLS, and the self-signed pass finds no trust in the fallback either.
    in.trust = {settings, std::make_shared<FakeRootCertificates>()};
    auto s = run(ctx, proxy::connect_tcp_via_proxy("targethost:1", std::nullopt, 5000, in));
    if (self_signed) {
      ASSERT_FALSE(s.ok());
      EXPECT_TRUE(s.error().text.starts_with("The native tls error: ")) << s.error().text;
    } else {
      ASSERT_TRUE(s.ok()) << s.error().text;
      EXPECT_EQ(get_cached_tls_type("https://localhost:" + std::to_string(port)), TlsType::BuiltinTls);
    }
  }
}

}  // namespace
}  // namespace zyk_common::tls
