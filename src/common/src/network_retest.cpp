/*
 * Reruns the IPv6 probe and the NAT test, each through the spawn_thread hook, when the
 * websocket-disabled state no longer equals the value the caller saved earlier.
 */
#include <common/network_retest.hpp>

#include <common/ipv6_probe.hpp>
#include <common/nat_test.hpp>
#include <common/server_tests.hpp>
#include <common/service_hooks.hpp>

namespace libpallorin::common {

void retest_nat_on_websocket_change(bool previous) {
  if (websocket_disabled() == previous) return;
  const ServiceHooks& hooks = service_hooks();
  hooks.spawn_thread("ipv6-probe", [] { probe_public_ipv6_blocking(); });
  hooks.spawn_thread("nat-test", [] { nat_test_thread(); });
}

}  // namespace libpallorin::common
