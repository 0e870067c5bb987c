#include "zyk_common/proxy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <test_support/log_capture.hpp>
#include <test_support/home.hpp>

#include "proxy_test_servers.hpp"
#include "real_servers.hpp"
#include "zyk_common/config.hpp"

namespace zyk_common::proxy {
namespace {

using namespace wire_test;
using zyk::Result;

std::vector<uint8_t> proxy_bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Sends one frame through the stream and expects it back from the echoing
// far end.
void expect_echo(asio::io_context& ctx, tcp::FramedStream& stream, std::string_view text) {
  auto sent = run(ctx, stream.send(proxy_bytes_of(text)));
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  auto frame = run(ctx, stream.next());
  ASSERT_TRUE(frame && frame->ok());
  EXPECT_EQ(std::string(frame->value().span().begin(), frame->value().span().end()), text);
}

void use_proxy(std::string url, std::string user = "", std::string password = "") {
  config::set_socks(config::Socks5Server{std::move(url), std::move(user), std::move(password)});
}

Result<tcp::FramedStream> connect_through_proxy(asio::io_context& ctx, std::string target, uint64_t limit_ms = 5000) {
  return run(ctx, connect_tcp_via_proxy(std::move(target), std::nullopt, limit_ms));
}

TEST(HttpProxy, RepliesToConnect) {
  const std::string ok_head = "HTTP/1.1 200 Connection established\r\n\r\n";
  std::string exactly_4096 = "HTTP/1.1 200 OK\r\nX-Pad: ";
  exactly_4096 += std::string(4096 - exactly_4096.size() - 4, 'a') + "\r\n\r\n";
  std::string just_over = exactly_4096;
  just_over.insert(20, "b");  // 4097 bytes
  std::string seventeen = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 17; ++i) seventeen += "H" + std::to_string(i) + ": v\r\n";
  seventeen += "\r\n";
  std::string sixteen = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 16; ++i) sixteen += "H" + std::to_string(i) + ": v\r\n";
  sixteen += "\r\n";
  struct Case {
    const char* name;
    std::string reply;
    bool tunnel;
    const char* error;  // "" for a tunnel
  };
  const Case cases[] = {
      {"200", ok_head, true, ""},
      {"HTTP/1.0 200 without headers", "HTTP/1.0 200\r\n\r\n", true, ""},
      {"16 headers", sixteen, true, ""},
      {"a head of exactly 4096 bytes", exactly_4096, true, ""},
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", false,
       "The HTTP code is not equal 200: 407"},
      {"one byte over the bound", just_over, false, "The maximum response header length is exceeded: 4097"},
      {"no line feed at all", std::string(5000, 'x'), false,
       "The maximum response header length is exceeded: "},
      {"closed mid-reply", "HTTP/1.1 200 OK\r\nVia: x\r\n", false, "The end of file is reached"},
      {"17 headers", seventeen, false, "HTTP parse error: too many headers"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, "HTTP parse error: invalid HTTP version"},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", false, "HTTP parse error: invalid response status"},
      {"bad header name", "HTTP/1.1 200 OK\r\nBad Name: v\r\n\r\n", false,
       "HTTP parse error: invalid header name"},
      {"not UTF-8", "HTTP/1.1 200 \xff\r\n\r\n", false, "IO Error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    auto acceptor = listen_on(ctx, "127.0.0.1");
    HttpProxyScript script{c.reply, c.tunnel};
    asio::co_spawn(ctx, http_proxy_server(acceptor, script), asio::detached);
    use_proxy("http://" + endpoint_text(acceptor));
    auto s = connect_through_proxy(ctx, "targethost:21116");
    if (*c.error == '\0') {
      ASSERT_TRUE(s.ok()) << s.error().text;
      expect_echo(ctx, *s, "through the tunnel");
      ASSERT_EQ(script.heads->size(), 1u);
      EXPECT_EQ(script.heads->front(), "CONNECT targethost:21116 HTTP/1.1\r\nHost: targethost:21116\r\n\r\n");
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_TRUE(s.error().text.starts_with(c.error)) << s.error().text;
    }
  }
}

TEST(HttpProxy, BytesAfterTheReplyReachTheCallerFirst) {
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  // The reply and a whole frame ("early") in one write.
  HttpProxyScript script{std::string("HTTP/1.1 200 OK\r\n\r\n") + "\x14" + "early", true};
  asio::co_spawn(ctx, http_proxy_server(acceptor, script), asio::detached);
  use_proxy("http://" + endpoint_text(acceptor));
  auto s = connect_through_proxy(ctx, "[2001:db8::1]:443");
  ASSERT_TRUE(s.ok()) << s.error().text;
  auto first = run(ctx, s->next());
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(first->value().size(), 5u);
  expect_echo(ctx, *s, "after");
  EXPECT_EQ(script.heads->front(), "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n\r\n");
  // The stream's address is the connection's own, to the proxy.
  EXPECT_EQ(s->local_addr().ip_string(), "127.0.0.1");
}

TEST(HttpProxy, CredentialsGoInOnlyWhenWhole) {
  struct Case {
    const char* name;
    std::string url_userinfo;
    std::string user, password;
    const char* authorization;  // "" for none
  };
  const Case cases[] = {
      {"the record's", "", "user", "pass", "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"},
      {"a user with an empty password", "", "user", "", ""},
      {"the URL's, percent-encoding kept", "us%40er:p%3A@", "", "",
       "Proxy-Authorization: Basic dXMlNDBlcjpwJTNB\r\n"},
      {"the record's replace the URL's", "a:b@", "user", "pass",
       "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    auto acceptor = listen_on(ctx, "127.0.0.1");
    HttpProxyScript script{"HTTP/1.1 200 OK\r\n\r\n", true};
    asio::co_spawn(ctx, http_proxy_server(acceptor, script), asio::detached);
    use_proxy("http://" + c.url_userinfo + endpoint_text(acceptor), c.user, c.password);
    auto s = connect_through_proxy(ctx, "targethost:80");
    ASSERT_TRUE(s.ok()) << s.error().text;
    EXPECT_EQ(
        script.heads->front(),
        std::string("CONNECT targethost:80 HTTP/1.1\r\nHost: targethost:80\r\n") + c.authorization + "\r\n");
  }
}

TEST(HttpProxy, AProxyThatNeverAnswersRunsOutOfTime) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  install_timer_clock(clock);
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  HttpProxyScript script{"", true};
  asio::co_spawn(ctx, http_proxy_server(acceptor, script), asio::detached);
  use_proxy("http://" + endpoint_text(acceptor));
  auto s = run_virtual(ctx, *clock, connect_tcp_via_proxy("targethost:80", std::nullopt, 3000));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "deadline has elapsed");
}

TEST(ProxyTargets, AreRefusedBeforeAnythingIsSent) {
  const std::string long_host(256, 'h');
  struct Case {
    std::string target;
    const char* error;
  };
  const Case cases[] = {
      {"targethost", "Target parse error: Target address is invalid: invalid address format"},
      {long_host + ":80", "Target parse error: Target address is invalid: overlong domain"},
      {"evil\r\nX-Injected: 1\r\nhost:80",
       "Target parse error: Target address is invalid: invalid address format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    asio::io_context ctx;
    auto acceptor = listen_on(ctx, "127.0.0.1");
    HttpProxyScript script{"HTTP/1.1 200 OK\r\n\r\n", true};
    asio::co_spawn(ctx, http_proxy_server(acceptor, script), asio::detached);
    use_proxy("http://" + endpoint_text(acceptor));
    auto s = connect_through_proxy(ctx, c.target);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, c.error);
    EXPECT_EQ(*script.connections, 0);
  }
}

TEST(ProxySettingErrors, AreReturnedWithCredentialsRedacted) {
  asio::io_context ctx;
  use_proxy("alice:s3cret@proxyhost:1080");
  auto s = connect_through_proxy(ctx, "targethost:80");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "The url is error: alice:***@proxyhost:1080");
}

// --- SOCKS5 ---

struct Socks5Case {
  const char* name;
  std::string target;
  std::string user, password;
  std::vector<uint8_t> greeting, auth, request;
};

TEST(Socks5Proxy, SpeaksTheClientSideOfTheHandshake) {
  const std::vector<uint8_t> port_80 = {0, 80};
  auto with_port = [&](std::vector<uint8_t> v) {
    v.insert(v.end(), port_80.begin(), port_80.end());
    return v;
  };
  const Socks5Case cases[] = {
      {"domain, no credentials",
       "targethost:80",
       "",
       "",
       {5, 1, 0},
       {},
       with_port({5, 1, 0, 3, 10, 't', 'a', 'r', 'g', 'e', 't', 'h', 'o', 's', 't'})},
      {"IPv4 with credentials",
       "192.0.2.1:80",
       "ab",
       "xyz",
       {5, 2, 0, 2},
       {1, 2, 'a', 'b', 3, 'x', 'y', 'z'},
       with_port({5, 1, 0, 1, 192, 0, 2, 1})},
      {"IPv6, user without password",
       "[2001:db8::1]:80",
       "ab",
       "",
       {5, 1, 0},
       {},
       with_port({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    auto acceptor = listen_on(ctx, "127.0.0.1");
    Socks5Script script;
    asio::co_spawn(ctx, socks5_proxy_server(acceptor, script), asio::detached);
    use_proxy("socks5://" + endpoint_text(acceptor), c.user, c.password);
    auto s = connect_through_proxy(ctx, c.target);
    ASSERT_TRUE(s.ok()) << s.error().text;
    expect_echo(ctx, *s, "socks tunnel");
    EXPECT_EQ(*script.greeting, c.greeting);
    EXPECT_EQ(*script.auth, c.auth);
    EXPECT_EQ(*script.request, c.request);
  }
}

TEST(Socks5Proxy, CredentialsGoOutOnlyWhenTheProxyAsksForThem) {
  asio::io_context ctx;
  auto acceptor = listen_on(ctx, "127.0.0.1");
  Socks5Script script;
  script.method = 0;  // offered 0 and 2, the proxy picks 0
  asio::co_spawn(ctx, socks5_proxy_server(acceptor, script), asio::detached);
  use_proxy("socks5://" + endpoint_text(acceptor), "user", "secret");
  auto s = connect_through_proxy(ctx, "targethost:80");
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(*script.greeting, (std::vector<uint8_t>{5, 2, 0, 2}));
  EXPECT_TRUE(script.auth->empty());
  expect_echo(ctx, *s, "no sub-negotiation");
}

TEST(Socks5Proxy, FailuresGiveNoTunnel) {
  struct Case {
    const char* name;
    Socks5Script script;
    std::string password;
    const char* error;
  };
  auto script = [](auto change) {
    Socks5Script s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"wrong version", script([](Socks5Script& s) { s.version = 4; }), "pw", "Invalid response version"},
      {"no acceptable method", script([](Socks5Script& s) { s.method = 0xff; }), "pw",
       "No acceptable auth methods"},
      {"a method not offered", script([](Socks5Script& s) { s.method = 1; }), "pw", "Unknown auth method: 1"},
      {"authentication failed", script([](Socks5Script& s) { s.auth_status = 1; }), "pw",
       "Password auth failure, code: 1"},
      {"connection refused", script([](Socks5Script& s) { s.reply_status = 5; }), "pw", "Connection refused"},
      {"unknown address type", script([](Socks5Script& s) { s.reply_address_type = 9; }), "pw",
       "Unknown address type"},
      {"password of 256 bytes", Socks5Script{}, std::string(256, 'p'),
       "Invalid auth values: password length should between 1 to 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    auto acceptor = listen_on(ctx, "127.0.0.1");
    asio::co_spawn(ctx, socks5_proxy_server(acceptor, c.script), asio::detached);
    // In the URL: the configuration store refuses to keep so long a password.
    use_proxy("socks5://user:" + c.password + "@" + endpoint_text(acceptor));
    auto s = connect_through_proxy(ctx, "targethost:80");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, c.error);
    if (c.password.size() > 255) {
      EXPECT_TRUE(c.script.greeting->empty());  // nothing was sent
    }
  }
}

// --- Against servers nobody here wrote ---

struct RealProxy {
  std::unique_ptr<ExternalServer> server;
  uint16_t port = 0;
};

RealProxy start_tinyproxy(const std::string& extra) {
  std::string program = find_program({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"});
  if (program.empty()) return {};
  RealProxy p;
  p.port = free_loopback_port();
  std::string dir = test_support::test_home();
  std::ofstream(dir + "/tinyproxy.conf") << "Port " << p.port << "\nListen 127.0.0.1\nTimeout 30\n"
                                         << "MaxClients 8\nAllow 127.0.0.1\n"
                                         << extra;
  p.server = std::make_unique<ExternalServer>(
      std::vector<std::string>{program, "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/tinyproxy.log");
  return p;
}

RealProxy start_dante(bool with_username) {
  std::string program = find_program({"/usr/sbin/danted", "/usr/sbin/sockd"});
  if (program.empty()) return {};
  RealProxy p;
  p.port = free_loopback_port();
  std::string dir = test_support::test_home();
  std::ofstream(dir + "/danted.conf")
      << "logoutput: stderr\ninternal: 127.0.0.1 port = " << p.port
      << "\nexternal: 127.0.0.1\nsocksmethod: " << (with_username ? "username" : "none")
      << "\nclientmethod: none\nuser.privileged: root\n"
         "user.unprivileged: nobody\n"
         "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
         "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
  p.server = std::make_unique<ExternalServer>(
      std::vector<std::string>{program, "-f", dir + "/danted.conf", "-N", "1"}, dir + "/danted.log");
  return p;
}

// The echo server the real proxies tunnel to runs on its own thread: the
// test's thread blocks in the proxy's accept loop otherwise.
struct ThreadedEcho {
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor = listen_on(ctx, "127.0.0.1");
  std::thread thread;
  ThreadedEcho() {
    asio::co_spawn(ctx, echo_server(acceptor), asio::detached);
    thread = std::thread([this] { ctx.run(); });
  }
  ~ThreadedEcho() {
    ctx.stop();
    thread.join();
  }
};

TEST(RealProxies, Tinyproxy) {
  auto proxy = start_tinyproxy("");
  if (!proxy.server) GTEST_SKIP() << "tinyproxy is not installed (scripts/deps installs it)";
  ASSERT_TRUE(proxy.server->wait_for_port(proxy.port));
  ThreadedEcho echo;
  asio::io_context ctx;
  use_proxy("http://127.0.0.1:" + std::to_string(proxy.port));
  auto s = connect_through_proxy(ctx, endpoint_text(echo.acceptor));
  ASSERT_TRUE(s.ok()) << s.error().text;
  expect_echo(ctx, *s, "via tinyproxy");
}

TEST(RealProxies, TinyproxyWithBasicCredentials) {
  auto proxy = start_tinyproxy("BasicAuth user pass\n");
  if (!proxy.server) GTEST_SKIP() << "tinyproxy is not installed (scripts/deps installs it)";
  ASSERT_TRUE(proxy.server->wait_for_port(proxy.port));
  ThreadedEcho echo;
  asio::io_context ctx;
  use_proxy("http://127.0.0.1:" + std::to_string(proxy.port));
  auto refused = connect_through_proxy(ctx, endpoint_text(echo.acceptor));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "The HTTP code is not equal 200: 407");

  use_proxy("http://127.0.0.1:" + std::to_string(proxy.port), "user", "pass");
  auto s = connect_through_proxy(ctx, endpoint_text(echo.acceptor));
  ASSERT_TRUE(s.ok()) << s.error().text;
  expect_echo(ctx, *s, "via tinyproxy, signed in");
}

TEST(RealProxies, Dante) {
  auto proxy = start_dante(false);
  if (!proxy.server) GTEST_SKIP() << "dante-server is not installed (scripts/deps installs it)";
  ASSERT_TRUE(proxy.server->wait_for_port(proxy.port));
  ThreadedEcho echo;
  asio::io_context ctx;
  use_proxy("socks5://127.0.0.1:" + std::to_string(proxy.port));
  auto s = connect_through_proxy(ctx, endpoint_text(echo.acceptor));
  ASSERT_TRUE(s.ok()) << s.error().text;
  expect_echo(ctx, *s, "via dante");
  // A domain target is resolved by the proxy.
  auto by_name = connect_through_proxy(ctx, "localhost:" + std::to_string(socket_addr(echo.acceptor).port()));
  ASSERT_TRUE(by_name.ok()) << by_name.error().text;
  expect_echo(ctx, *by_name, "via dante, by name");
}

TEST(RealProxies, DanteWithUsernameRefusesWrongCredentials) {
  // sockd checks user names against the system's password database, which
  // a test does not change: a wrong pair shows the RFC 1929 exchange works.
  auto proxy = start_dante(true);
  if (!proxy.server) GTEST_SKIP() << "dante-server is not installed (scripts/deps installs it)";
  ASSERT_TRUE(proxy.server->wait_for_port(proxy.port));
  asio::io_context ctx;
  use_proxy("socks5://127.0.0.1:" + std::to_string(proxy.port), "no-such-user", "wrong");
  auto s = connect_through_proxy(ctx, "127.0.0.1:9");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().text.starts_with("Password auth failure")) << s.error().text;
  use_proxy("socks5://127.0.0.1:" + std::to_string(proxy.port));
  auto anonymous = connect_through_proxy(ctx, "127.0.0.1:9");
  ASSERT_FALSE(anonymous.ok());
  EXPECT_EQ(anonymous.error().text, "No acceptable auth methods");
}

}  // namespace
}  // namespace zyk_common::proxy
