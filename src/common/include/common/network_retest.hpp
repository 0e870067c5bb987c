#pragma once

// Restarts the NAT test and the public IPv6 probe when a configuration change
// switches between talking to the servers directly and through a proxy or
// the WebSocket carrier.

namespace libpallorin::common {

// `previous`: websocket_disabled() as it was before the change. When the
// current value differs, starts the probe thread, then the NAT test thread
// (the service hooks' spawner), and returns without waiting.
void retest_nat_on_websocket_change(bool previous);

}  // namespace libpallorin::common
