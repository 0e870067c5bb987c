/*
 * Checks endpoint splitting, port shifting, default ports and WebSocket URLs, mostly with tables
 * that pair an input text with its expected result. The URL table passes its options and
 * rendezvous server through callbacks built from a map, so it does not depend on stored
 * configuration. Two further tests cover what the table cannot: that the one-argument form follows
 * the configuration store, and that nothing more is read while the option is off.
 */
#include "zyk_common/socket_client.hpp"

#include <gtest/gtest.h>

#include <test_support/fakes.hpp>
#include <zyk_common/config.hpp>

#include <map>
#include <string>

namespace zyk_common::socket_client {
namespace {

// A missing expectation means that the text has no usable port. Ports above 65535 are expected to
// split, because the function limits them only to a positive 32-bit number.
TEST(Endpoint, SplitHostPort) {
  struct Case {
    const char* endpoint;
    std::optional<HostPort> expected;
  };
  // The rows around 2147483647 pin the 32-bit limit: one more is refused. "h.example:+" leaves no
  // digits once the sign is removed, and "a:b:c" matches the IPv6 pattern as three bare groups
  // without brackets.
  const Case cases[] = {
      {"192.0.2.10:21116", HostPort{"192.0.2.10", 21116}},
      {"[2001:db8::5]:21116", HostPort{"[2001:db8::5]", 21116}},
      {"2001:db8::5", std::nullopt},
      {"192.0.2.10", std::nullopt},
      {"h.example:0", std::nullopt},
      {"h.example:-3", std::nullopt},
      {"h.example:abc", std::nullopt},
      {"h.example:", std::nullopt},
      {"h.example:+", std::nullopt},
      {"a:b:c", std::nullopt},
      {"[::1]:21116", std::nullopt},  // begins with "::", so not the IPv6 pattern
      {"h.example:+80", HostPort{"h.example", 80}},
      {"h.example:70000", HostPort{"h.example", 70000}},
      {"h.example:2147483647", HostPort{"h.example", 2147483647}},
      {"h.example:2147483648", std::nullopt},
      {"h.example:99999999999999999999", std::nullopt},
      {"cafe:8080", std::nullopt},  // hexadecimal groups: a bare IPv6 address
      {"cafe:21116", HostPort{"cafe", 21116}},
      {"[2001:db8::5]:0", std::nullopt},
      {"[2001:db8::5]:21116]:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing row, since every row shares the same assertions.
    SCOPED_TRACE(c.endpoint);
    auto got = split_host_port(c.endpoint);
    // Fatal on a mismatch, because the comparison below dereferences both optionals.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->host, c.expected->host);
      EXPECT_EQ(got->port, c.expected->port);
    }
  }
}

// Texts that cannot be split must come back exactly as given. The "+80" row shows that the port is
// written anew from its number, so the sign disappears: 80 + 1 gives "81".
TEST(Endpoint, OffsetPort) {
  struct Case {
    const char* endpoint;
    int32_t amount;
    const char* expected;
  };
  const Case cases[] = {
      {"192.0.2.10:21116", -1, "192.0.2.10:21115"},
      {"[2001:db8::5]:21116", -2, "[2001:db8::5]:21114"},
      {"192.0.2.10", -1, "192.0.2.10"},
      {"2001:db8::5", 1, "2001:db8::5"},
      {"a:b:c", 1, "a:b:c"},
      {"h.example:+80", 1, "h.example:81"},
      {"h.example:2147483647", 1, "h.example:-2147483648"},  // wraps, no overflow
      {"h.example:1", INT32_MIN, "h.example:-2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(offset_port(c.endpoint, c.amount), c.expected);
  }
}

TEST(Endpoint, AddDefaultPort) {
  struct Case {
    const char* address;
    const char* expected;
  };
  // The "::" row keeps its text: the IPv6 pattern does not match a leading "::", and the colon
  // then counts as an existing port.
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4:21116"},
      {"example", "example:21116"},
      {"fe80::1", "[fe80::1]:21116"},
      {"[fe80::1]:5000", "[fe80::1]:5000"},
      {"host:1", "host:1"},
      {"::", "::"},
      // A hexadecimal host with a valid port keeps it.
      {"cafe:80", "cafe:80"},
      {"db:5432", "db:5432"},
      {"cafe:65535", "cafe:65535"},
      // Otherwise a text of hexadecimal groups is an IPv6 address.
      {"cafe:0", "[cafe:0]:21116"},
      {"cafe:beef", "[cafe:beef]:21116"},
      {"cafe::80", "[cafe::80]:21116"},
      {"a:b:c", "[a:b:c]:21116"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The default passed is kRendezvousPort, which the expected texts spell out as 21116.
    EXPECT_EQ(add_default_port(c.address, kRendezvousPort), c.expected);
  }
}

// Builds callbacks over a fixed set of options. A key that is not in the map reads as an empty
// string, so an empty map leaves WebSocket switched off.
WebSocketUrlInputs inputs(std::map<std::string, std::string> options,
                          std::string server = "rs.example:21116") {
  WebSocketUrlInputs in;
  // Captured by value, because the callbacks are used after this function's parameters are gone.
  in.get_option = [options](const std::string& key) {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  };
  in.get_rendezvous_server = [server] { return server; };
  return in;
}

// Covers the choice of port, path and scheme, and the cases where the endpoint must stay as it is.
// Numeric addresses show the choice in the port, host names in the path.
TEST(Endpoint, WebSocketUrl) {
  struct Case {
    const char* name;
    const char* endpoint;
    std::map<std::string, std::string> options;
    std::string server;
    const char* expected;
  };
  const std::map<std::string, std::string> on = {{"allow-websocket", "Y"}};
  const std::map<std::string, std::string> on_https = {{"allow-websocket", "Y"},
                                                       {"api-server", "https://api.example"}};
  const char* rs = "rs.example:21116";
  // The rows near the top follow the limit from both sides: 65533 + 2 is 65535 and still gives a
  // URL, while 65534 + 2 is 65536 and keeps the TCP endpoint. For the port below the rendezvous
  // port the step is 3, so 65532 is the last that fits.
  const Case cases[] = {
      {"rendezvous port", "192.0.2.10:21116", on, rs, "ws://192.0.2.10:21118"},
      {"port below the rendezvous port", "192.0.2.10:21115", on, rs, "ws://192.0.2.10:21118"},
      {"relay port", "192.0.2.10:21117", on, rs, "ws://192.0.2.10:21119"},
      {"IPv6 address", "[2001:db8::5]:21117", on, rs, "ws://[2001:db8::5]:21119"},
      {"IP address with https api-server stays ws", "192.0.2.10:21116", on_https, rs,
       "ws://192.0.2.10:21118"},
      {"host name, https", "h.example:21116", on_https, rs, "wss://h.example/ws/id"},
      {"host name, relay, https", "h.example:21117", on_https, rs, "wss://h.example/ws/relay"},
      {"host name, no api-server", "h.example:21116", on, rs, "ws://h.example/ws/id"},
      {"host name, relay, no api-server", "h.example:21117", on, rs, "ws://h.example/ws/relay"},
      {"host name, port below", "h.example:21115", on, rs, "ws://h.example/ws/id"},
      {"rendezvous server without port means 21116", "192.0.2.10:21116", on, "rs.example",
       "ws://192.0.2.10:21118"},
      {"other rendezvous port", "192.0.2.10:4000", on, "rs.example:4000", "ws://192.0.2.10:4002"},
      {"other rendezvous port, below", "192.0.2.10:3999", on, "rs.example:4000", "ws://192.0.2.10:4002"},
      {"already a URL", "wss://h.example/ws/id", on, rs, "wss://h.example/ws/id"},
      {"ws URL", "ws://h.example/ws/id", on, rs, "ws://h.example/ws/id"},
      {"empty", "", on, rs, ""},
      {"no usable port", "h.example", on, rs, "h.example"},
      {"bare IPv6", "2001:db8::5", on, rs, "2001:db8::5"},
      // A WebSocket port past 65535 keeps the TCP endpoint.
      {"relay port at the top", "192.0.2.10:65533", on, rs, "ws://192.0.2.10:65535"},
      {"relay port past the top", "192.0.2.10:65534", on, rs, "192.0.2.10:65534"},
      {"IPv6 past the top", "[2001:db8::5]:65535", on, rs, "[2001:db8::5]:65535"},
      {"rendezvous port past the top", "192.0.2.10:65535", on, "rs.example:65535", "192.0.2.10:65535"},
      {"port below, + 3 past the top", "192.0.2.10:65534", on, "rs.example:65535", "192.0.2.10:65534"},
      {"port below, + 3 at the top", "192.0.2.10:65532", on, "rs.example:65533", "ws://192.0.2.10:65535"},
      {"no TCP port at all", "192.0.2.10:70000", on, rs, "192.0.2.10:70000"},
      {"largest 32-bit port", "192.0.2.10:2147483647", on, rs, "192.0.2.10:2147483647"},
      // A host name's URL carries no port: the path alone tells the service.
      {"host name at the top", "h.example:65535", on_https, rs, "wss://h.example/ws/relay"},
      {"lower-case y", "192.0.2.10:21116", {{"allow-websocket", "y"}}, rs, "192.0.2.10:21116"},
      {"N", "192.0.2.10:21116", {{"allow-websocket", "N"}}, rs, "192.0.2.10:21116"},
      {"unset", "h.example:21116", {}, rs, "h.example:21116"},
      {"off, URL unchanged", "wss://h.example/ws/id", {}, rs, "wss://h.example/ws/id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(websocket_url(c.endpoint, inputs(c.options, c.server)), c.expected);
  }
}

// Uses the form without inputs and changes options between calls, so each expectation also shows
// that a new value takes effect at the next call.
TEST(Endpoint, WebSocketUrlReadsTheConfigurationStore) {
  test_support::install_fakes();
  EXPECT_EQ(websocket_url("rs.example.com:21116"), "rs.example.com:21116");  // switched off by default
  config::set_option("allow-websocket", "Y");
  config::set_option("custom-rendezvous-server", "rs.example.com:30000");
  // 29999 is one below the configured 30000, so the step is 3 and the result 30002. With the
  // default rendezvous port it would have been 30001.
  EXPECT_EQ(websocket_url("192.0.2.10:29999"), "ws://192.0.2.10:30002");
  EXPECT_EQ(websocket_url("rs.example.com:30000"), "ws://rs.example.com/ws/id");
  config::set_option("api-server", "https://api.example.com");
  // 30001 is neither the rendezvous port nor the one below it, which selects the relay path; the
  // https api-server now set selects wss.
  EXPECT_EQ(websocket_url("rs.example.com:30001"), "wss://rs.example.com/ws/relay");
}

TEST(Endpoint, WebSocketUrlReadsNothingMoreWhenSwitchedOff) {
  int server_reads = 0;
  WebSocketUrlInputs in;
  in.get_option = [](const std::string&) { return std::string("N"); };
  // Counts its calls, since the returned text alone could not show whether the server was read.
  in.get_rendezvous_server = [&] {
    ++server_reads;
    return std::string("rs.example:21116");
  };
  EXPECT_EQ(websocket_url("192.0.2.10:21116", in), "192.0.2.10:21116");
  EXPECT_EQ(server_reads, 0);
}

}  // namespace
}  // namespace zyk_common::socket_client
