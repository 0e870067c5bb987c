#pragma once
// A local screen as a rectangle of logical units, as windows pass it to one
// another: the JSON object {"l", "t", "r", "b"} of floating-point numbers.

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace ui {

struct ScreenRect {
  double l = 0;
  double t = 0;
  double r = 0;
  double b = 0;

  double width() const { return r - l; }
  double height() const { return b - t; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

nlohmann::ordered_json toJson(const ScreenRect& rect);
// None unless `value` is an object whose "l", "t", "r" and "b" are all
// floating-point numbers (an integer such as 0 does not count).
std::optional<ScreenRect> screenRectFromJson(const nlohmann::ordered_json& value);
// The "screen_rect" member of a parameter map; none without it or when it
// does not read as a rectangle.
std::optional<ScreenRect> parseParamScreenRect(const nlohmann::ordered_json& params);

}  // namespace ui
