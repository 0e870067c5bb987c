#include "zyk_common/proxy_settings.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zyk_common::proxy {
namespace {

using Kind = ProxyError::Kind;

// Answers names from a table, never the network; records every question.
struct TableResolver {
  std::map<std::string, std::vector<std::string>> answers;
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

  Proxy::BlockingResolver fn() const {
    return [answers = answers, asked = asked](const std::string& host,
                                              uint16_t port) -> zyk::Result<std::vector<SocketAddr>> {
      asked->push_back(host + ":" + std::to_string(port));
      if (host == "fails.example") return zyk::make_error(zyk::ErrorKind::Other, "resolver down");
      std::vector<SocketAddr> out;
      auto it = answers.find(host);
      if (it != answers.end()) {
        for (const auto& ip : it->second) out.push_back(*SocketAddr::from_ip(ip, port));
      }
      return out;
    };
  }
};

TEST(ProxySettings, FromUrl) {
  struct Case {
    const char* url;
    // Either a proxy...
    std::optional<ProxyKind> kind;
    const char* address_text = "";
    const char* host = "";
    // ...or the message of its error.
    const char* error = "";
  };
  const Case cases[] = {
      {"192.0.2.7:1080", ProxyKind::Socks5, "192.0.2.7:1080"},
      {"192.0.2.7", ProxyKind::Socks5, "192.0.2.7:1080"},
      {"socks5://[2001:db8::7]", ProxyKind::Socks5, "[2001:db8::7]:1080"},
      {"[2001:db8::7]:1081", ProxyKind::Socks5, "[2001:db8::7]:1081"},
      {"socks5://proxyhost:1090", ProxyKind::Socks5, "192.0.2.9:1090"},
      {"SOCKS5://proxyhost", ProxyKind::Socks5, "192.0.2.9:1080"},
      {"http://proxyhost", ProxyKind::Http, "proxyhost:80", "proxyhost"},
      {"http://proxyhost:80", ProxyKind::Http, "proxyhost:80", "proxyhost"},
      {"http://proxyhost:8080/", ProxyKind::Http, "proxyhost:8080", "proxyhost:8080"},
      {"HTTP://ProxyHost:3128", ProxyKind::Http, "proxyhost:3128", "proxyhost:3128"},
      {"https://proxyhost:8443", ProxyKind::Https, "proxyhost:8443", "proxyhost:8443"},
      {"https://proxyhost:443", ProxyKind::Https, "proxyhost:443", "proxyhost"},
      {"http://[2001:db8::7]", ProxyKind::Http, "[2001:db8::7]:80", "[2001:db8::7]"},
      {"https://[2001:db8::7]:8443", ProxyKind::Https, "[2001:db8::7]:8443", "[2001:db8::7]:8443"},
      {"proxyhost:1080", std::nullopt, "", "", "The url is error: proxyhost:1080"},
      {"user:pw@proxyhost:1080", std::nullopt, "", "", "The url is error: user:***@proxyhost:1080"},
      {"ftp://proxyhost", std::nullopt, "", "", "The url is error: ftp"},
      {"socks4://proxyhost", std::nullopt, "", "", "The url is error: socks4"},
      {"socks5://nowhere.example", std::nullopt, "", "", "The url parse error: empty host"},
      {"socks5://fails.example", std::nullopt, "", "", "IO Error: resolver down"},
      {"http://", std::nullopt, "", "", "The url parse error: empty host"},
      // A URL that does not parse is read again after "socks5://", whose
      // host is then "http".
      {"http://proxyhost:99999", std::nullopt, "", "", "The url parse error: empty host"},
      {"http://[2001:db8::7", std::nullopt, "", "", "The url parse error: invalid domain character"},
  };
  TableResolver resolver{{{"proxyhost", {"192.0.2.9", "192.0.2.10"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = Proxy::from_url(c.url, 3000, resolver.fn());
    if (c.kind) {
      ASSERT_TRUE(std::holds_alternative<Proxy>(r)) << std::get<ProxyError>(r).message();
      const Proxy& p = std::get<Proxy>(r);
      EXPECT_EQ(p.kind, *c.kind);
      EXPECT_EQ(proxy_address_text(p), c.address_text);
      if (p.kind != ProxyKind::Socks5) {
        EXPECT_EQ(p.host, c.host);
      }
      EXPECT_EQ(p.ms_timeout, 3000u);
      EXPECT_FALSE(p.auth.has_value());
    } else {
      ASSERT_TRUE(std::holds_alternative<ProxyError>(r));
      EXPECT_EQ(std::get<ProxyError>(r).message(), c.error);
    }
  }
}

TEST(ProxySettings, FromUrlErrorKindsAndDebugForms) {
  TableResolver resolver;
  auto bad_scheme = std::get<ProxyError>(Proxy::from_url("proxyhost:1080", 0, resolver.fn()));
  EXPECT_EQ(bad_scheme.kind, Kind::UrlBadScheme);
  auto creds = std::get<ProxyError>(Proxy::from_url("alice:s3cret@proxyhost:1080", 0, resolver.fn()));
  EXPECT_EQ(creds.debug_form(), "UrlBadScheme(\"alice:***@proxyhost:1080\")");
  EXPECT_EQ(creds.to_error().text.find("s3cret"), std::string::npos);
  // The stored form keeps what was given.
  EXPECT_EQ(creds.text, "alice:s3cret@proxyhost:1080");

  EXPECT_EQ(ProxyError::with_number(Kind::HttpCode200, 407).debug_form(), "HttpCode200(407)");
  EXPECT_EQ(ProxyError::plain(Kind::EndOfFile).debug_form(), "EndOfFile");
  EXPECT_EQ(ProxyError::with_number(Kind::MaximumResponseHeaderLengthExceeded, 4097).message(),
            "The maximum response header length is exceeded: 4097");
  EXPECT_EQ(ProxyError::plain(Kind::NoHttpCode).message(), "No HTTP code was found in the response");
  EXPECT_EQ(ProxyError::with_text(Kind::AddressResolutionFailed, "h:1").message(),
            "The proxy address resolution failed: h:1");
  EXPECT_EQ(ProxyError::native_tls(20, "unable to get local issuer certificate").message(),
            "The native tls error: unable to get local issuer certificate");
  auto io = ProxyError::io_error(zyk::os_error(111, "Connection refused"));
  EXPECT_EQ(io.to_error().text, "IO Error: Connection refused");
  EXPECT_EQ(io.to_error().os_errno, 111);
}

TEST(ProxySettings, CredentialsOfTheUrl) {
  TableResolver resolver{{{"proxyhost", {"192.0.2.9"}}}};
  auto with = std::get<Proxy>(Proxy::from_url("http://us%40er:p%3Ass@proxyhost:3128", 0, resolver.fn()));
  ASSERT_TRUE(with.auth.has_value());
  EXPECT_EQ(with.auth->username, "us%40er");  // percent-encoding kept
  EXPECT_EQ(with.auth->password, "p%3Ass");
  EXPECT_EQ(with.host, "proxyhost:3128");

  auto user_only = std::get<Proxy>(Proxy::from_url("socks5://user@proxyhost", 0, resolver.fn()));
  EXPECT_FALSE(user_only.auth.has_value());

  user_only.set_auth("a", "b");
  ASSERT_TRUE(user_only.auth.has_value());
  EXPECT_EQ(user_only.auth->password, "b");
}

TEST(ProxySettings, HostTexts) {
  TableResolver resolver;
  struct Case {
    const char* url;
    const char* host_name;
    const char* split_host;
    uint16_t split_port;
  };
  const Case cases[] = {
      {"http://proxyhost", "proxyhost", "proxyhost", 80},
      {"https://proxyhost:8443", "proxyhost", "proxyhost", 8443},
      {"http://[2001:db8::7]:3128", "2001:db8::7", "2001:db8::7", 3128},
      {"https://[2001:db8::7]", "2001:db8::7", "2001:db8::7", 443},
      {"socks5://[2001:db8::7]:1080", "2001:db8::7", "", 0},
      {"192.0.2.7:1080", "192.0.2.7", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto p = std::get<Proxy>(Proxy::from_url(c.url, 0, resolver.fn()));
    EXPECT_EQ(proxy_host_name(p), c.host_name);
    if (p.kind != ProxyKind::Socks5) {
      auto [host, port] = split_proxy_host(p.host, p.kind == ProxyKind::Http ? 80 : 443);
      EXPECT_EQ(host, c.split_host);
      EXPECT_EQ(port, c.split_port);
    }
  }
  // A port that is not a number leaves the default port; "+" is accepted.
  EXPECT_EQ(split_proxy_host("proxyhost:abc", 80), (std::pair<std::string, uint16_t>{"proxyhost", 80}));
  EXPECT_EQ(split_proxy_host("proxyhost:+81", 80), (std::pair<std::string, uint16_t>{"proxyhost", 81}));
  EXPECT_EQ(split_proxy_host("proxyhost:70000", 80), (std::pair<std::string, uint16_t>{"proxyhost", 80}));
  EXPECT_EQ(host_with_default_port("h", 80), "h:80");
  EXPECT_EQ(host_with_default_port("h:81", 80), "h:81");
  EXPECT_EQ(host_with_default_port("[2001:db8::7]", 443), "[2001:db8::7]:443");
}

TEST(ProxySettings, ParseTargetAddr) {
  struct Case {
    std::string text;
    std::optional<TargetAddr> expected;
    const char* error = "";
  };
  const std::string long_host(256, 'a');
  const std::string max_host(255, 'a');
  const Case cases[] = {
      {"192.0.2.1:21116", TargetAddr(*SocketAddr::parse("192.0.2.1:21116"))},
      {"[2001:db8::1]:443", TargetAddr(*SocketAddr::parse("[2001:db8::1]:443"))},
      {"targethost:21116", TargetAddr(DomainTarget{"targethost", 21116})},
      {"targethost:+80", TargetAddr(DomainTarget{"targethost", 80})},
      {max_host + ":1", TargetAddr(DomainTarget{max_host, 1})},
      {":0", TargetAddr(DomainTarget{"", 0})},
      {"targethost", std::nullopt, "Target parse error: Target address is invalid: invalid address format"},
      {"targethost:65536", std::nullopt,
       "Target parse error: Target address is invalid: invalid address format"},
      {"targethost:", std::nullopt, "Target parse error: Target address is invalid: invalid address format"},
      {long_host + ":1", std::nullopt, "Target parse error: Target address is invalid: overlong domain"},
      {"evil\r\nX-Injected: 1\r\nhost:80", std::nullopt,
       "Target parse error: Target address is invalid: invalid address format"},
      {"two words:80", std::nullopt, "Target parse error: Target address is invalid: invalid address format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_target_addr(c.text);
    if (c.expected) {
      ASSERT_TRUE(std::holds_alternative<TargetAddr>(r)) << std::get<ProxyError>(r).message();
      EXPECT_EQ(std::get<TargetAddr>(r), *c.expected);
    } else {
      ASSERT_TRUE(std::holds_alternative<ProxyError>(r));
      EXPECT_EQ(std::get<ProxyError>(r).kind, Kind::TargetParseError);
      EXPECT_EQ(std::get<ProxyError>(r).message(), c.error);
    }
  }
  EXPECT_EQ(target_host_and_port(*SocketAddr::parse("[2001:db8::1]:443")),
            (std::pair<std::string, uint16_t>{"2001:db8::1", 443}));
}

TEST(ProxySettings, HttpConnectRequest) {
  Proxy proxy;
  EXPECT_EQ(http_connect_request(proxy, "targethost", 21116),
            "CONNECT targethost:21116 HTTP/1.1\r\nHost: targethost:21116\r\n\r\n");
  EXPECT_EQ(http_connect_request(proxy, "2001:db8::1", 443),
            "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n\r\n");
  proxy.set_auth("user", "pass word");
  EXPECT_EQ(http_connect_request(proxy, "targethost", 21116),
            "CONNECT targethost:21116 HTTP/1.1\r\nHost: targethost:21116\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYXNzIHdvcmQ=\r\n\r\n");
}

}  // namespace
}  // namespace zyk_common::proxy
