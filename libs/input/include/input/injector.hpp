#pragma once

#include <cstdint>

namespace input {

// Written into the source-user-data field (kCGEventSourceUserData) of every
// event the injector posts; the privacy-mode input block lets events that
// carry it through while it drops real input. The bytes spell "TSLYINJ1":
// a value no other source of events writes there.
inline constexpr int64_t INJECTED_EVENT_MARKER = 0x54534C59494E4A31;

}  // namespace input
