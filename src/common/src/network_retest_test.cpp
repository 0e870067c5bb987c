/*
 * Checks that a retest starts only on a change, and starts the probe before the NAT test. The
 * spawn hook records the names and drops the functions, so neither job really runs.
 */
#include <common/network_retest.hpp>

#include <gtest/gtest.h>

#include <common/service_hooks.hpp>
#include <test_support/fakes.hpp>
#include <zyk_common/config.hpp>

namespace {

namespace common = libpallorin::common;

TEST(NetworkRetest, StartsTheProbeThenTheNatTestOnlyWhenTheCarrierChanged) {
  test_support::install_fakes();
  std::vector<std::string> spawned;
  common::ServiceHooks hooks;
  hooks.spawn_thread = [&spawned](std::string_view what, std::function<void()>) {
    spawned.emplace_back(what);
  };
  common::set_service_hooks(std::move(hooks));
  // No proxy, "allow-websocket" empty: direct, so websocket_disabled is true.
  common::retest_nat_on_websocket_change(true);
  EXPECT_TRUE(spawned.empty());
  common::retest_nat_on_websocket_change(false);
  EXPECT_EQ(spawned, (std::vector<std::string>{"ipv6-probe", "nat-test"}));
  zyk_common::config::set_option("allow-websocket", "Y");
  spawned.clear();
  // With "Y" set, websocket_disabled is false and equals the value passed, so nothing starts.
  common::retest_nat_on_websocket_change(false);
  EXPECT_TRUE(spawned.empty());
}

}  // namespace
