#pragma once
// Event maps: the JSON objects of the global and session event streams,
// kept in member order.

#include <nlohmann/json.hpp>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/outcome.hpp"

namespace bridge {

using EventMap = nlohmann::ordered_json;

struct EventTextLimits {
  std::size_t maxBytes = std::size_t{64} << 20;
  int maxDepth = 64;
};

// The deepest nesting of arrays and objects in a JSON text, counted outside
// strings without parsing; stops counting once over `limit`. The one
// pre-scan of every bounded JSON reader of the interface.
int jsonNestingDepth(std::string_view text, int limit);

// Decodes an event text. A text over the size limit or nested deeper than the
// depth limit is refused before any tree is built; a text that is not JSON
// or not an object is refused too. The error's message is the reason.
Outcome<EventMap> decodeEventMap(std::string_view text, const EventTextLimits& limits = {});

// Reads of an event's members that never throw (EventMap::at does): a member
// that is absent, null or of another kind gives none, as does a map that is
// not an object. Events carry numbers and booleans as JSON values or written
// as text, so the number and bool reads take either:
//  - memberInt: a JSON integer, or a text that is exactly a decimal integer
//    ("12", "-3"; no sign "+", no spaces, no fraction), within int64.
//  - memberDouble: any JSON number, or a text that is exactly a finite
//    decimal number ("1.5", "-2", "1e3").
//  - memberBool: a JSON bool, or the text "true" or "false" exactly.
//  - memberText: a JSON text only (a number is not read as text).
std::optional<QString> memberText(const EventMap& event, std::string_view key);
std::optional<int64_t> memberInt(const EventMap& event, std::string_view key);
std::optional<double> memberDouble(const EventMap& event, std::string_view key);
std::optional<bool> memberBool(const EventMap& event, std::string_view key);

}  // namespace bridge
