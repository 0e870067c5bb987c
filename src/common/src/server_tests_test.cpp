/*
 * Pins down the server-choice helpers: when websocket use is off, which addresses count as the
 * public server, what a snapshot of the watched options holds, and which rendezvous server wins.
 * The tests pass most inputs through process-wide configuration, not as arguments. Each test
 * therefore installs the fakes first, writes options, proxy or override, and only then calls the
 * helper.
 */
#include <common/server_tests.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include <test_support/fakes.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/rendezvous.hpp>

namespace {

namespace common = libpallorin::common;
namespace config = zyk_common::config;

TEST(ServerTests, WebsocketDisabledOnlyWithoutProxyAndWithoutExactY) {
  test_support::install_fakes();
  struct Case {
    const char* allow_websocket;
    bool proxy;
    bool disabled;
  };
  // Without a proxy only the exact text "Y" keeps websocket on, so "y" and "Yes" count as
  // disabled. With a proxy the option no longer matters: even "N" gives false.
  const Case cases[] = {
      {"Y", false, false}, {"y", false, true}, {"N", false, true}, {"Yes", false, true},
      {"", false, true},   {"Y", true, false}, {"", true, false},  {"N", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.allow_websocket) + (c.proxy ? " with proxy" : ""));
    // Both settings are written on every pass, so no row depends on what the row before it left
    // behind.
    config::set_option("allow-websocket", c.allow_websocket);
    config::set_socks(c.proxy ? std::optional(config::Socks5Server{"socks5://127.0.0.1:1080", "", ""})
                              : std::nullopt);
    EXPECT_EQ(common::websocket_disabled(), c.disabled);
  }
}

TEST(ServerTests, PublicServerUrlMatchesTheDomainAndItsSubdomainsOnly) {
  test_support::install_fakes();
  // Taking the domain from the build settings keeps the table valid when a build names another
  // one.
  const std::string domain(zyk_common::build_settings::public_server_domain());
  struct Case {
    std::string address;
    bool pub;
  };
  // The match must fall on a label boundary: "rs-ny." plus the domain passes, while "x" plus the
  // domain ends in the same characters and fails. Scheme, port, path, letter case and one trailing
  // dot must not change the result.
  const Case cases[] = {
      {"https://" + domain, true},
      {"https://" + domain + "/api/x?y", true},
      {domain + ":21116", true},
      {domain, true},
      {"rs-ny." + domain, true},
      {"https://API." + domain + ":443", true},
      {domain + ".", true},
      {"http://" + domain + "./", true},
      {"x" + domain, false},
      {"https://evil" + domain, false},
      {domain + ".evil.example", false},
      {"1.2.3.4", false},
      {"1.2.3.4:21116", false},
      {"[::1]:21116", false},
      {"", false},
      {"http://", false},
      {"not a url at all", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(common::is_public_server_url(c.address), c.pub);
  }
}

TEST(ServerTests, SnapshotReadsTheWatchedOptionsInOrderAndSeesChanges) {
  test_support::install_fakes();
  config::set_option("stop-service", "Y");
  config::set_option("audio-input", "mic");
  config::set_option("voice-call-input", "mic2");
  config::set_option("allow-websocket", "Y");
  config::set_option("disable-udp", "Y");
  config::set_option("allow-insecure-tls-fallback", "Y");
  config::set_option("api-server", "https://api.example");
  auto before = common::watched_option_values();
  EXPECT_EQ(before.stop_service, "Y");
  EXPECT_EQ(before.rendezvous_servers, config::get_rendezvous_servers());
  EXPECT_EQ(before.audio_input, "mic");
  EXPECT_EQ(before.voice_call_input, "mic2");
  EXPECT_EQ(before.allow_websocket, "Y");
  EXPECT_EQ(before.disable_udp, "Y");
  EXPECT_EQ(before.allow_insecure_tls_fallback, "Y");
  EXPECT_EQ(before.api_server, "https://api.example");
  EXPECT_EQ(before, common::watched_option_values());
  // Only this option changes between the two snapshots, so the inequality shows that the
  // rendezvous server list takes part in the comparison.
  config::set_option("custom-rendezvous-server", "rs.example:5000");
  EXPECT_NE(before, common::watched_option_values());
}

TEST(ServerTests, CustomClientFlagAndCustomRendezvousServer) {
  test_support::install_fakes();
  // The product's own name is not the stock name this compares against.
  EXPECT_TRUE(common::is_custom_client());
  EXPECT_FALSE(common::read_server_flag());
  EXPECT_EQ(common::custom_rendezvous_server(""), "");
  EXPECT_EQ(common::custom_rendezvous_server("rs.example:21116"), "rs.example:21116");
  {
    auto& over = config::production_rendezvous_override();
    // The inner scope drops the lock before the calls below, which read the same override.
    std::unique_lock lock(over.mutex);
    over.text = "prod.example";
  }
  EXPECT_EQ(common::custom_rendezvous_server(""), "prod.example");
  // A server passed by the caller wins over the production override, which only fills in for an
  // empty argument.
  EXPECT_EQ(common::custom_rendezvous_server("mine.example"), "mine.example");
}

}  // namespace
