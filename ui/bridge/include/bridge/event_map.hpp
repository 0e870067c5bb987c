#pragma once
// Event maps: the JSON objects of the global and session event streams,
// kept in member order.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

#include "bridge/outcome.hpp"

namespace bridge {

using EventMap = nlohmann::ordered_json;

struct EventTextLimits {
  std::size_t maxBytes = std::size_t{64} << 20;
  int maxDepth = 64;
};

// Decodes an event text. A text over the size limit or nested deeper than the
// depth limit is refused before any tree is built; a text that is not JSON
// or not an object is refused too. The error's message is the reason.
Outcome<EventMap> decodeEventMap(std::string_view text, const EventTextLimits& limits = {});

}  // namespace bridge
