#include <zyks_http/http_client.hpp>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/base64.hpp>
#include <zyk_common/config.hpp>

#include "../tests/http_fake.hpp"

namespace {

namespace zh = libpallorin::zyks_http;
namespace config = zyk_common::config;
using nlohmann::json;
using zh::AcceptChoice;
using zh::TlsType;
using zyks_http_test::make_test_ca;
using zyks_http_test::ServerOptions;
using zyks_http_test::start_http;

#define REQUIRE_TOOLS()                                                                    \
  do {                                                                                     \
    if (!zyks_http_test::have_tool("python3")) GTEST_SKIP() << "python3 is not installed"; \
    if (!zyks_http_test::have_tool("openssl")) GTEST_SKIP() << "openssl is not installed"; \
  } while (0)

zh::HttpRequest get(std::string url) {
  zh::HttpRequest r;
  r.url = std::move(url);
  return r;
}

std::string header_of(const json& entry, const std::string& name) {
  for (const auto& h : entry["headers"]) {
    if (h[0].get<std::string>() == name) return h[1];
  }
  return "";
}

std::string url_of(const zyks_http_test::FakeServer& s, bool tls, const std::string& path) {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.port()) + path;
}

// Trust nothing but the built-in list and the system bundle, so that a
// test CA is unknown until a test names it.
void trust_system_only() {
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  zh::set_tls_trust({});
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_ = test_support::install_fakes();
    dir_ = test_support::test_home();
    trust_system_only();
  }
  test_support::Fakes fakes_;
  std::string dir_;
};

// The awaiting side may drop its context as soon as it has the outcome: the
// request's own thread touches nothing of it after handing the outcome over.
TEST_F(HttpClientTest, TheAwaitingSideMayEndItsContextOnceItHasTheOutcome) {
  // Nothing listens on port 1: every request fails at once.
  const zh::HttpClient client = zh::default_http_client(false);
  for (int i = 0; i < 40; ++i) {
    auto ctx = std::make_unique<boost::asio::io_context>();
    std::optional<zh::HttpOutcome> outcome;
    boost::asio::co_spawn(*ctx, client.send(get("http://127.0.0.1:1/")),
                          [&](std::exception_ptr, zh::HttpOutcome o) { outcome = std::move(o); });
    while (!outcome) ctx->run_one();
    ctx.reset();
    ASSERT_FALSE(outcome->ok()) << i;
  }
}

TEST_F(HttpClientTest, AnnouncesGzipAndZstdAndDecodesZstdBodies) {
  REQUIRE_TOOLS();
  ASSERT_TRUE(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_ZSTD);
  const std::string plain = std::string(5000, 'a') + "end";
  std::string packed(ZSTD_compressBound(plain.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));
  zyks_http_test::spill(dir_ + "/body.zst", packed);
  zyks_http_test::spill(dir_ + "/corrupt.zst", packed.substr(0, 9) + "garbage!");
  ServerOptions o{dir_};
  o.script["/z"] = {
      {"status", 200}, {"body_file", dir_ + "/body.zst"}, {"headers", {{"Content-Encoding", "zstd"}}}};
  o.script["/bad"] = {
      {"status", 200}, {"body_file", dir_ + "/corrupt.zst"}, {"headers", {{"Content-Encoding", "zstd"}}}};
  auto server = start_http(o);
  ASSERT_TRUE(server->ok());
  auto client = zh::create_blocking_http_client(TlsType::Plain, false);
  auto out = client.perform(get(url_of(*server, false, "/z")));
  ASSERT_TRUE(out.ok()) << out.failure.detailed;
  EXPECT_EQ(out.response->status, 200);
  EXPECT_EQ(out.response->body, plain);
  EXPECT_FALSE(out.response->body_error);
  EXPECT_EQ(header_of(server->log().at(0), "Accept-Encoding"), "gzip, zstd");

  auto bad = client.perform(get(url_of(*server, false, "/bad")));
  ASSERT_TRUE(bad.ok());
  EXPECT_TRUE(bad.response->body_error);
}

TEST_F(HttpClientTest, RequestsGoThroughTheConfiguredProxyWithCredentialsOnlyWhenBothAreSet) {
  REQUIRE_TOOLS();
  ServerOptions target_opts{dir_};
  target_opts.name = "target";
  target_opts.script["/t"] = {{"status", 200}, {"body", "from target"}};
  auto target = start_http(target_opts);
  // The HTTP proxy fake answers proxy requests itself and records them.
  ServerOptions proxy_opts{dir_};
  proxy_opts.name = "proxy";
  proxy_opts.script["/t"] = {{"status", 200}, {"body", "via http proxy"}};
  auto http_proxy = start_http(proxy_opts);
  auto socks = zyks_http_test::start_socks(dir_);
  ASSERT_TRUE(target->ok() && http_proxy->ok() && socks->ok());
  // Environment proxies are never used by the service's clients.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "socks5://127.0.0.1:9", 1);

  struct Case {
    const char* name;
    std::string proxy;
    const char* user;
    const char* password;
    const char* body;
    const char* auth;  // expected Proxy-Authorization, "" none
  };
  const std::string hp = "127.0.0.1:" + std::to_string(http_proxy->port());
  const std::string sp = "127.0.0.1:" + std::to_string(socks->port());
  const Case cases[] = {
      {"no proxy: direct", "", "", "", "from target", ""},
      {"http proxy with credentials", "http://" + hp, "u", "p:w", "via http proxy", "Basic dTpwOnc="},
      {"http proxy, user only", "http://" + hp, "u", "", "via http proxy", ""},
      {"http proxy, password only", "http://" + hp, "", "p", "via http proxy", ""},
      {"socks5 proxy with credentials", "socks5://" + sp, "su", "sp", "from target", ""},
      {"socks5 proxy without scheme", sp, "", "", "from target", ""},
  };
  size_t proxy_seen = 0, socks_seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::set_socks(c.proxy.empty() ? std::nullopt
                                      : std::optional(config::Socks5Server{c.proxy, c.user, c.password}));
    auto client = zh::create_blocking_http_client(TlsType::Plain, false);
    auto out = client.perform(get(url_of(*target, false, "/t")));
    ASSERT_TRUE(out.ok()) << out.failure.detailed;
    EXPECT_EQ(out.response->body, c.body);
    if (std::string(c.body) == "via http proxy") {
      auto log = http_proxy->log();
      ASSERT_EQ(log.size(), ++proxy_seen);
      EXPECT_TRUE(log.back()["proxied"].get<bool>());
      EXPECT_EQ(header_of(log.back(), "Proxy-Authorization"), c.auth);
    }
    if (c.proxy.find(sp) != std::string::npos) {
      auto log = socks->log();
      ASSERT_EQ(log.size(), ++socks_seen);
      EXPECT_EQ(log.back()["socks_target"], "127.0.0.1:" + std::to_string(target->port()));
      if (*c.user) {
        EXPECT_EQ(log.back()["user"], c.user);
        EXPECT_EQ(log.back()["password"], c.password);
      } else {
        EXPECT_TRUE(log.back()["user"].is_null());
      }
    }
  }
}

// The proxy text is read by the connection layer's parser, so the HTTP
// clients refuse exactly what the other connections refuse: a host name
// with a port and no scheme ("proxy.example:1080") reads as a URL whose
// scheme is the host, and is refused like "ftp".
TEST_F(HttpClientTest, RefusedProxyTextFallsBackToTheDefaultClient) {
  struct Case {
    const char* proxy;
    const char* logged;
  } cases[] = {
      {"ftp://user:secret@proxy.example:21", "Failed to configure proxy: The url is error: ftp"},
      {"proxy.example:1080", "Failed to configure proxy: The url is error: proxy.example:1080"},
      {"user:secret@proxy.example:1080",
       "Failed to configure proxy: The url is error: user:***@proxy.example:1080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    test_support::LogCapture capture;
    config::set_socks(config::Socks5Server{c.proxy, "user", "secret"});
    auto client = zh::create_http_client(TlsType::BuiltinTls, false);
    EXPECT_TRUE(client.settings().is_default);
    EXPECT_EQ(capture.count_containing(c.logged), 1u);
    EXPECT_EQ(capture.count_containing("secret"), 0u);
  }
}

TEST_F(HttpClientTest, UntrustedServerIsRejectedUnlessATlsKindAcceptsInvalidCertificates) {
  REQUIRE_TOOLS();
  auto ca = make_test_ca(dir_);
  ASSERT_TRUE(ca);
  ServerOptions o{dir_};
  o.cert = ca->cert;
  o.key = ca->key;
  o.script["/x"] = {{"status", 200}, {"body", "secret page"}};
  auto server = start_http(o);
  ASSERT_TRUE(server->ok());
  test_support::LogCapture capture;
  struct Case {
    TlsType tls;
    bool accept_invalid;
    bool reached;
  };
  const Case cases[] = {
      {TlsType::Plain, true, false},      {TlsType::BuiltinTls, false, false},
      {TlsType::NativeTls, false, false}, {TlsType::BuiltinTls, true, true},
      {TlsType::NativeTls, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(zh::tls_type_name(c.tls)) + (c.accept_invalid ? " accepting" : ""));
    auto out =
        zh::create_blocking_http_client(c.tls, c.accept_invalid).perform(get(url_of(*server, true, "/x")));
    ASSERT_EQ(out.ok(), c.reached) << out.failure.detailed;
    if (!c.reached) {
      EXPECT_TRUE(out.failure.send_failure);
    }
  }
  EXPECT_EQ(capture.count_containing("TLS certificate verification is off for https://127.0.0.1:" +
                                     std::to_string(server->port()) + "/x"),
            2u);
}

TEST_F(HttpClientTest, EachTlsKindTrustsOnlyItsOwnRoots) {
  REQUIRE_TOOLS();
  auto ca = make_test_ca(dir_);
  ASSERT_TRUE(ca);
  ServerOptions o{dir_};
  o.cert = ca->cert;
  o.key = ca->key;
  auto server = start_http(o);
  ASSERT_TRUE(server->ok());
  const std::string url = url_of(*server, true, "/");
  ::setenv("SSL_CERT_FILE", ca->ca_pem.c_str(), 1);
  EXPECT_TRUE(zh::create_blocking_http_client(TlsType::BuiltinTls, false).perform(get(url)).ok());
  EXPECT_FALSE(zh::create_blocking_http_client(TlsType::NativeTls, false).perform(get(url)).ok());
  trust_system_only();
  zyks_http_test::trust_in_platform_store_only(ca->ca_pem);
  EXPECT_FALSE(zh::create_blocking_http_client(TlsType::BuiltinTls, false).perform(get(url)).ok());
  EXPECT_TRUE(zh::create_blocking_http_client(TlsType::NativeTls, false).perform(get(url)).ok());
}

TEST_F(HttpClientTest, BlockingLimitEndsAStalledRequestAsAFailureToSend) {
  REQUIRE_TOOLS();
  ServerOptions o{dir_};
  o.script["/stall"] = {{"stall", true}};
  auto server = start_http(o);
  ASSERT_TRUE(server->ok());
  zh::set_blocking_request_limit(std::chrono::milliseconds(300));
  auto out =
      zh::create_blocking_http_client(TlsType::Plain, false).perform(get(url_of(*server, false, "/stall")));
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.failure.send_failure);
  EXPECT_NE(out.failure.detailed.find("Timeout was reached"), std::string::npos) << out.failure.detailed;
}

// The probe against an HTTPS server whose CA neither TLS kind trusts.
class ProbeTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    if (!zyks_http_test::have_tool("python3") || !zyks_http_test::have_tool("openssl")) {
      GTEST_SKIP() << "python3 or openssl is not installed";
    }
    ca_ = make_test_ca(dir_);
    ASSERT_TRUE(ca_);
    ServerOptions o{dir_};
    o.cert = ca_->cert;
    o.key = ca_->key;
    o.script["/missing"] = {{"status", 404}};
    o.script["/broken"] = {{"status", 500}};
    server_ = start_http(o);
    ASSERT_TRUE(server_->ok());
    url_ = url_of(*server_, true, "/missing");
  }
  std::optional<zyks_http_test::TestCa> ca_;
  std::unique_ptr<zyks_http_test::FakeServer> server_;
  std::string url_;
};

TEST_F(ProbeTest, InsecureFallbackAllowedAcceptsInvalidCertificatesOnTheSecondAttemptAndRemembersIt) {
  config::set_option("allow-insecure-tls-fallback", "Y");
  test_support::LogCapture capture;
  auto accept = zh::cached_accept_choice(url_);
  ASSERT_EQ(accept, AcceptChoice::Undecided);
  auto client = zh::probe_server_with_tls_fallback(url_, url_, TlsType::BuiltinTls, false, accept, accept);
  EXPECT_EQ(client.settings().tls, TlsType::BuiltinTls);
  EXPECT_TRUE(client.settings().accept_invalid);
  EXPECT_EQ(server_->log().size(), 1u);  // the first attempt never got past TLS
  EXPECT_EQ(zh::get_cached_tls_type(url_), TlsType::BuiltinTls);
  EXPECT_EQ(zh::get_cached_accept_invalid_cert(url_), true);
  EXPECT_EQ(capture.count_containing("Failed to connect to server " + url_ + " with built-in TLS, err: "),
            1u);
  EXPECT_EQ(capture.count_containing(", trying accept invalid cert"), 1u);
  EXPECT_EQ(capture.count_containing("Successfully connected to server " + url_ + " with BuiltinTls"), 1u);
}

TEST_F(ProbeTest, WithoutTheOptionBothKindsVerifyAndNothingIsRemembered) {
  test_support::LogCapture capture;
  auto accept = zh::cached_accept_choice(url_);
  ASSERT_EQ(accept, AcceptChoice::No);
  auto client = zh::probe_server_with_tls_fallback(url_, url_, TlsType::BuiltinTls, false, accept, accept);
  EXPECT_EQ(client.settings().tls, TlsType::NativeTls);
  EXPECT_FALSE(client.settings().accept_invalid);
  EXPECT_TRUE(server_->log().empty());
  EXPECT_FALSE(zh::get_cached_tls_type(url_));
  EXPECT_EQ(capture.count_containing("with built-in TLS, err: "), 1u);
  EXPECT_EQ(capture.count_containing(", trying platform TLS"), 1u);
  auto errors = capture.messages(zyk_common::log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Failed to connect to server " + url_ + " with NativeTls, err: ", 0), 0u)
      << errors[0];
  EXPECT_TRUE(errors[0].ends_with(".")) << errors[0];
}

TEST_F(ProbeTest, AnyStatusIsSuccessAndADecidedCachedChoiceAsksNothing) {
  ::setenv("SSL_CERT_FILE", ca_->ca_pem.c_str(), 1);
  for (const char* path : {"/missing", "/broken"}) {
    SCOPED_TRACE(path);
    std::string url = url_of(*server_, true, path);
    zh::reset_tls_cache();
    auto client = zh::probe_server_with_tls_fallback(url, url, TlsType::BuiltinTls, false, AcceptChoice::No,
                                                     AcceptChoice::No);
    EXPECT_EQ(client.settings().tls, TlsType::BuiltinTls);
    EXPECT_EQ(zh::get_cached_tls_type(url), TlsType::BuiltinTls);
    EXPECT_EQ(server_->log().back()["method"], "HEAD");
  }
  size_t before = server_->log().size();
  auto client = zh::probe_server_with_tls_fallback(url_, url_, TlsType::NativeTls, true, AcceptChoice::No,
                                                   AcceptChoice::No);
  EXPECT_EQ(client.settings().tls, TlsType::NativeTls);
  EXPECT_EQ(server_->log().size(), before);
}

TEST_F(ProbeTest, ARememberedBuiltinTlsThatFailsIsKept) {
  test_support::LogCapture capture;
  auto client = zh::probe_server_with_tls_fallback(url_, url_, TlsType::BuiltinTls, true, AcceptChoice::No,
                                                   AcceptChoice::Undecided);
  EXPECT_EQ(client.settings().tls, TlsType::BuiltinTls);
  EXPECT_EQ(capture.count_containing("trying"), 0u);
  EXPECT_EQ(capture.messages(zyk_common::log::Level::Error).size(), 1u);
}

TEST_F(ProbeTest, PlatformTlsTrustedAloneIsFoundOnTheSecondAttempt) {
  zyks_http_test::trust_in_platform_store_only(ca_->ca_pem);
  auto client = zh::probe_server_with_tls_fallback(url_, url_, TlsType::BuiltinTls, false, AcceptChoice::No,
                                                   AcceptChoice::No);
  EXPECT_EQ(client.settings().tls, TlsType::NativeTls);
  EXPECT_EQ(zh::get_cached_tls_type(url_), TlsType::NativeTls);
  config::set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(zh::get_cached_accept_invalid_cert(url_), false);
}

}  // namespace
