/*
 * Reads JSON text within a size and depth limit, takes typed members out of it, writes it back and
 * parses integers from plain text. The typed readers share one lookup, which finds nothing in a
 * value that is not an object. No reader converts between kinds: 800 is an integer and 800.0 a
 * real. The json* readers answer a missing member and one of another kind alike, with an empty
 * optional, while readOptionalMember tells the two apart.
 */
#include "ui/core/json.hpp"
#include "ui/core/optional_member.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include <limits>

#include "bridge/event_map.hpp"

namespace ui {

// Both limits are checked on the raw text, size first, so the depth scan and the parser never see
// more than maxBytes. A text of exactly maxBytes passes.
zyk::Result<Json> readJson(std::string_view text, std::size_t maxBytes) {
  if (text.size() > maxBytes) {
    return zyk::make_error(
        zyk::ErrorKind::InvalidInput,
        fmt::format("JSON text of {} bytes is over the limit of {}", text.size(), maxBytes));
  }
  if (bridge::jsonNestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    return zyk::make_error(zyk::ErrorKind::InvalidInput,
                           fmt::format("JSON text nested deeper than {}", kMaxJsonDepth));
  }
  // With exceptions off, a syntax error comes back as a discarded value, which must become an
  // error before a caller can use it.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return zyk::make_error(zyk::ErrorKind::InvalidData, "not a JSON text");
  return value;
}

namespace {
// The pointer leads into the object, so it is good only while the object lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::optional<int64_t> jsonInteger(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (m == nullptr) return std::nullopt;
  // The parser stores non-negative integers as unsigned, and is_number_integer() is true for those
  // too, so this test comes first. Otherwise 18446744073709551615 would come out of the signed
  // read as -1.
  if (m->is_number_unsigned()) {
    const auto v = m->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (m->is_number_integer()) return m->get<int64_t>();
  return std::nullopt;
}

std::optional<double> jsonReal(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (m == nullptr || !m->is_number_float()) return std::nullopt;
  return m->get<double>();
}

std::optional<std::string> jsonText(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<bool> jsonBool(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

namespace {

// The member when it is given: null and absence both mean "left out".
const Json* givenMember(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  return m == nullptr || m->is_null() ? nullptr : m;
}

}  // namespace

// True means no conflict, not that a value was found: for a member left out, the out parameter
// keeps what it held, so a default set beforehand survives.
bool readOptionalMember(const Json& object, std::string_view key, std::optional<QString>& out) {
  const Json* m = givenMember(object, key);
  if (m == nullptr) return true;
  if (!m->is_string()) return false;
  out = QString::fromStdString(m->get_ref<const std::string&>());
  return true;
}

bool readOptionalMember(const Json& object, std::string_view key, std::optional<bool>& out) {
  const Json* m = givenMember(object, key);
  if (m == nullptr) return true;
  if (!m->is_boolean()) return false;
  out = m->get<bool>();
  return true;
}

bool readOptionalMember(const Json& object, std::string_view key, std::optional<double>& out) {
  const Json* m = givenMember(object, key);
  if (m == nullptr) return true;
  if (!m->is_number_float()) return false;
  out = m->get<double>();
  return true;
}

std::string writeJson(const Json& value) {
  // nlohmann writes reals with the shortest round-trip digits and keeps
  // ".0" on integral reals; invalid UTF-8 is replaced rather than thrown.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::optional<int64_t> parseInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  // Only an x after the zero changes the base, so 089 is decimal 89.
  if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;
  // The magnitude may reach 2^63 for a negative number.
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Tested before the step, so magnitude cannot wrap. At the last digit of 9223372036854775808
    // it is 922337203685477580, above (limit - 8) / 10 = 922337203685477579, and is refused; with
    // a minus sign the limit is one higher and it passes.
    if (magnitude > (limit - digit) / base) return std::nullopt;
    magnitude = magnitude * base + digit;
  }
  // 2^63 has no positive int64_t, so negating it after the cast would overflow; it maps to the
  // minimum directly.
  if (negative)
    return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

}  // namespace ui
