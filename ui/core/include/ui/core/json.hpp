#pragma once
// JSON of the interface: nlohmann's ordered_json (member order kept, 1 and
// 1.0 told apart). This header stays light (json_fwd.hpp) because views
// include it; code that builds or reads trees includes nlohmann/json.hpp.

#include <nlohmann/json_fwd.hpp>

#include <result/result.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

using Json = nlohmann::ordered_json;

// Nesting deeper than this is refused before parsing.
inline constexpr int kMaxJsonDepth = 64;

// Parses `text` as JSON. A text over `maxBytes`, or nested deeper than
// kMaxJsonDepth, is refused before any tree is built; so is a text that is
// not JSON. The error's text says why (never echoing the input).
zyk::Result<Json> readJson(std::string_view text, std::size_t maxBytes);

// Typed reads of an object's member that never throw: none when the value is
// not an object, the member is absent or of another kind. An integer is
// never a real and a real never an integer (a stored 800 reads as integer
// only, 800.0 as real only).
std::optional<int64_t> jsonInteger(const Json& object, std::string_view key);
std::optional<double> jsonReal(const Json& object, std::string_view key);
std::optional<std::string> jsonText(const Json& object, std::string_view key);
std::optional<bool> jsonBool(const Json& object, std::string_view key);

// The compact text of `value`; reals in their shortest form that reads back
// the same ("800.0", "300.5").
std::string writeJson(const Json& value);

// An integer in text: an optional "+" or "-", then decimal digits, or "0x" /
// "0X" and hexadecimal digits, within the signed 64-bit range. Nothing else:
// no blanks, no fraction, no octal ("089" is 89).
std::optional<int64_t> parseInteger(std::string_view text);

}  // namespace ui
