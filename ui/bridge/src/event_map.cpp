#include "bridge/event_map.hpp"

namespace bridge {
namespace {

// The deepest nesting of arrays and objects, counted outside strings; stops
// counting once over `limit`.
int nestingDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Outcome<EventMap> decodeEventMap(std::string_view text, const EventTextLimits& limits) {
  if (text.size() > limits.maxBytes) {
    return BridgeError::type(QStringLiteral("event text of %1 bytes is over the limit of %2")
                                 .arg(text.size())
                                 .arg(limits.maxBytes));
  }
  if (nestingDepth(text, limits.maxDepth) > limits.maxDepth) {
    return BridgeError::type(QStringLiteral("event nested deeper than %1").arg(limits.maxDepth));
  }
  EventMap map;
  try {
    map = EventMap::parse(text);
  } catch (const EventMap::exception& e) {
    return BridgeError::type(QString::fromUtf8(e.what()));
  }
  if (!map.is_object()) {
    return BridgeError::type(QStringLiteral("the event is not a JSON object"));
  }
  return map;
}

}  // namespace bridge
