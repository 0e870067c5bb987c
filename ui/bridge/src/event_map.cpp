/*
 * Parses the JSON text of an event and reads single members from the result. decodeEventMap checks
 * size and nesting before it parses, so a text over a limit never reaches the parser, and returns
 * only objects. The member functions accept a number or a bool either as such or written as text,
 * and give an empty optional for an absent or unsuitable member, so callers cannot tell these two
 * apart.
 */
#include "bridge/event_map.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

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
      // A character after a backslash is skipped, so an escaped quote does not end the string and
      // the brackets after it stay uncounted.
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
      // The result is then limit + 1, not the true depth, which is enough for a comparison with
      // the limit.
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The member, or null when absent or when `event` is not an object.
const EventMap* member(const EventMap& event, std::string_view key) {
  if (!event.is_object()) return nullptr;
  auto it = event.find(key);
  return it == event.end() ? nullptr : &*it;
}

// The text of a member that is a JSON text.
const std::string* memberString(const EventMap& event, std::string_view key) {
  const EventMap* m = member(event, key);
  // Points into event, so it is valid only while event lives unchanged.
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<QString> memberText(const EventMap& event, std::string_view key) {
  const std::string* s = memberString(event, key);
  if (s == nullptr) return std::nullopt;
  return QString::fromStdString(*s);
}

std::optional<int64_t> memberInt(const EventMap& event, std::string_view key) {
  const EventMap* m = member(event, key);
  if (m == nullptr) return std::nullopt;
  // Must come before is_number_integer, which is true for unsigned numbers too; a value above the
  // int64 maximum would otherwise wrap to a negative one.
  if (m->is_number_unsigned()) {
    const auto v = m->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (m->is_number_integer()) return m->get<int64_t>();
  if (!m->is_string()) return std::nullopt;
  const std::string& s = m->get_ref<const std::string&>();
  int64_t v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  // The whole text must be the number: "12" gives 12, while "", "12x", "+12" and " 12" give
  // nothing.
  if (s.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::optional<double> memberDouble(const EventMap& event, std::string_view key) {
  const EventMap* m = member(event, key);
  if (m == nullptr) return std::nullopt;
  if (m->is_number()) return m->get<double>();
  if (!m->is_string()) return std::nullopt;
  const std::string& s = m->get_ref<const std::string&>();
  double v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  // from_chars also reads "inf" and "nan", so isfinite is needed to refuse them.
  if (s.empty() || ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<bool> memberBool(const EventMap& event, std::string_view key) {
  const EventMap* m = member(event, key);
  if (m == nullptr) return std::nullopt;
  if (m->is_boolean()) return m->get<bool>();
  const std::string* s = memberString(event, key);
  if (s == nullptr) return std::nullopt;
  // Only these exact spellings count; "True", "1" and the number 1 give nothing.
  if (*s == "true") return true;
  if (*s == "false") return false;
  return std::nullopt;
}

Outcome<EventMap> decodeEventMap(std::string_view text, const EventTextLimits& limits) {
  if (text.size() > limits.maxBytes) {
    return BridgeError::type(QStringLiteral("event text of %1 bytes is over the limit of %2")
                                 .arg(text.size())
                                 .arg(limits.maxBytes));
  }
  // A depth equal to the limit passes. Brackets need not balance here, as malformed text is left
  // to the parser.
  if (nestingDepth(text, limits.maxDepth) > limits.maxDepth) {
    return BridgeError::type(QStringLiteral("event nested deeper than %1").arg(limits.maxDepth));
  }
  EventMap map;
  // parse throws on malformed text; the catch turns that into an error value, so callers need only
  // check the Outcome.
  try {
    map = EventMap::parse(text);
  } catch (const EventMap::exception& e) {
    return BridgeError::type(QString::fromUtf8(e.what()));
  }
  // Texts such as [1] or "x" are valid JSON and parse, but have no named members.
  if (!map.is_object()) {
    return BridgeError::type(QStringLiteral("the event is not a JSON object"));
  }
  return map;
}

int jsonNestingDepth(std::string_view text, int limit) { return nestingDepth(text, limit); }

}  // namespace bridge
